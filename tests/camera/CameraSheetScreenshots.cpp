// Shows the camera sheet on a parent window with the generated camera and
// saves pictures of both preview modes in English and Japanese into the
// folder named by VELTRIM_ARTIFACTS (default: the current folder). Run by
// the test command under a private X display; the pictures are looked at by
// eye. With --show it only shows the sheet, for trying it by hand.
#include "common/AppLanguage.h"
#include "camera/CameraSettingsSheet.h"
#include "camera/TestCameraBackend.h"
#include "platform/core/UserDefaults.h"
#include "settings/Neon.h"
#include "settings/SettingsControls.h"

#include "WaitFor.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include <cstdio>

using namespace veltrim;
using veltrim::test::waitFor;

namespace {

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString path = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrim"));
    QApplication::setApplicationName(QStringLiteral("Veltrim"));
    const bool showOnly = app.arguments().contains(QStringLiteral("--show"));

    const QString out = qEnvironmentVariableIsEmpty("VELTRIM_ARTIFACTS") ? QDir::currentPath()
                                                                         : qEnvironmentVariable("VELTRIM_ARTIFACTS");
    QDir().mkpath(out);
    auto backend = std::make_shared<TestCameraBackend>();

    int failures = 0;
    for (const QString code : {QStringLiteral("en"), QStringLiteral("ja")}) {
        UserDefaults::standard().set(QStringLiteral("appLanguage"), code);
        QWidget parent;
        Neon::apply(&parent);
        parent.setWindowTitle(QStringLiteral("Veltrim"));
        parent.resize(760, 860);
        parent.show();
        RecordingCameraSettings settings;
        settings.savedShape = QStringLiteral("circle");
        auto *sheet = new CameraSettingsSheet(settings, QSizeF(1920, 1080), 760, &parent, backend);
        sheet->present([](const auto &) {});
        if (showOnly) {
            QObject::connect(sheet, &QDialog::finished, &app, &QApplication::quit);
            return app.exec();
        }
        if (!waitFor([&] { return sheet->preview()->image().has_value(); }, 20000)) {
            std::fprintf(stderr, "no camera picture in the sheet\n");
            ++failures;
        }
        settle(300);
        for (int mode : {0, 1}) {
            sheet->previewMode()->setSelectedSegment(mode);
            sheet->previewModeChanged(mode);
            settle(400);
            const QImage image = sheet->grab().toImage();
            const QString path =
                QDir(out).filePath(QStringLiteral("camera-sheet-%1-%2.png")
                                       .arg(mode ? QStringLiteral("placement") : QStringLiteral("video"), code));
            if (image.isNull() || !image.save(path)) {
                std::fprintf(stderr, "could not save %s\n", qPrintable(path));
                ++failures;
            } else {
                std::printf("%s\n", qPrintable(path));
            }
        }
        sheet->cancel();
        delete sheet;
    }
    return failures == 0 ? 0 : 1;
}
