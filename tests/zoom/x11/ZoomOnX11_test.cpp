// The screen zoom on a real X server, with and without a compositing
// manager: a hold magnifies the pattern round the pointer, leaves the effect
// panel and its own panel out of the picture, follows the pointer, and a
// right click ends it without reaching the window under the pointer.
#include "../../e2e/OwnDisplay.h"
#include "Pixels.h"
#include "Processes.h"
#include "WaitFor.h"
#include "XScreen.h"

#include "platform/x11/GlobalMouseMonitor.h"
#include "zoom/ScreenZoom.h"

#include <QTest>

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <memory>
#include <variant>
#include <vector>

using namespace veltrim;
using namespace veltrim::e2e;
using veltrim::test::waitFor;

namespace {

const Rgb gray{64, 64, 64}, red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255},
    yellow{255, 255, 0};

bool near(Rgb a, Rgb b)
{
    return distance(a, b) <= 8;
}

std::string describe(const Shot &shot, QPoint p)
{
    return QStringLiteral("(%1,%2) is %3").arg(p.x()).arg(p.y()).arg(toString(shot.at(p))).toStdString();
}

// The screen once it shows `expected` at `at`, or as it is after five
// seconds: the zoom draws on its own time, which a loaded machine stretches.
Shot grabShowing(XScreen &x, QPoint at, Rgb expected)
{
    Shot shot = x.grab();
    waitFor([&] {
        shot = x.grab();
        return near(shot.at(at), expected);
    }, 5000);
    return shot;
}

