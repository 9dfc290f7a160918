#include "app/VeltrimMain.h"

#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/SingleInstance.h"
#include "platform/media/FfmpegLog.h"
#include "platform/x11/QuitWatcher.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLockFile>

#include <optional>

namespace veltrim {

int VeltrimMain::main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qCCritical(lcApp, "Veltrim needs an X11 display, and DISPLAY is not set. Start Veltrim from your X11 "
                          "desktop session, or set DISPLAY (for example DISPLAY=:0).");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrim"));
    QApplication::setApplicationName(QStringLiteral("Veltrim"));
    // No display name: Qt would append it to every window title ("Veltrim
    // Settings — Veltrim"), and each window already names the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("veltrim"));
    installDisplayLossHandler();
    installFfmpegLogRouting();

    // Two starts at the same moment must not both become the running copy.
    // Without a runtime folder of its own the program runs alone, unable to
    // tell a later start to show its window.
    const QString socketPath = SingleInstance::socketPath(qEnvironmentVariable("DISPLAY"));
    if (socketPath.isEmpty())
        qCWarning(lcApp, "No private runtime folder could be made: a second start will not find this one.");
    std::optional<QLockFile> startLock;
    if (!socketPath.isEmpty()) {
        startLock.emplace(socketPath + QStringLiteral(".lock"));
        startLock->lock();
    }
    SingleInstance instance(socketPath);
    if (!socketPath.isEmpty() && instance.notifyRunning()) {
        qCInfo(lcApp, "Veltrim is already running; its settings window was brought forward.");
        return 0;
    }

    // The delegate lives for the whole process.
    AppDelegate delegate;
    if (!socketPath.isEmpty())
        instance.listen([&delegate] { delegate.applicationShouldHandleReopen(false); });
    startLock.reset();
    delegate.applicationDidFinishLaunching();
    const int code = QApplication::exec();
    if (!delegate.terminated)
        delegate.applicationWillTerminate();
    return code;
}

} // namespace veltrim
