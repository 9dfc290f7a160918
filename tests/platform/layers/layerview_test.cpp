/*
 * Checks the LayerView widget: its frame timer runs only while something animates, it repaints
 * just the areas that change, what reaches the window matches its own off-window rendering, and it
 * signals changes of the drawn region. The helpers spinUntil and spinFor drive the Qt event loop
 * so the view's timers and paints happen inside a test. RecordingView collects every paint region
 * for the assertions. Tests that need exact pictures fix Clock through setSourceForTesting and
 * reset it after the view's scope ends, since the clock lambda refers to a local.
 */
#include "ClickEffectFixture.h"

#include "platform/core/Clock.h"
#include "platform/layers/Layers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

using namespace veltrim;

namespace {

// Runs the event loop until the condition holds or the time is up.
bool spinUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Each pass processes events for at most 5 ms, then checks the condition, then sleeps 1 ms so
    // the loop does not spin the CPU.
    while (timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (condition())
            return true;
        QThread::msleep(1);
    }
    // A last check after the deadline, so a condition that became true during the final pass still
    // counts.
    return condition();
}

void spinFor(int ms)
{
    // The condition is never true, so this simply runs the event loop for the whole time.
    spinUntil([] { return false; }, ms);
}

// Keeps the regions the view was asked to paint.
class RecordingView : public LayerView
{
public:
    std::vector<QRegion> painted;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The region is recorded before the base paints, so every requested region is kept even if
        // painting changes nothing.
        painted.push_back(event->region());
        LayerView::paintEvent(event);
    }
};

QRect paintedBounds(const std::vector<QRegion> &regions)
{
    QRegion all;
    for (const QRegion &r : regions)
        all += r;
    // Only the bounding rectangle is returned, which over-approximates. Callers use it for
    // containment and an area bound, not for exact shape.
    return all.boundingRect();
}

} // namespace

TEST(LayerView, FrameTimerRunsOnlyWhileSomethingAnimates)
{
    LayerView view;
    view.resize(400, 300);
    auto still = Layer::create();
    still->setFrame({10, 10, 50, 50});
    still->setBackgroundColor(Qt::red);
    view.rootLayer()->addSublayer(still);
    spinFor(50);
    EXPECT_FALSE(view.isAnimationTimerActive()) << "a still tree needs no timer";

    auto click = test::addRippleClick(*view.rootLayer(), {200, 150}, Qt::blue, 110, 0.15, Clock::mediaTime());
    // The click is 0.15 s long from now. The timer must start within 200 ms and stop within a
    // second once the click ends.
    ASSERT_TRUE(spinUntil([&] { return view.isAnimationTimerActive(); }, 200));
    EXPECT_TRUE(spinUntil([&] { return !view.isAnimationTimerActive(); }, 1000)) << "the timer stops once it ends";
    spinFor(50);
    EXPECT_FALSE(view.isAnimationTimerActive());

    // An animation that starts later wakes the view when it begins and lets
    // it sleep again after.
    BasicAnimation later(QStringLiteral("opacity"), 0.0, 1.0);
    // This starts 0.1 s ahead, so the view has to wake by itself when the animation begins rather
    // than because of the add.
    later.beginTime = Clock::mediaTime() + 0.1;
    later.duration = 0.05;
    still->addAnimation(later, QStringLiteral("later"));
    ASSERT_TRUE(spinUntil([&] { return view.isAnimationTimerActive(); }, 200));
    EXPECT_TRUE(spinUntil([&] { return !view.isAnimationTimerActive(); }, 1000));
}

TEST(LayerView, RepaintsOnlyWhatChanged)
{
    RecordingView view;
    view.resize(800, 600);
    view.show();
    auto spot = ShapeLayer::create();
    spot->setBounds({0, 0, 40, 40});
    // With 40 × 40 bounds centred on (100, 100), the frame is 80..120, and after the move it is
    // 280..320. These are the two rectangles checked below.
    spot->setPosition({100, 100});
    QPainterPath circle;
    circle.addEllipse(spot->bounds());
    spot->setPath(circle);
    view.rootLayer()->addSublayer(spot);
    spinFor(100);
    view.painted.clear();

    spot->setPosition({300, 200});
    ASSERT_TRUE(spinUntil([&] { return !view.painted.empty(); }, 500));
    spinFor(30);
    const QRect painted = paintedBounds(view.painted);
    EXPECT_TRUE(painted.contains(QRect(80, 80, 40, 40)));
    EXPECT_TRUE(painted.contains(QRect(280, 180, 40, 40)));
    // The paint has to stay below a quarter of the view, so a full-window repaint fails.
    EXPECT_LT(painted.width() * painted.height(), 800 * 600 / 4);

    // A running click repaints round itself only, and painting stops after.
    view.painted.clear();
    test::addRippleClick(*view.rootLayer(), {600, 400}, Qt::blue, 100, 0.1, Clock::mediaTime());
    ASSERT_TRUE(spinUntil([&] { return !view.isAnimationTimerActive(); }, 1000));
    spinFor(30);
    ASSERT_FALSE(view.painted.empty());
    // A click sized 100 at (600, 400) is expected to paint only within ±60 of its centre, 540..660
    // by 340..460.
    EXPECT_TRUE(QRect(540, 340, 120, 120).contains(paintedBounds(view.painted)));
    view.painted.clear();
    spinFor(100);
    EXPECT_TRUE(view.painted.empty()) << "nothing is painted while idle";
}

