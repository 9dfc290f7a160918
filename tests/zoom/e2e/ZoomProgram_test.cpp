// The screen zoom of the running program, seen on screen, with and without a
// compositing manager: holding the left button still magnifies the pattern
// round the pointer without the click ripple or the zoom's own picture in
// it, the magnified picture follows the pointer, and a right click ends the
// zoom without reaching the window under the pointer; the desktop shows in
// the magnified picture as the screen shows it.
#include "../../e2e/OwnDisplay.h"
#include "Desktop.h"
#include "Pixels.h"
#include "Processes.h"
#include "XScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace veltrim::e2e;

namespace {

const Rgb gray{64, 64, 64}, red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};

bool near(Rgb a, Rgb b)
{
    return distance(a, b) <= 8;
}

std::string describe(const Shot &shot, QPoint p)
{
    return QStringLiteral("(%1,%2) is %3").arg(p.x()).arg(p.y()).arg(toString(shot.at(p))).toStdString();
}

struct Probe {
    QPoint at;
    Rgb expected;
    const char *why;
};

void checkProbes(const Shot &shot, const std::vector<Probe> &probes)
{
    for (const Probe &p : probes)
        EXPECT_TRUE(near(shot.at(p.at), p.expected)) << p.why << ": " << describe(shot, p.at);
}

bool zoomPanelShown(XScreen &x)
{
    const QList<TopLevel> shown = x.topLevels();
    return std::any_of(shown.begin(), shown.end(),
                       [](const TopLevel &t) { return t.name == QStringLiteral("Veltrim Zoom"); });
}

void holdZoomAndRightClick()
{
    VELTRIM_E2E_NEEDS_PROGRAM();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();

    VeltrimApp app(veltrimBinary());
    app.setSetting(QStringLiteral("screenZoomEnabled"), true);
    app.setSetting(QStringLiteral("screenZoomMagnification"), 2.0);
    // A long ripple, so that it is still on screen while the zoom shows.
    app.setSetting(QStringLiteral("duration"), 3.0);
    QString error;
    ASSERT_TRUE(app.start(&error)) << error.toStdString();
    ASSERT_TRUE(app.waitUntilReady(x, 60000, &error)) << error.toStdString() << app.output().toStdString();

    // Four 200-pixel squares meeting at (960, 540) on gray, mapped above
    // everything the program showed at launch.
    TestWindow background(QRect(0, 0, 1920, 1080), QColor(64, 64, 64), QStringLiteral("background"));
    TestWindow topLeft(QRect(760, 340, 200, 200), Qt::red, QStringLiteral("red"));
    TestWindow topRight(QRect(960, 340, 200, 200), Qt::green, QStringLiteral("green"));
    TestWindow bottomLeft(QRect(760, 540, 200, 200), Qt::blue, QStringLiteral("blue"));
    TestWindow bottomRight(QRect(960, 540, 200, 200), Qt::white, QStringLiteral("white"));
    for (TestWindow *w : {&background, &topLeft, &topRight, &bottomLeft, &bottomRight})
        ASSERT_TRUE(w->start(&error)) << error.toStdString();
    sleepMs(500);

    // Press and hold 0.6 s, then wait for the 0.3 s zoom-in to end: the
    // magnified squares in place, nothing of the zoom's own picture round
    // them. (The waits here are generous: the program shares a busy machine;
    // they only end a failing test.)
    x.moveTo(QPoint(960, 540));
    sleepMs(100);
    x.press(1);
    sleepMs(600);
    Shot zoomed;
    ASSERT_TRUE(waitUntil(
        [&] {
            zoomed = x.grab();
            return near(zoomed.at(600, 300), red) && near(zoomed.at(1300, 300), green) &&
                   near(zoomed.at(600, 800), blue) && near(zoomed.at(1300, 800), white) &&
                   near(zoomed.at(540, 530), gray);
        },
        30000, 20))
        << "no magnified picture appeared" << app.output().toStdString();
    saveArtifact(zoomed.image, QStringLiteral("program-zoom-magnified"));
    checkProbes(zoomed,
                {
                    {{600, 300}, red, "the red square reaches out to (560, 140) at ×2"},
                    {{1300, 300}, green, "green square magnified"},
                    {{600, 800}, blue, "blue square magnified"},
                    {{1300, 800}, white, "white square magnified"},
                    {{540, 530}, gray, "just outside the magnified square: the zoom's own picture would be red here"},
                    // Between 70 and 100 pixels from the pointer: outside the
                    // ripple itself, inside where a magnified ripple would be.
                    {{900, 480}, red, "no magnified ripple"},
                    {{1020, 480}, green, "no magnified ripple"},
                    {{900, 600}, blue, "no magnified ripple"},
                    {{1020, 600}, white, "no magnified ripple"},
                });

    // Moving the pointer moves the focus: round (1060, 540) the red–green
    // edge lies at x 860.
    x.release(1);
    x.moveTo(QPoint(1060, 540));
    EXPECT_TRUE(waitUntil([&] { return near(x.grab(QRect(865, 495, 10, 10)).at(870, 500), green); }, 30000))
        << "the magnified picture did not follow the pointer";

    // A right click ends the zoom; the white window under the pointer gets
    // neither its press nor its release.
    const int before = int(bottomRight.events().size());
    x.click(3);
    // Ended once its panel is gone: while the picture still goes back to ×1,
    // a right press belongs to the zoom.
    EXPECT_TRUE(waitUntil([&] { return near(x.grab(QRect(595, 295, 10, 10)).at(600, 300), gray); }, 30000))
        << "the zoom did not end";
    EXPECT_TRUE(waitUntil([&] { return !zoomPanelShown(x); }, 30000)) << "the zoom's panel stayed";
    sleepMs(300);
    EXPECT_EQ(int(bottomRight.events().size()), before) << "the right click reached the window below";

    // No grab remains: the next right click reaches the window.
    x.click(3);
    ASSERT_TRUE(bottomRight.waitForEvents(before + 2, 30000)) << "the next right click was held back";
    const QList<ButtonRecord> events = bottomRight.events();
    EXPECT_EQ(events[before].button, 3);
    EXPECT_TRUE(events[before].press);
    EXPECT_FALSE(events[before + 1].press);
}

