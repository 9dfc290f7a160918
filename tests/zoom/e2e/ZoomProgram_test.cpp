// The screen zoom of the running program, seen on screen, with and without a
// compositing manager: holding the left button still magnifies the pattern
// round the pointer without the click ripple or the zoom's own picture in
// it, the magnified picture follows the pointer, and a right click ends the
// zoom without reaching the window under the pointer.
#include "../../e2e/OwnDisplay.h"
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
    EXPECT_TRUE(waitUntil(
        [&] {
            const QList<TopLevel> shown = x.topLevels();
            return std::none_of(shown.begin(), shown.end(),
                                [](const TopLevel &t) { return t.name == QStringLiteral("Veltrim Zoom"); });
        },
        30000))
        << "the zoom's panel stayed";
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