TEST(LayerView, EffectsFarApartRepaintApart)
{
    // Two clicks in opposite corners: each repaints round itself, not the
    // rectangle between them.
    RecordingView view;
    view.resize(1000, 800);
    view.show();
    spinFor(50);
    view.painted.clear();
    const double now = Clock::mediaTime();
    test::addRippleClick(*view.rootLayer(), {100, 100}, Qt::blue, 100, 0.15, now);
    test::addRippleClick(*view.rootLayer(), {900, 700}, Qt::red, 100, 0.15, now);
    ASSERT_TRUE(spinUntil([&] { return !view.isAnimationTimerActive(); }, 1000));
    spinFor(30);
    ASSERT_FALSE(view.painted.empty());
    QRegion all;
    for (const QRegion &r : view.painted) {
        // Each paint, not just their union, must lie within the two ±60 squares round the click
        // centres.
        EXPECT_TRUE((r - QRegion(40, 40, 120, 120) - QRegion(840, 640, 120, 120)).isEmpty())
            << "painted outside the clicks";
        all += r;
    }
    EXPECT_TRUE(all.intersects(QRect(95, 95, 10, 10)));
    EXPECT_TRUE(all.intersects(QRect(895, 695, 10, 10)));
}

TEST(LayerView, WindowShowsExactlyWhatTheTreeDraws)
{
    // The view draws its frames off the window (on a pool thread) and copies
    // them in; what reaches the window must be the tree's own drawing.
    double now = 50;
    // Time stays at 50 while the three frames are compared, so grab and renderImage draw the same
    // instant.
    Clock::setSourceForTesting([&] { return now; });
    {
        LayerView view;
        view.setAttribute(Qt::WA_TranslucentBackground); // as in an overlay window
        view.resize(320, 200);
        test::addRippleClick(*view.rootLayer(), {80, 70}, QColor(0, 122, 255), 110, 0.9, now - 0.2);
        test::addRippleClick(*view.rootLayer(), {220, 120}, QColor(255, 59, 48), 110, 0.9, now - 0.5, true);
        view.show();
        spinFor(50); // the view takes up the tree at `now`
        for (int frame = 0; frame < 3; ++frame) {
            // The grab is converted to premultiplied ARGB32 so it compares pixel for pixel with
            // renderImage's output.
            const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const QImage drawn = view.renderImage(now);
            EXPECT_EQ(shown, drawn) << "frame " << frame;
        }
    }
    Clock::setSourceForTesting({});
}

TEST(LayerView, ReportsTheDrawnRegionWhenItChanges)
{
    LayerView view;
    view.resize(400, 300);
    std::vector<QRegion> reports;
    QObject::connect(&view, &LayerView::drawnRegionChanged, [&](const QRegion &r) { reports.push_back(r); });

    auto box = Layer::create();
    box->setFrame({10, 20, 30, 40});
    box->setBackgroundColor(Qt::red);
    view.rootLayer()->addSublayer(box);
    ASSERT_TRUE(spinUntil([&] { return !reports.empty(); }, 200));
    // The reported region is the box's frame, in whole pixels.
    EXPECT_EQ(reports.back(), QRegion(10, 20, 30, 40));
    EXPECT_EQ(view.currentDrawnRegion(), QRegion(10, 20, 30, 40));

    // The same picture again: no report.
    reports.clear();
    // A colour change keeps the same covered area, so no drawnRegionChanged is expected.
    box->setBackgroundColor(Qt::blue);
    spinFor(30);
    EXPECT_TRUE(reports.empty());

    box->setHidden(true);
    ASSERT_TRUE(spinUntil([&] { return !reports.empty(); }, 200));
    EXPECT_TRUE(reports.back().isEmpty());
}