void zoomRoundTrip()
{
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    ASSERT_EQ(x.size(), QSize(1920, 1080));

    // The pattern: four 200-pixel squares meeting at (960, 540) on gray, and
    // a small yellow window standing for an effect panel of the program.
    TestWindow background(QRect(0, 0, 1920, 1080), QColor(64, 64, 64), QStringLiteral("background"));
    TestWindow topLeft(QRect(760, 340, 200, 200), Qt::red, QStringLiteral("red"));
    TestWindow topRight(QRect(960, 340, 200, 200), Qt::green, QStringLiteral("green"));
    TestWindow bottomLeft(QRect(760, 540, 200, 200), Qt::blue, QStringLiteral("blue"));
    TestWindow bottomRight(QRect(960, 540, 200, 200), Qt::white, QStringLiteral("white"));
    TestWindow effect(QRect(1000, 480, 40, 40), Qt::yellow, QStringLiteral("effect"));
    QString error;
    for (TestWindow *w : {&background, &topLeft, &topRight, &bottomLeft, &bottomRight, &effect})
        ASSERT_TRUE(w->start(&error)) << error.toStdString();

    ScreenZoom zoom;
    std::vector<ScreenZoom::Failure> failures;
    zoom.failed = [&](const ScreenZoom::Failure &f) { failures.push_back(f); };
    ASSERT_TRUE(zoom.unavailableReason().isEmpty()) << zoom.unavailableReason().toStdString();
    zoom.enabled = true;
    zoom.magnification = 2.0;
    zoom.rebuildWindows({quint32(effect.windowId())});
    ASSERT_EQ(zoom.overlayWindowIDs().size(), 1);

    GlobalMouseMonitor monitor;
    const Result<void> installed = monitor.install();
    ASSERT_TRUE(installed) << installed.error().message.toStdString();
    QObject::connect(&monitor, &GlobalMouseMonitor::mouseEvent,
                     [&](const MouseEvent &event) { zoom.observe(event, event.point); });

    // Nothing of the zoom is on screen before a hold.
    QTest::qWait(100);
    Shot before = x.grab();
    EXPECT_TRUE(near(before.at(600, 300), gray)) << describe(before, {600, 300});

    // Press and hold 0.6 s.
    x.moveTo(QPoint(960, 540));
    QTest::qWait(50);
    x.press(1);
    QTest::qWait(600);
    ASSERT_TRUE(waitFor([&] { return zoom.presented(); }, 5000)) << "the hold did not zoom";
    ASSERT_TRUE(waitFor([&] { return zoom.presented() && !zoom.motion() && zoom.scale() == 2.0; }, 5000))
        << "the zoom did not settle at x2 (scale " << zoom.scale() << ")";
    Shot zoomed = grabShowing(x, {600, 300}, red);
    saveArtifact(zoomed.image, QStringLiteral("zoom-magnified"));

    // Magnified ×2 round (960, 540): each square is 400 pixels now.
    struct Probe {
        QPoint at;
        Rgb expected;
        const char *why;
    };
    const std::vector<Probe> magnified{
        {{600, 300}, red, "the red square reaches out to x 560, y 140 at ×2"},
        {{1300, 300}, green, "green square magnified"},
        {{600, 800}, blue, "blue square magnified"},
        {{1300, 800}, white, "white square magnified"},
        {{540, 530}, gray, "just outside the magnified square: a picture of the panel inside itself would be red"},
        {{1100, 470}, green, "the effect panel's spot in the magnified picture shows what is under it"},
        {{1020, 500}, yellow, "the effect panel itself stays above the zoom, unmagnified"},
    };
    for (const Probe &p : magnified)
        EXPECT_TRUE(near(zoomed.at(p.at), p.expected)) << p.why << ": " << describe(zoomed, p.at);
    EXPECT_TRUE(failures.empty());

    // A window that appears while zoomed goes under the magnified picture:
    // it shows magnified, not on top at its own place.
    TestWindow late(QRect(1100, 600, 40, 40), Qt::magenta, QStringLiteral("late"));
    ASSERT_TRUE(late.start(&error)) << error.toStdString();
    // The program's stacking manager puts its effect panels back on top.
    XRaiseWindow(x.display(), effect.windowId());
    XSync(x.display(), False);
    Shot withLate = grabShowing(x, {1280, 700}, Rgb{255, 0, 255});
    EXPECT_TRUE(near(withLate.at(1120, 620), white))
        << "the late window is on top: " << describe(withLate, {1120, 620});
    EXPECT_TRUE(near(withLate.at(1280, 700), Rgb{255, 0, 255})) << describe(withLate, {1280, 700});
    EXPECT_TRUE(near(withLate.at(1020, 500), yellow))
        << "the effect panel stays on top: " << describe(withLate, {1020, 500});

    // Moving the pointer moves the focus.
    x.release(1);
    x.moveTo(QPoint(1060, 540));
    EXPECT_TRUE(waitFor([&] { return zoom.focus() == QPointF(1060, 540); }, 5000))
        << "focus at " << zoom.focus().x() << "," << zoom.focus().y();
    Shot moved = grabShowing(x, {870, 500}, green);
    EXPECT_TRUE(near(moved.at(870, 500), green)) << "focus at 1060: " << describe(moved, {870, 500});
    EXPECT_TRUE(near(moved.at(850, 500), red)) << describe(moved, {850, 500});

    // A right click ends the zoom and never reaches the window under the
    // pointer (the white square).
    const int whiteEventsBefore = int(bottomRight.events().size());
    x.click(3);
    ASSERT_TRUE(waitFor([&] { return !zoom.hasSession(); }, 5000)) << "the right click did not end the zoom";
    QTest::qWait(300);
    EXPECT_EQ(bottomRight.events().size(), whiteEventsBefore) << "the right click reached the window below";
    EXPECT_TRUE(waitFor([&] { return !zoom.swallowsRightButton(); }, 5000)) << "the right button is still held";
    Shot after = grabShowing(x, {600, 300}, gray);
    EXPECT_TRUE(near(after.at(600, 300), gray)) << "back to normal: " << describe(after, {600, 300});
    EXPECT_TRUE(near(after.at(900, 400), red)) << describe(after, {900, 400});

    // No grab is left: the next right click reaches the window.
    x.click(3);
    ASSERT_TRUE(bottomRight.waitForEvents(whiteEventsBefore + 2, 2000)) << "the next right click was held back";
    const QList<ButtonRecord> events = bottomRight.events();
    EXPECT_EQ(events[whiteEventsBefore].button, 3);
    EXPECT_TRUE(events[whiteEventsBefore].press);
    EXPECT_FALSE(events[whiteEventsBefore + 1].press);
    EXPECT_TRUE(failures.empty());
}