// Holds the left button still at `at` until the magnified picture shows the
// window `marker` (not at `at`) at its place at ×2, the zoom-in over; answers
// the picture.
Shot holdUntilZoomed(XScreen &x, QPoint at, QRect marker, Rgb colour, VeltrimApp &app)
{
    x.moveTo(at);
    sleepMs(100);
    x.press(1);
    sleepMs(600);
    const QRect magnified(at + 2 * (marker.topLeft() - at), 2 * marker.size());
    const int y = magnified.center().y();
    Shot zoomed;
    const bool shown = waitUntil(
        [&] {
            zoomed = x.grab();
            return near(zoomed.at(magnified.left() + 2, y), colour) &&
                   near(zoomed.at(magnified.right() - 2, y), colour) &&
                   !near(zoomed.at(magnified.left() - 4, y), colour) &&
                   !near(zoomed.at(magnified.right() + 4, y), colour);
        },
        30000, 20);
    x.release(1);
    EXPECT_TRUE(shown) << "no magnified picture appeared" << app.output().toStdString();
    return zoomed;
}

// Every point of the magnified picture whose place on the screen before the
// zoom lies in `within` and in an even patch there (no edge the filter
// blends) shows that place's colour; answers how many points were looked at.
int checkMagnified(const Shot &before, const Shot &zoomed, QPoint at, const QRect &within)
{
    int looked = 0, wrong = 0;
    for (int y = 10; y < zoomed.image.height(); y += 20)
        for (int x = 10; x < zoomed.image.width(); x += 20) {
            const QPoint q(x, y);
            // The pointer and the click's ripple, which floats above the zoom.
            if ((q - at).manhattanLength() < 300)
                continue;
            const QPoint p = at + (q - at) / 2;
            if (!within.contains(p))
                continue;
            const Rgb expected = before.at(p);
            bool even = true;
            for (int dy = -2; dy <= 2 && even; ++dy)
                for (int dx = -2; dx <= 2 && even; ++dx)
                    even = before.contains(p + QPoint(dx, dy)) && before.at(p + QPoint(dx, dy)) == expected;
            if (!even)
                continue;
            ++looked;
            if (!near(zoomed.at(q), expected) && ++wrong <= 5)
                ADD_FAILURE() << "magnified " << describe(zoomed, q) << ", where the screen showed "
                              << describe(before, p);
        }
    return looked;
}

