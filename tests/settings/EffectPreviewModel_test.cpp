/*
 * Tests the effect preview. PreviewScript moves a pointer along eased keyframes over a looping
 * cycle and lists the marks (presses, a trail's end) crossed between two script times, including
 * across the cycle's wrap. EffectPreviewModel plays that script against wall time, hands control
 * to the user after a press or a move, and turns box fractions into pixels; for example, 0.25,0.5
 * in the 600x236 box becomes 150,118. age drops clicks, samples and trails by the style's duration
 * and trail settings. PreviewDrawing gives the scale, disc sizes, fades, ring timing and the arrow
 * outline used to draw all of this.
 */
#include "settings/EffectPreviewModel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace veltrim;
using Mark = PreviewScript::Mark;

namespace {

// Tolerance for values that the checks compute the same way as the code.
constexpr double eps = 1e-9;
const QSizeF box(600, 236);

// An ASSERT here only returns from this helper, so the calling test goes on to its next check.
void expectPoint(const std::optional<QPointF> &p, double x, double y, const char *what)
{
    ASSERT_TRUE(p.has_value()) << what;
    EXPECT_NEAR(p->x(), x, 1e-9) << what;
    EXPECT_NEAR(p->y(), y, 1e-9) << what;
}

// The first glide goes from 0.16,0.55 at script time 0 to a rest at 0.30,0.42, reached at 0.7 and
// still held at 1.0.
TEST(PreviewScript, PointerFollowsTheKeyframesWithInOutEasing)
{
    expectPoint(PreviewScript::position(0.0), 0.16, 0.55, "start of the cycle");
    expectPoint(PreviewScript::position(0.7), 0.30, 0.42, "first rest");
    expectPoint(PreviewScript::position(1.0), 0.30, 0.42, "resting");
    // Half-way between 0.0 and 0.7 the easing is exactly 0.5.
    expectPoint(PreviewScript::position(0.35), 0.23, 0.485, "half-way glide");
    // A quarter of the way: eased 2 * 0.25^2 = 0.125.
    expectPoint(PreviewScript::position(1.375), 0.30 + 0.125 * 0.26, 0.42 - 0.125 * 0.08, "quarter glide");
    // Three quarters: 1 - (0.5)^2 / 2 = 0.875.
    expectPoint(PreviewScript::position(5.4 + 0.9), 0.84 + 0.875 * (0.16 - 0.84), 0.40 + 0.875 * 0.15, "return glide");
}

// The drag runs from x 0.22 to 0.80 between 3.0 and 4.6, with y lifted by 0.1·sin(2π·eased). At
// the start, middle and end the sine is 0, so y there is 0.68.
TEST(PreviewScript, DragFollowsOneSineWave)
{
    expectPoint(PreviewScript::position(3.0), 0.22, 0.68, "drag start");
    expectPoint(PreviewScript::position(3.8), 0.51, 0.68, "drag middle");
    expectPoint(PreviewScript::position(4.6), 0.80, 0.68, "drag end");
    const double e = 0.125; // (3.4 - 3) / 1.6 = 0.25, eased
    expectPoint(PreviewScript::position(3.4), 0.22 + 0.58 * e, 0.68 - 0.1 * std::sin(2 * M_PI * e), "drag rising");
}

// easeInOut(u) + easeInOut(1 − u) = 1. For example, u 0.25 eases to 0.125 and u 0.75 eases to
// 0.875.
TEST(PreviewScript, EasingIsSymmetric)
{
    for (double u : {0.0, 0.1, 0.3, 0.5, 0.8, 1.0})
        EXPECT_NEAR(PreviewScript::easeInOut(u) + PreviewScript::easeInOut(1 - u), 1.0, eps) << u;
}

// crossed(last, t) lists the marks in (last, t]: a mark at exactly t counts, one at exactly last
// does not. When t is below last the cycle has wrapped, so the marks from last to the cycle's end
// come first, then those from its start to t.
TEST(PreviewScript, MarksCrossedIncludingTheCyclesWrap)
{
    struct Case {
        double last;
        double t;
        std::vector<Mark> marks;
    };
    // leftPress lies in (0.5, 0.8], rightPress at 2.0, dragPress in (2.9, 3.1] and trailEnd in
    // (4.5, 4.6]. The span 0.0 to 6.59 crosses all four.
    const Case cases[] = {
        {0.0, 0.5, {}},
        {0.5, 0.8, {Mark::leftPress}},
        {0.8, 0.9, {}},
        {1.9, 2.0, {Mark::rightPress}}, // exactly 2.0 counts once...
        {2.0, 2.0, {}},                 // ...and not again
        {2.9, 3.1, {Mark::dragPress}},
        {4.5, 4.6, {Mark::trailEnd}},
        {1.0, 0.5, {Mark::rightPress, Mark::dragPress, Mark::trailEnd}}, // resumed after a wrap
        {6.5, 0.9, {Mark::leftPress}},
        {0.0, 6.59, {Mark::leftPress, Mark::rightPress, Mark::dragPress, Mark::trailEnd}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PreviewScript::crossed(c.last, c.t), c.marks) << c.last << " -> " << c.t;
}

TEST(EffectPreviewModel, ResumingAfterTheUserFiresEveryMarkCrossedSinceTheLastScriptedTick)
{
    EffectPreviewModel model(100.0);
    // Script time is wall time minus the start given to the constructor: 101 − 100 = 1.0.
    model.tick(box, 101.0); // script time 1.0
    ASSERT_NEAR(model.lastScriptTime, 1.0, eps);
    const size_t clicksBefore = model.clicks.size();
    // The user drives for a while; the script resumes at script time 0.5 of
    // the next cycle (100 + 6.6 + 0.5).
    model.userMove({0.5, 0.5}, 102.0);
    model.tick(box, 103.0);
    EXPECT_NEAR(model.lastScriptTime, 1.0, eps) << "no scripted tick while the user drives";
    // crossed(1.0, 0.5) wraps, so every mark after 1.0 fires in this one tick.
    model.tick(box, 107.1);
    // 2.0 right press, 3.0 left press (the drag), 4.6 ends the trail; 0.8 not.
    ASSERT_EQ(model.clicks.size(), clicksBefore + 2);
    EXPECT_TRUE(model.clicks[clicksBefore].right);
    EXPECT_FALSE(model.clicks[clicksBefore + 1].right);
    // The drag press started a trail, and trailEnd ends it in the same tick.
    EXPECT_EQ(model.activeTrail, nullptr);
    EXPECT_NEAR(model.lastScriptTime, 0.5, 1e-6);
}

TEST(EffectPreviewModel, UserDrivesForTwoAndAHalfSecondsOrUntilShortlyAfterLeaving)
{
    EffectPreviewModel model(0);
    model.userPress({0.5, 0.5}, false, box, 10);
    // A press hands the pointer to the user for 2.5 s, and scriptDrives turns true exactly at
    // userUntil.
    EXPECT_DOUBLE_EQ(model.userUntil, 12.5);
    EXPECT_FALSE(model.scriptDrives(12.4));
    EXPECT_TRUE(model.scriptDrives(12.5));
    model.pointerLeft(11);
    // Leaving cuts the user's time to 0.6 s after the leave. A later leave would give 12.1, but
    // userUntil only ever moves earlier.
    EXPECT_DOUBLE_EQ(model.userUntil, 11.6);
    model.pointerLeft(11.5); // never later than before
    EXPECT_DOUBLE_EQ(model.userUntil, 11.6);
}

TEST(EffectPreviewModel, PressRulesFollowTheStyle)
{
    struct Case {
        const char *name;
        bool enabled;
        ClickEffect left;
        bool trail;
        size_t clicks;
        size_t trails;
    };
    const Case cases[] = {
        {"ripple with trails", true, ClickEffect::ripple, true, 1, 1},
        {"none still starts a trail", true, ClickEffect::none, true, 0, 1},
        {"trails off: click only", true, ClickEffect::circle, false, 1, 0},
        {"effects off: nothing", false, ClickEffect::ripple, true, 0, 0},
    };
    for (const Case &c : cases) {
        // A fresh model per case, so one case's clicks and trails never carry into the next.
        EffectPreviewModel model(0);
        model.style.enabled = c.enabled;
        model.style.left = c.left;
        model.style.trail = c.trail;
        model.userPress({0.25, 0.5}, false, box, 1);
        EXPECT_EQ(model.clicks.size(), c.clicks) << c.name;
        EXPECT_EQ(model.trails.size(), c.trails) << c.name;
        if (!model.clicks.empty()) {
            // 0.25 × 600 = 150 and 0.5 × 236 = 118.
            EXPECT_DOUBLE_EQ(model.clicks[0].point.x(), 150) << c.name;
            EXPECT_DOUBLE_EQ(model.clicks[0].point.y(), 118) << c.name;
        }
    }
}

TEST(EffectPreviewModel, DragSamplesFollowThePointerOutsideTheBox)
{
    EffectPreviewModel model(0);
    model.userPress({0.5, 0.5}, false, box, 1);
    model.userMove({1.2, -0.1}, 1.1);
    model.tick(box, 1.1);
    ASSERT_NE(model.activeTrail, nullptr);
    // After the move and a tick the trail holds two samples. The second is at 720,−23.6, not
    // clamped to the box.
    ASSERT_EQ(model.activeTrail->samples.size(), 2u);
    EXPECT_DOUBLE_EQ(model.activeTrail->samples[1].point.x(), 720);
    EXPECT_NEAR(model.activeTrail->samples[1].point.y(), -23.6, 1e-9);
    // Releasing ends the active trail and marks it done.
    model.userRelease({1.2, -0.1}, 1.2);
    EXPECT_EQ(model.activeTrail, nullptr);
    EXPECT_TRUE(model.trails[0]->done);
}

TEST(EffectPreviewModel, AgeingDropsExpiredClicksSamplesAndFinishedTrails)
{
    EffectPreviewModel model(0);
    // The click and first sample are at time 0 and the second sample at 0.5; each is judged
    // against this 1 s duration.
    model.style.duration = 1.0;
    model.userPress({0.1, 0.1}, false, box, 0);
    model.tick(box, 0.5);
    model.userRelease({0.2, 0.1}, 0.5);
    model.age(0.999);
    EXPECT_EQ(model.clicks.size(), 1u);
    EXPECT_EQ(model.trails.size(), 1u);
    model.age(1.0); // a click whose age is exactly the duration is gone
    EXPECT_TRUE(model.clicks.empty());
    ASSERT_EQ(model.trails.size(), 1u) << "sample 0 is exactly 1.0 old, not older";
    model.age(1.01); // fewer than two young samples left: the finished trail goes
    EXPECT_TRUE(model.trails.empty());
}

// With retainTrail set, the finished trail outlives ageing at time 50 with both samples. The next
// press removes it and starts a new trail.
TEST(EffectPreviewModel, KeptTrailsWaitForTheNextPress)
{
    EffectPreviewModel model(0);
    model.style.retainTrail = true;
    model.userPress({0.1, 0.1}, false, box, 0);
    model.tick(box, 0.2);
    model.userRelease({0.3, 0.1}, 0.2);
    model.age(50);
    ASSERT_EQ(model.trails.size(), 1u);
    EXPECT_EQ(model.trails[0]->samples.size(), 2u);
    model.userPress({0.5, 0.5}, false, box, 51);
    ASSERT_EQ(model.trails.size(), 1u) << "the finished trail went, the new one stays";
    EXPECT_FALSE(model.trails[0]->done);
}

TEST(EffectPreviewModel, TrailsOffClearsEveryTrailAndEffectsOffAgesNothing)
{
    EffectPreviewModel model(0);
    model.userPress({0.1, 0.1}, false, box, 0);
    model.style.enabled = false;
    // With effects off, age(10) removes nothing, not even the 10 s old click.
    model.age(10);
    EXPECT_EQ(model.clicks.size(), 1u);
    EXPECT_EQ(model.trails.size(), 1u);
    model.style.enabled = true;
    model.style.trail = false;
    // With trails off, ageing removes every trail and the active one. The click, only 0.1 s old,
    // stays.
    model.age(0.1);
    EXPECT_TRUE(model.trails.empty());
    EXPECT_EQ(model.activeTrail, nullptr);
    EXPECT_EQ(model.clicks.size(), 1u);
}

TEST(PreviewDrawing, DefaultRippleInThePagesBox)
{
    // The scale is the box height over 260, here about 0.9077, and at most 1, as a 300 high box
    // gives.
    const double s = PreviewDrawing::scale(236);
    EXPECT_NEAR(s, 236.0 / 260.0, eps);
    EXPECT_DOUBLE_EQ(PreviewDrawing::scale(300), 1.0);
    const double S = 110 * s;
    EXPECT_NEAR(PreviewDrawing::discDiameter(ClickEffect::ripple, S, s), 0.3 * 110 * s, eps);
    // 0.3 × 110 × 0.9077 ≈ 29.95 px.
    EXPECT_NEAR(PreviewDrawing::discDiameter(ClickEffect::ripple, S, s), 29.95, 0.01);
    EXPECT_NEAR(PreviewDrawing::discDiameter(ClickEffect::circle, S, s), 0.48 * 110 * s, eps);
    // Small sizes fall back to the minimum diameter.
    EXPECT_NEAR(PreviewDrawing::discDiameter(ClickEffect::labeledCircle, 50 * s, s), 32 * s, eps);
    // At its full duration, ring 0 has scale 1, radius 51·s and alpha 0. Just past the duration it
    // is no longer visible.
    const auto end = PreviewDrawing::ring(0, 0.9, 0.9, S, s);
    ASSERT_TRUE(end.visible);
    EXPECT_NEAR(end.scale, 1.0, eps);
    EXPECT_NEAR(end.radius, 51 * s, eps);
    EXPECT_NEAR(end.radius, 46.3, 0.05);
    EXPECT_NEAR(end.alpha, 0.0, eps);
    EXPECT_FALSE(PreviewDrawing::ring(0, 0.91, 0.9, S, s).visible);
}

TEST(PreviewDrawing, FadeAndRingTiming)
{
    // The fade stays at 1 until 0.65 of the duration, then falls linearly over the remaining 0.35.
    // With D = 2, 0.35 into that 0.7 s fall gives 0.5, and at 5 s it is 0.
    EXPECT_DOUBLE_EQ(PreviewDrawing::fade(0.65 * 2, 2), 1.0 - 0.0);
    EXPECT_NEAR(PreviewDrawing::fade(0.65 * 2 + 0.35, 2), 0.5, eps);
    EXPECT_DOUBLE_EQ(PreviewDrawing::fade(5, 2), 0.0);
    // Ring 1 starts min(0.2 D, 0.08) after the click.
    EXPECT_FALSE(PreviewDrawing::ring(1, 0.059, 0.3, 100, 1).visible);
    EXPECT_TRUE(PreviewDrawing::ring(1, 0.061, 0.3, 100, 1).visible);
    EXPECT_FALSE(PreviewDrawing::ring(1, 0.079, 4, 100, 1).visible);
    EXPECT_TRUE(PreviewDrawing::ring(1, 0.081, 4, 100, 1).visible);
    // Ring 1 grows from 0.18 to 0.75; alpha rises to 1 at p = 0.08, sinks to
    // 0.85 at p = m.
    const double D = 1.0, offset = 0.08, length = D - offset;
    const auto top = PreviewDrawing::ring(1, offset + 0.08 * length, D, 100, 1);
    EXPECT_NEAR(top.alpha, 1.0, 1e-9);
    const double m = (0.65 * D - offset) / length;
    const auto knee = PreviewDrawing::ring(1, offset + m * length, D, 100, 1);
    EXPECT_NEAR(knee.alpha, 0.85, 1e-9);
    EXPECT_NEAR(PreviewDrawing::ring(1, D, D, 100, 1).scale, 0.75, 1e-9);
    EXPECT_NEAR(PreviewDrawing::ring(0, 0, D, 100, 1).scale, 0.18, 1e-9);
    EXPECT_NEAR(PreviewDrawing::ring(0, 0, D, 100, 1).alpha, 0.0, 1e-9);
    const auto half = PreviewDrawing::ring(0, 0.5, D, 100, 1);
    // Halfway through, ring 0's scale is 0.18 + 0.82 × 0.875, and its line width is five times its
    // scale.
    EXPECT_NEAR(half.scale, 0.18 + 0.82 * (1 - 0.125), 1e-9);
    EXPECT_NEAR(half.lineWidth, 5 * half.scale, 1e-9);
}

TEST(PreviewDrawing, ArrowOutlineIsScaledByOnePointOneFive)
{
    // Each point is the base outline times 1.15; for example, a[1].y 25.3 is 22 × 1.15.
    const auto &a = PreviewDrawing::arrowOutline();
    EXPECT_EQ(a[0], QPointF(0, 0));
    EXPECT_NEAR(a[1].y(), 25.3, 1e-9);
    EXPECT_NEAR(a[3].x(), 10.925, 1e-9);
    EXPECT_NEAR(a[3].y(), 29.9, 1e-9);
    EXPECT_NEAR(a[6].x(), 18.4, 1e-9);
    EXPECT_NEAR(a[6].y(), 18.17, 1e-9);
}

} // namespace
