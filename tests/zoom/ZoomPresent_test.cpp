// The zoom panel is drawn at most once per display refresh: new frames of
// the screen and moves of the picture that come between two refreshes are
// drawn together.
#include "platform/capture/PresentPlan.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using veltrim::capture::PendingPresent;
using veltrim::capture::PresentPlan;

namespace {

const QSize window(1920, 1080);
const QRect all(QPoint(0, 0), window);

struct Case {
    std::string name;
    std::function<void(PendingPresent &)> between; // frames and moves before the refresh
    std::optional<PresentPlan> expected;
};

std::string describe(const std::optional<PresentPlan> &plan)
{
    if (!plan)
        return "nothing";
    std::string out = plan->copy ? "copy by (" + std::to_string(plan->shift.x()) + "," +
                                       std::to_string(plan->shift.y()) + ") then draw"
                                 : "draw";
    for (const QRect &r : plan->draw)
        out += " [" + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height()) + "]";
    return out;
}

bool same(const std::optional<PresentPlan> &a, const std::optional<PresentPlan> &b)
{
    if (!a || !b)
        return !a && !b;
    return a->copy == b->copy && (!a->copy || a->shift == b->shift) && a->draw == b->draw;
}

} // namespace

TEST(ZoomPresent, FramesAndMovesBetweenTwoRefreshesAreDrawnOnce)
{
    // Shown at ×2 with the picture's top-left at (-100, -100): scene pixel q
    // is at window pixel 2q − 100.
    const std::vector<Case> cases{
        {"nothing happened: nothing is drawn", [](PendingPresent &) {}, std::nullopt},
        {"a frame: only where the picture shows its change (one pixel of filter margin)",
         [](PendingPresent &p) { p.sceneChanged(QRect(100, 100, 10, 10)); },
         PresentPlan{false, {}, QRegion(98, 98, 24, 24)}},
        {"the same place asked for again: nothing", [](PendingPresent &p) { p.moveTo(2.0, QPointF(-100, -100)); },
         std::nullopt},
        {"two frames and a move by whole pixels: one shift, the uncovered strip and the frames at the new place",
         [](PendingPresent &p) {
             p.sceneChanged(QRect(100, 100, 10, 10));
             p.moveTo(2.0, QPointF(-102, -100));
             p.sceneChanged(QRect(300, 300, 10, 10));
             p.moveTo(2.0, QPointF(-104, -100));
         },
         PresentPlan{true, {-4, 0}, QRegion(1916, 0, 4, 1080) + QRegion(94, 98, 424, 424)}},
        {"frames during a change of scale: the whole window, once",
         [](PendingPresent &p) {
             p.sceneChanged(QRect(100, 100, 10, 10));
             p.moveTo(2.5, QPointF(-150, -150));
             p.sceneChanged(QRect(300, 300, 10, 10));
         },
         PresentPlan{false, {}, QRegion(all)}},
        {"a move by part of a pixel: the whole window, once",
         [](PendingPresent &p) { p.moveTo(2.0, QPointF(-100.5, -100)); }, PresentPlan{false, {}, QRegion(all)}},
        {"a move farther than the window: the whole window",
         [](PendingPresent &p) { p.moveTo(2.0, QPointF(-2100, -100)); }, PresentPlan{false, {}, QRegion(all)}},
        {"the window was shown again: the whole window",
         [](PendingPresent &p) {
             p.redrawAll();
             p.sceneChanged(QRect(0, 0, 5, 5));
         },
         PresentPlan{false, {}, QRegion(all)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PendingPresent pending(window, 2.0, QPointF(-100, -100));
        c.between(pending);
        const std::optional<PresentPlan> plan = pending.take();
        EXPECT_TRUE(same(plan, c.expected)) << "got " << describe(plan) << ", expected " << describe(c.expected);
        // Whatever came before is drawn by then: the next refresh has nothing.
        EXPECT_EQ(pending.take().has_value(), false) << "drawn twice";
    }
}

// Content changing at 120 frames a second under a pointer that moves at
// every refresh (60 a second): one drawing per refresh, none in between,
// and each covers both the move and every frame since the last refresh.
TEST(ZoomPresent, ContentFasterThanTheDisplayCostsOneDrawingPerRefresh)
{
    PendingPresent pending(window, 2.0, QPointF(-960, -540));
    int drawings = 0;
    double x = -960;
    for (int refresh = 0; refresh < 60; ++refresh) {
        for (int frame = 0; frame < 2; ++frame)
            pending.sceneChanged(QRect(800 + refresh, 400, 40, 40));
        x -= 2;
        pending.moveTo(2.0, QPointF(x, -540));
        const std::optional<PresentPlan> plan = pending.take();
        ASSERT_TRUE(plan.has_value()) << "refresh " << refresh;
        ++drawings;
        EXPECT_TRUE(plan->copy);
        EXPECT_EQ(plan->shift, QPoint(-2, 0));
        EXPECT_TRUE(plan->draw.contains(
            PendingPresent::shownRect(QRect(800 + refresh, 400, 40, 40), 2.0, QPointF(x, -540), window)))
            << "the frame is not drawn at the picture's new place (refresh " << refresh << ")";
    }
    EXPECT_EQ(drawings, 60);
}