TEST(ZoomOnX11, RightButtonHeldByAnotherProgramMakesTheZoomUnavailable)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    // Another program grabs the right button on the root window first.
    Display *other = x.display();
    XGrabButton(other, Button3, AnyModifier, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync,
                GrabModeAsync, None, None);
    XSync(other, False);

    ScreenZoom zoom;
    std::vector<ScreenZoom::Failure> failures;
    zoom.failed = [&](const ScreenZoom::Failure &f) { failures.push_back(f); };
    zoom.enabled = true;
    zoom.rebuildWindows({});
    x.moveTo(QPoint(400, 400));
    x.press(1);
    zoom.observe(MouseEventKind::Press, 0, QPointF(400, 400), 1, {});
    ASSERT_TRUE(zoom.holdToken());
    zoom.holdTimerFired(*zoom.holdToken());
    x.release(1);
    QTest::qWait(50);
    ASSERT_EQ(failures.size(), 1u);
    const auto *unavailable = std::get_if<ScreenZoom::CaptureUnavailable>(&failures[0]);
    ASSERT_NE(unavailable, nullptr) << "reported as a missing permission";
    EXPECT_FALSE(unavailable->reason.isEmpty());
    EXPECT_FALSE(zoom.request().has_value());
    EXPECT_FALSE(zoom.hasSession());

    // Once the other program lets go, the zoom works.
    XUngrabButton(other, Button3, AnyModifier, DefaultRootWindow(other));
    XSync(other, False);
    x.press(1);
    zoom.observe(MouseEventKind::Press, 0, QPointF(400, 400), 1, {});
    zoom.holdTimerFired(*zoom.holdToken());
    EXPECT_TRUE(waitFor([&] { return zoom.presented(); }, 5000)) << "no zoom once the grab was let go";
    x.release(1);
    zoom.reset();
    EXPECT_EQ(failures.size(), 1u);
}

// While a right press that ended the zoom is held, the pointer belongs to
// the zoom; clicks of other buttons still reach the program under the
// pointer, at the right place, while the right press, its drags and its
// release do not.
TEST(ZoomOnX11, OtherButtonsReachTheWindowWhileTheSwallowedRightPressIsHeld)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    TestWindow target(QRect(200, 200, 400, 300), Qt::blue, QStringLiteral("target"));
    QString error;
    ASSERT_TRUE(target.start(&error)) << error.toStdString();

    ScreenZoom zoom;
    zoom.enabled = true;
    zoom.rebuildWindows({});
    x.moveTo(QPoint(400, 350));
    x.press(1);
    zoom.observe(MouseEventKind::Press, 0, QPointF(400, 350), 1, {});
    ASSERT_TRUE(zoom.holdToken());
    zoom.holdTimerFired(*zoom.holdToken());
    ASSERT_TRUE(waitFor([&] { return zoom.presented(); }, 5000)) << "no zoom";
    x.release(1);
    ASSERT_TRUE(target.waitForEvents(2, 2000)) << "the hold's own click is the window's";
    const int before = int(target.events().size());

    x.press(3);
    ASSERT_TRUE(waitFor([&] { return zoom.swallowingRightClick(); }, 2000)) << "the right press was not swallowed";
    x.moveBy(5, 0);
    x.click(1); // left click while the right button is down
    x.click(2);
    // (The zoom passes them on from this process's event loop.)
    ASSERT_TRUE(waitFor([&] { return target.events().size() >= before + 4; }, 3000))
        << "other buttons' clicks were held back: " << target.events().size() - before << " arrived";
    x.release(3);
    EXPECT_TRUE(waitFor([&] { return !zoom.swallowsRightButton() && !zoom.hasSession(); }, 5000));
    QTest::qWait(200);

    const QList<ButtonRecord> events = target.events();
    ASSERT_EQ(events.size(), before + 4) << "the right button's events reached the window";
    const struct {
        bool press;
        int button;
    } expected[] = {{true, 1}, {false, 1}, {true, 2}, {false, 2}};
    for (int i = 0; i < 4; ++i) {
        const ButtonRecord &e = events[before + i];
        EXPECT_EQ(e.press, expected[i].press) << i;
        EXPECT_EQ(e.button, expected[i].button) << i;
        EXPECT_EQ(e.root, QPoint(405, 350)) << i;
        EXPECT_EQ(e.local, QPoint(205, 150)) << i;
    }

    // Afterwards nothing is held: a right click reaches the window again.
    x.click(3);
    ASSERT_TRUE(waitFor([&] { return target.events().size() >= before + 6; }, 3000))
        << "the right button is still held by the zoom";
    EXPECT_EQ(target.events()[before + 4].button, 3);
}

