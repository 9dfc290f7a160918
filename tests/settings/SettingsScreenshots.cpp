// Saves a picture of each settings page (Effects, Support, Updates) in an
// English and a Japanese window, drawn on the X display, into the folder
// named by VELTRIM_ARTIFACTS (default: the current folder). Run by the test
// command under a private X display; the pictures are looked at by eye.
#include "FakeSettingsHost.h"

#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"
#include "settings/SettingsWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>

using namespace veltrim;

namespace {

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A picture that is not one flat colour has something drawn on it.
bool drawn(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // Private settings: the pictures never touch the user's own.
    QTemporaryDir home;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString path = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrim"));
    QApplication::setApplicationName(QStringLiteral("Veltrim"));

    const QString out = qEnvironmentVariableIsEmpty("VELTRIM_ARTIFACTS") ? QDir::currentPath()
                                                                         : qEnvironmentVariable("VELTRIM_ARTIFACTS");
    QDir().mkpath(out);

    test::registerLaunchDefaults();
    UserDefaults::standard().set(QStringLiteral("showPointerHighlight"), true);
    int failures = 0;
    for (const QString code : {QStringLiteral("en"), QStringLiteral("ja")}) {
        UserDefaults::standard().set(QStringLiteral("appLanguage"), code);
        test::FakeSettingsHost host;
        SettingsWindow settings(host);
        settings.createSettings();
        settings.settingsWindow->show();
        settle(100);
        const struct {
            int page;
            const char *name;
        } shots[] = {{SettingsWindow::effectsPage, "effects"},
                     {SettingsWindow::supportPage, "support"},
                     {SettingsWindow::updatesPage, "updates"}};
        for (const auto &shot : shots) {
            settings.showPage(shot.page);
            // The Effects page is taken just after the scripted drag began.
            settle(shot.page == SettingsWindow::effectsPage ? 3250 : 300);
            if (shot.page == SettingsWindow::effectsPage)
                std::printf("preview: ticking %d, frames %llu, clicks %zu, trails %zu, script %.2f\n",
                            settings.previewView->ticking(), (unsigned long long)settings.previewView->framesDrawn(),
                            settings.previewView->model().clicks.size(), settings.previewView->model().trails.size(),
                            settings.previewView->model().lastScriptTime);
            const QImage image = settings.settingsWindow->grab().toImage();
            const QString path =
                QDir(out).filePath(QStringLiteral("settings-%1-%2.png").arg(QString::fromLatin1(shot.name), code));
            if (!drawn(image) || !image.save(path)) {
                std::fprintf(stderr, "could not save a drawn picture to %s\n", qPrintable(path));
                ++failures;
            } else {
                std::printf("%s\n", qPrintable(path));
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
