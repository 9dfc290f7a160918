// A program that runs the usage reporter as the application does, for the
// tests that need a real process to crash or to be asked to quit:
//   usage_child crash <folder>   start, then crash with SIGSEGV
//   usage_child quit <folder>    start, then quit on SIGTERM as the program does
//   usage_child exit <folder>    start, then leave through exit(1), as Qt does
//                                when the X server goes away
//   usage_child quick-exit <folder>  start, then leave as the display-loss
//                                handler of our own X connections does
//   usage_child display <folder> start with a mouse monitor on $DISPLAY, then
//                                wait for the X server to go away
// Prints "ready" once the reporter runs. Reports are never sent from here.
#include "platform/core/ExitCleanup.h"
#include "platform/core/UserDefaults.h"
#include "platform/x11/GlobalMouseMonitor.h"
#include "platform/x11/QuitWatcher.h"
#include "updates/UsageReporter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>

using namespace veltrim;

namespace {

[[gnu::noinline]] void crash(volatile int *where)
{
    *where = 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    // The display mode runs as the program does: Qt's own X connection and
    // one of ours, each with its way of ending when the server goes.
    std::unique_ptr<QCoreApplication> app;
    if (mode == u"display") {
        qputenv("QT_QPA_PLATFORM", "xcb");
        installDisplayLossHandler();
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);

    UserDefaults defaults(QDir(folder).filePath(QStringLiteral("defaults")));
    UsageReporter::Environment env = UsageReporter::desktopEnvironment();
    env.folder = folder;
    env.eligibleBuild = false;
    env.after = [](std::chrono::milliseconds, std::function<void()>) {};
    UsageReporter usage(defaults, env);

    if (mode == u"quit") {
        QObject::connect(&QuitWatcher::instance(), &QuitWatcher::quitRequested, app.get(), [&] {
            usage.stop();
            QCoreApplication::quit();
        });
    }
    std::unique_ptr<GlobalMouseMonitor> monitor;
    if (mode == u"display") {
        monitor = std::make_unique<GlobalMouseMonitor>();
        if (!monitor->install())
            return 3;
    }
    usage.start();
    std::printf("ready\n");
    std::fflush(stdout);
    // A null address the compiler cannot see coming (argc is 3 here), so
    // that the write really faults instead of being turned into a trap.
    if (mode == u"crash")
        crash(reinterpret_cast<volatile int *>(quintptr(argc) - 3));
    if (mode == u"exit")
        std::exit(1);
    if (mode == u"quick-exit")
        ExitCleanup::quickExit(1);
    return app->exec();
}
