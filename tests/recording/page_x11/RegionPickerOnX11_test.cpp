// The region picker on a real X server: a drag draws the region over the
// dimmed picture of the screen, Esc and a right click cancel, the keyboard
// is held only while the picker is open, and a small drag is not taken.
#include "../../e2e/OwnDisplay.h"
#include "Pixels.h"
#include "Processes.h"
#include "XScreen.h"

#include "platform/x11/Screens.h"
#include "recording/RecordingRegionSelector.h"
#include "recording/RecordingTargets.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "WaitFor.h"

#include "XKeys.h"

using namespace veltrim;
using namespace veltrim::e2e;
using namespace veltrim::test;

namespace {

bool near(Rgb a, Rgb b, int tolerance = 8)
{
    return distance(a, b) <= tolerance;
}

// Whether another program could take the keyboard now (and gives it back).
bool keyboardFree(Display *other)
{
    const int status = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess)
        XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    return status == GrabSuccess;
}

void dragTo(XScreen &x, QPoint from, QPoint to)
{
    x.moveTo(from);
    x.press(1);
    for (int step = 1; step <= 10; ++step) {
        x.moveTo(from + (to - from) * step / 10);
        QTest::qWait(10);
    }
}

} // namespace

TEST(RegionPickerOnX11, DragDrawsTheRegionOverTheDimmedScreen)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    TestWindow background(QRect(0, 0, 1920, 1080), QColor(200, 200, 200), QStringLiteral("background"));
    TestWindow green(QRect(1000, 300, 400, 300), Qt::green, QStringLiteral("green"));
    QString error;
    ASSERT_TRUE(background.start(&error)) << error.toStdString();
    ASSERT_TRUE(green.start(&error)) << error.toStdString();
    QTest::qWait(200);
    OtherProgram other;

    RecordingRegionSelector selector;
    std::optional<std::optional<RecordingRegion>> result;
    selector.begin([&](const std::optional<RecordingRegion> &region) { result = region; });
    ASSERT_EQ(selector.panels().size(), 1);
    ASSERT_TRUE(waitFor([&] { return selector.holdsKeyboard(); }, 3000));
    EXPECT_FALSE(keyboardFree(other.display)) << "the picker holds the keyboard";

    dragTo(x, QPoint(192, 108), QPoint(1152, 648));
    // Once the whole drag is drawn: dimmed outside, clear inside.
    Shot drawing;
    waitFor(
        [&] {
            drawing = x.grab();
            return near(drawing.at(100, 900), Rgb{116, 116, 116}) && near(drawing.at(1100, 400), Rgb{0, 255, 0});
        },
        3000);
    saveArtifact(drawing.image, QStringLiteral("region-picker"));
    // Dimmed outside (200 × 0.58), as it is inside (the green window too),
    // the blue frame on the edge.
    EXPECT_TRUE(near(drawing.at(100, 900), Rgb{116, 116, 116})) << toString(drawing.at(100, 900)).toStdString();
    EXPECT_TRUE(near(drawing.at(1300, 450), Rgb{0, 148, 0})) << toString(drawing.at(1300, 450)).toStdString();
    EXPECT_TRUE(near(drawing.at(400, 400), Rgb{200, 200, 200})) << toString(drawing.at(400, 400)).toStdString();
    EXPECT_TRUE(near(drawing.at(1100, 400), Rgb{0, 255, 0})) << toString(drawing.at(1100, 400)).toStdString();
    EXPECT_TRUE(near(drawing.at(600, 109), Rgb{0, 122, 255}, 20)) << toString(drawing.at(600, 109)).toStdString();
    EXPECT_FALSE(result) << "nothing chosen before the release";

    x.release(1);
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 3000));
    ASSERT_TRUE(result->has_value());
    const RecordingRegion region = **result;
    EXPECT_EQ(region.displayID, displayNumber(QGuiApplication::primaryScreen()));
    // The display list names the same display, at the screen's size.
    const QList<RecordingDisplay> displays = currentDisplays();
    ASSERT_EQ(displays.size(), 1);
    EXPECT_EQ(displays.first().displayID, region.displayID);
    EXPECT_EQ(displays.first().size, QSize(1920, 1080));
    EXPECT_NEAR(region.x, 0.1, 1e-3);
    EXPECT_NEAR(region.y, 0.1, 1e-3);
    EXPECT_NEAR(region.width, 0.5, 1e-3);
    EXPECT_NEAR(region.height, 0.5, 1e-3);
    EXPECT_FALSE(selector.isOpen());
    EXPECT_TRUE(keyboardFree(other.display)) << "the keyboard was let go";
    EXPECT_TRUE(waitFor([&] { return near(x.grab().at(100, 900), Rgb{200, 200, 200}); }, 3000)) << "the panel is gone";
}

TEST(RegionPickerOnX11, EscRightClickAndSmallDrags)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    OtherProgram other;

    // Esc, after a drag too small to take (31 points wide).
    {
        RecordingRegionSelector selector;
        std::optional<std::optional<RecordingRegion>> result;
        selector.begin([&](const std::optional<RecordingRegion> &region) { result = region; });
        ASSERT_TRUE(waitFor([&] { return selector.holdsKeyboard(); }, 3000));
        dragTo(x, QPoint(300, 300), QPoint(331, 500));
        x.release(1);
        QTest::qWait(150);
        EXPECT_FALSE(result) << "a small rectangle is not a region";
        EXPECT_TRUE(selector.isOpen());
        ASSERT_FALSE(selector.panels().isEmpty());
        EXPECT_TRUE(selector.panels().first()->view()->selection()) << "it stays drawn";
        tap(x.display(), {}, XK_Escape);
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 3000));
        EXPECT_FALSE(result->has_value());
        EXPECT_TRUE(keyboardFree(other.display));
    }

    // A right click cancels, also when another program holds the keyboard
    // and Esc cannot arrive.
    {
        ASSERT_EQ(XGrabKeyboard(other.display, other.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime),
                  GrabSuccess);
        XSync(other.display, False);
        RecordingRegionSelector selector;
        std::optional<std::optional<RecordingRegion>> result;
        selector.begin([&](const std::optional<RecordingRegion> &region) { result = region; });
        QTest::qWait(400);
        EXPECT_FALSE(selector.holdsKeyboard());
        x.moveTo(QPoint(700, 700));
        x.click(3);
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 3000));
        EXPECT_FALSE(result->has_value());
        EXPECT_FALSE(selector.isOpen());
        XUngrabKeyboard(other.display, CurrentTime);
        XSync(other.display, False);
    }

    // cancel() (the program closing it) lets the keyboard go as well.
    {
        RecordingRegionSelector selector;
        bool called = false;
        selector.begin([&](const std::optional<RecordingRegion> &region) { called = !region; });
        ASSERT_TRUE(waitFor([&] { return selector.holdsKeyboard(); }, 3000));
        selector.cancel();
        EXPECT_TRUE(called);
        EXPECT_TRUE(keyboardFree(other.display));
    }
}