// A screen wider than 3840 pixels is composed into a picture of at most
// 3840 pixels on its larger side, and the magnification still lands right.
TEST(ZoomOnX11, AScreenWiderThan3840IsComposedAt3840)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--size"), QStringLiteral("5120x2880"));
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    ASSERT_EQ(x.size(), QSize(5120, 2880));
    const QPoint c(2560, 1440);
    TestWindow background(QRect(0, 0, 5120, 2880), QColor(64, 64, 64), QStringLiteral("background"));
    TestWindow topLeft(QRect(c.x() - 200, c.y() - 200, 200, 200), Qt::red, QStringLiteral("red"));
    TestWindow topRight(QRect(c.x(), c.y() - 200, 200, 200), Qt::green, QStringLiteral("green"));
    TestWindow bottomLeft(QRect(c.x() - 200, c.y(), 200, 200), Qt::blue, QStringLiteral("blue"));
    TestWindow bottomRight(QRect(c.x(), c.y(), 200, 200), Qt::white, QStringLiteral("white"));
    QString error;
    for (TestWindow *w : {&background, &topLeft, &topRight, &bottomLeft, &bottomRight})
        ASSERT_TRUE(w->start(&error)) << error.toStdString();

    ScreenZoom zoom;
    zoom.enabled = true;
    zoom.magnification = 2.0;
    zoom.rebuildWindows({});
    x.moveTo(c);
    x.press(1);
    zoom.observe(MouseEventKind::Press, 0, QPointF(c), 1, {});
    ASSERT_TRUE(zoom.holdToken());
    zoom.holdTimerFired(*zoom.holdToken());
    ASSERT_TRUE(waitFor([&] { return zoom.presented() && !zoom.motion() && zoom.scale() == 2.0; }, 5000));
    x.release(1);
    EXPECT_EQ(zoom.pictureSize(), QSize(3840, 2160));

    Shot zoomed = grabShowing(x, c + QPoint(-300, -300), red);
    const struct {
        QPoint at;
        Rgb expected;
    } probes[] = {
        {c + QPoint(-300, -300), red}, {c + QPoint(300, -300), green}, {c + QPoint(-300, 300), blue},
        {c + QPoint(300, 300), white}, {c + QPoint(-450, 0), gray},    {c + QPoint(0, -450), gray},
        {c + QPoint(-390, -390), red}, // the magnified squares reach 400 pixels out
    };
    for (const auto &p : probes)
        EXPECT_TRUE(near(zoomed.at(p.at), p.expected)) << describe(zoomed, p.at);
    zoom.reset();
}

TEST(ZoomOnX11, WithCompositingManager)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    zoomRoundTrip();
}

TEST(ZoomOnX11, WithoutCompositingManager)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--no-compositor"));
    zoomRoundTrip();
}

} // namespace
