// What a recording holds where the program's left-out windows stand, on a
// bare desktop: the desktop as the screen shows it there, not black.
#include "RecordingE2e.h"

#include "Desktop.h"

using namespace veltrim;
using namespace veltrim::test;

namespace {

constexpr QRect halfScreen(0, 0, 960, 540);

// The recording indicator stands over the desktop: where it stands, the
// recording shows the desktop's colour as the screen shows it (the root's
// own colour, or a compositing manager's fill), and a wallpaper set while
// recording, cell for cell.
void recordsTheDesktopUnderTheIndicator()
{
    RecorderRun run(OwnPulse::Microphone::sine, RecorderRun::Indicator::program);
    ASSERT_TRUE(run.pulse.ready());
    Client other;
    e2e::setDesktopColour(other.dpy, 0x336699);
    other.movePointer(QPoint(900, 500));
    // Another program's window: a compositing manager paints the whole
    // screen once something on it changes.
    const ::Window beside = other.window(QRect(40, 400, 100, 100), sceneBlue);
    e2e::XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    e2e::Rgb desktop;
    ASSERT_TRUE(waitUntil([&] { return (desktop = x.grab().at(480, 30)) != e2e::Rgb{}; }, 30))
        << "the desktop never showed";

    const std::optional<double> startedAt = run.startRecording(run.request());
    ASSERT_TRUE(startedAt);
    // The indicator, the program's one window while it records.
    QRect bar;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QList<e2e::TopLevel> own = x.windowsOf(QCoreApplication::applicationPid(), true);
            if (own.size() == 1)
                bar = own.first().geometry;
            return own.size() == 1;
        },
        30))
        << "no indicator";
    EXPECT_TRUE(halfScreen.contains(bar)) << "the indicator on the recorded display";
    RecorderRun::recordFor(1.5);
    const QImage wallpaper = e2e::cellWallpaper(halfScreen.size());
    const double wallpaperAt = Clock::systemUptime() - *startedAt;
    e2e::setWallpaper(other.dpy, wallpaper);
    // A compositing manager paints it at its next repaint.
    other.unmap(beside);
    other.map(beside);
    // Stopped with a second and a half of the wallpaper recorded.
    RecorderRun::recordFor(*startedAt + wallpaperAt + 2.5 - Clock::systemUptime());
    run.recorder->stop(Clock::systemUptime());
    ASSERT_TRUE(run.waitForOutcome());
    ASSERT_TRUE(run.outcome->file) << run.story().toStdString();

    // The middles of the wallpaper's cells under the indicator, clear of
    // its edges, where the encoder blurs.
    QList<QPoint> cells;
    for (int y = 20; y < halfScreen.height(); y += 40)
        for (int x = 20; x < halfScreen.width(); x += 40)
            if (bar.adjusted(6, 6, -6, -6).contains(QPoint(x, y)))
                cells << QPoint(x, y);
    ASSERT_GE(cells.size(), 10);
    const QRgb shown = qRgb(desktop.r, desktop.g, desktop.b);
    int colourFrames = 0, wallpaperFrames = 0;
    QStringList faults;
    forEachFrame(run.outcome->file->toLocalFile(), [&](double t, const QImage &image) {
        const auto check = [&](QPoint p, QRgb expected, const char *what) {
            if (colourDistance(image.pixel(p), expected) > 24 && faults.size() < 5)
                faults << QStringLiteral("%1 at %2 s, (%3,%4): #%5 for #%6")
                              .arg(QLatin1String(what))
                              .arg(t, 0, 'f', 3)
                              .arg(p.x())
                              .arg(p.y())
                              .arg(image.pixel(p) & 0xffffff, 6, 16, QLatin1Char('0'))
                              .arg(expected & 0xffffff, 6, 16, QLatin1Char('0'));
        };
        if (t < wallpaperAt - 0.2) {
            ++colourFrames;
            for (const QPoint p : cells)
                check(p, shown, "the desktop's colour");
        } else if (t > wallpaperAt + 1.0) {
            ++wallpaperFrames;
            for (const QPoint p : cells)
                check(p, wallpaper.pixel(p), "the wallpaper");
        }
    });
    EXPECT_GE(colourFrames, 10);
    EXPECT_GE(wallpaperFrames, 10);
    EXPECT_TRUE(faults.isEmpty()) << "under the indicator: " << faults.join(QStringLiteral("; ")).toStdString();
}

TEST(RecordingDesktop, UnderTheIndicatorWithCompositingManager)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--size"), QStringLiteral("960x540"), QStringLiteral("--no-tray"));
    recordsTheDesktopUnderTheIndicator();
}

TEST(RecordingDesktop, UnderTheIndicatorWithoutCompositingManager)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--size"), QStringLiteral("960x540"), QStringLiteral("--no-tray"),
                               QStringLiteral("--no-compositor"));
    recordsTheDesktopUnderTheIndicator();
}

} // namespace