// The desktop between windows is magnified as the screen shows it: the
// root's own colour without a compositing manager, the compositing
// manager's own fill with one, and a wallpaper cell for cell in either case.
void magnifiesTheDesktop()
{
    VELTRIM_E2E_NEEDS_PROGRAM();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    setDesktopColour(x.display(), 0x336699);
    VeltrimApp app(veltrimBinary());
    app.setSetting(QStringLiteral("screenZoomEnabled"), true);
    app.setSetting(QStringLiteral("screenZoomMagnification"), 2.0);
    QString error;
    ASSERT_TRUE(app.start(&error)) << error.toStdString();
    ASSERT_TRUE(app.waitUntilReady(x, 60000, &error)) << error.toStdString() << app.output().toStdString();
    // A marker on the desktop left of the settings window, which stands
    // from x 500 on.
    TestWindow marker(QRect(300, 380, 40, 40), Qt::red, QStringLiteral("marker"));
    ASSERT_TRUE(marker.start(&error)) << error.toStdString();
    const QPoint at(120, 540);
    const QImage wallpaper = cellWallpaper(x.size());

    for (const bool withWallpaper : {false, true}) {
        SCOPED_TRACE(withWallpaper ? "a wallpaper" : "a colour");
        if (withWallpaper) {
            setWallpaper(x.display(), wallpaper);
            // A compositing manager paints it at its next repaint.
            TestWindow repaint(QRect(1700, 900, 50, 50), Qt::green, QStringLiteral("repaint"));
            ASSERT_TRUE(repaint.start(&error)) << error.toStdString();
        }
        Shot before;
        ASSERT_TRUE(waitUntil(
            [&] {
                before = x.grab();
                const Rgb desktop = before.at(100, 100);
                return withWallpaper
                           ? desktop == Rgb{qRed(wallpaper.pixel(100, 100)), qGreen(wallpaper.pixel(100, 100)),
                                            qBlue(wallpaper.pixel(100, 100))}
                           : desktop != Rgb{};
            },
            30000))
            << "the desktop never showed: " << describe(before, QPoint(100, 100));
        const Shot zoomed = holdUntilZoomed(x, at, marker.geometry(), red, app);
        saveArtifact(zoomed.image,
                     withWallpaper ? QStringLiteral("zoom-desktop-wallpaper") : QStringLiteral("zoom-desktop-colour"));
        // Left of the settings window, whose effect preview moves.
        EXPECT_GE(checkMagnified(before, zoomed, at, QRect(0, 0, 480, 1080)), 100)
            << "too little of the desktop was looked at";

        // Ended by a right click once its panel is gone.
        x.click(3);
        ASSERT_TRUE(waitUntil([&] { return !zoomPanelShown(x); }, 30000)) << "the zoom did not end";
    }
}

TEST(ZoomProgram, MagnifiesTheDesktopWithCompositingManager)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    magnifiesTheDesktop();
}

TEST(ZoomProgram, MagnifiesTheDesktopWithoutCompositingManager)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--no-compositor"));
    magnifiesTheDesktop();
}

TEST(ZoomProgram, WithCompositingManager)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    holdZoomAndRightClick();
}

TEST(ZoomProgram, WithoutCompositingManager)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--no-compositor"));
    holdZoomAndRightClick();
}

} // namespace