TEST(LayerView, WorksOutTheDrawnRegionOnlyWhileAsked)
{
    LayerView view;
    view.resize(400, 300);
    std::vector<QRegion> reports;
    QObject::connect(&view, &LayerView::drawnRegionChanged, [&](const QRegion &r) { reports.push_back(r); });
    view.setTracksDrawnRegion(false);
    auto box = Layer::create();
    box->setFrame({10, 20, 30, 40});
    box->setBackgroundColor(Qt::red);
    view.rootLayer()->addSublayer(box);
    spinFor(50);
    EXPECT_TRUE(reports.empty());

    // Asked again, it reports what is drawn at once.
    view.setTracksDrawnRegion(true);
    // Turning tracking back on reports at once, without running the event loop.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back(), QRegion(10, 20, 30, 40));
    box->setFrame({50, 60, 10, 10});
    ASSERT_TRUE(spinUntil([&] { return reports.size() == 2; }, 200));
    EXPECT_EQ(reports.back(), QRegion(50, 60, 10, 10));
}

TEST(LayerView, ClicksAmongRunningEffectsLeaveNothingStale)
{
    // A change while others animate draws only its own area at once; the
    // regular frames catch up with the rest. What each change touches must
    // be repainted: a new click where it draws, a removed shrinking layer
    // where it was last drawn (larger than now).
    double now = 50;
    Clock::setSourceForTesting([&] { return now; });
    {
        RecordingView view;
        view.setAttribute(Qt::WA_TranslucentBackground);
        view.resize(400, 300);
        auto shrinking = Layer::create();
        shrinking->setFrame({90, 90, 20, 20});
        shrinking->setBackgroundColor(Qt::darkGreen);
        BasicAnimation shrink(QStringLiteral("transform.scale"), 4.0, 1.0);
        shrink.beginTime = now;
        shrink.duration = 1;
        shrinking->addAnimation(shrink, QStringLiteral("shrink"));
        view.rootLayer()->addSublayer(shrinking);
        test::addRippleClick(*view.rootLayer(), {280, 80}, QColor(0, 122, 255), 110, 0.9, now);
        view.show();
        spinFor(50);

        LayerPtr added;
        QRect lastDrawn;
        // Each step returns the rectangle that must be repainted after the clock has advanced 0.1
        // s: the new click's bounds, then the removed layer's bounds at the previous step's time.
        const std::function<QRect()> steps[] = {
            [&] {
                added =
                    test::addRippleClick(*view.rootLayer(), {300, 220}, QColor(255, 59, 48), 110, 0.9, now).container;
                return screenBounds(*added, now).toAlignedRect();
            },
            [&] {
                // The screen shows the last step's time, when it was larger.
                lastDrawn = screenBounds(*shrinking, now - 0.1).toAlignedRect();
                shrinking->removeFromSuperlayer();
                return lastDrawn;
            },
        };
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            now += 0.1;
            view.painted.clear();
            const QRect expected = steps[i]();
            ASSERT_FALSE(expected.isEmpty());
            spinFor(60);
            QRegion painted;
            for (const QRegion &r : view.painted)
                painted += r;
            EXPECT_TRUE((QRegion(expected) - painted).isEmpty()) << "step " << i;
        }
        // Both the 0.9 s ripples and the 1 s shrink are still running at now + 0.2, so the timer
        // stays on.
        EXPECT_TRUE(view.isAnimationTimerActive());
    }
    Clock::setSourceForTesting({});
}

TEST(LayerView, RootFollowsTheWidgetAndRendersToAnImage)
{
    LayerView view;
    view.resize(300, 200);
    EXPECT_EQ(view.rootLayer()->bounds(), QRectF(0, 0, 300, 200));
    EXPECT_EQ(view.rootLayer()->frame(), QRectF(0, 0, 300, 200));
    auto box = Layer::create();
    box->setFrame({250, 150, 100, 100}); // partly outside: the root clips
    box->setBackgroundColor(Qt::green);
    view.rootLayer()->addSublayer(box);
    // The scale 2 doubles the image. Pixel (550, 350) is logical (275, 175), inside the clipped
    // box. Pixel (450, 250) is logical (225, 125), outside the box and left transparent.
    const QImage image = view.renderImage(0, 2);
    EXPECT_EQ(image.size(), QSize(600, 400));
    EXPECT_EQ(image.pixelColor(550, 350), QColor(Qt::green));
    EXPECT_EQ(qAlpha(image.pixel(450, 250)), 0);
}
