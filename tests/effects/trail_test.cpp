// Drag trails of an overlay panel: trimming, fading, thinning and their
// timer, driven by a hand-moved media clock.
#include "TestClock.h"
#include "effects/RipplePanel.h"

#include <gtest/gtest.h>

using namespace veltrim;
using Sample = RipplePanel::Sample;

namespace {

// The trail colour; no test checks it.
const QColor blue(0, 122, 255);

// The panel has no screen and is returned by value, so RipplePanel must be movable.
RipplePanel headlessPanel(QRectF frame = {0, 0, 800, 600})
{
    return RipplePanel(PanelScreen{frame, 1, nullptr}, false);
}

} // namespace

TEST(TrailRules, TrimmingDropsAndMovesTheOldestSamples)
{
    struct Case {
        const char *name;
        std::vector<Sample> samples;
        double cutoff;
        std::vector<Sample> expected;
    };
    // Samples at or after the cutoff stay; the newest sample older than it is moved along the
    // segment to the next sample, to the cutoff time. In 'equal timestamps' the cutoff 2 falls
    // between times 1 and 3, so (10,0) moves half-way to (15,0) and its twin at time 1 is dropped.
    const std::vector<Case> cases = {
        {"nothing older than the cutoff", {{{0, 0}, 5}, {{10, 0}, 6}}, 4, {{{0, 0}, 5}, {{10, 0}, 6}}},
        {"first moved part of the way", {{{0, 0}, 0}, {{10, 0}, 1}}, 0.25, {{{2.5, 0}, 0.25}, {{10, 0}, 1}}},
        {"second at the cutoff drops the first",
         {{{0, 0}, 0}, {{10, 0}, 1}, {{20, 0}, 3}},
         1,
         {{{10, 0}, 1}, {{20, 0}, 3}}},
        {"everything old shrinks to the newest", {{{0, 0}, 0}, {{10, 0}, 1}, {{20, 0}, 2}}, 9, {{{20, 0}, 2}}},
        {"single sample stays", {{{3, 4}, 0}}, 9, {{{3, 4}, 0}}},
        // Two samples taken at the same moment: no division by zero.
        {"equal timestamps", {{{0, 0}, 1}, {{10, 0}, 1}, {{20, 0}, 3}}, 2, {{{15, 0}, 2}, {{20, 0}, 3}}},
        {"equal timestamps at the cutoff", {{{0, 0}, 2}, {{10, 0}, 2}, {{20, 0}, 3}}, 2, {{{10, 0}, 2}, {{20, 0}, 3}}},
    };
    for (const Case &c : cases) {
        std::vector<Sample> samples = c.samples;
        RipplePanel::trimSamples(samples, c.cutoff);
        // An ASSERT inside the loop stops the test at the first case of the wrong size.
        ASSERT_EQ(samples.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            EXPECT_NEAR(samples[i].point.x(), c.expected[i].point.x(), 1e-9) << c.name;
            EXPECT_NEAR(samples[i].point.y(), c.expected[i].point.y(), 1e-9) << c.name;
            EXPECT_NEAR(samples[i].time, c.expected[i].time, 1e-9) << c.name;
            EXPECT_TRUE(std::isfinite(samples[i].point.x())) << c.name;
        }
    }
}

TEST(TrailRules, FadingHoldsThenFallsToZeroAtTheLifetime)
{
    struct Case {
        double age;
        double opacity;
    };
    // Held at 0.85 until 0.35 of the lifetime, then linear to 0 at the lifetime: 0.675 is
    // half-way, giving 0.425. Negative ages stay held.
    const Case cases[] = {{0, 0.85}, {0.35, 0.85}, {0.675, 0.425}, {1, 0}, {2, 0}, {-1, 0.85}};
    for (const Case &c : cases)
        EXPECT_NEAR(RipplePanel::fadedOpacity(c.age, 1.0), c.opacity, 1e-12) << "age " << c.age;
    // With lifetime 0.9 the hold lasts until 0.315, the age tried here.
    EXPECT_NEAR(RipplePanel::fadedOpacity(0.9 * 0.35, 0.9), 0.85, 1e-12);
}

// 8192 samples are left alone; one more keeps the even positions 0 to 8192 (4097) and appends the
// newest again, 4098.
TEST(TrailRules, ThinningHalvesPast8192AndKeepsTheNewest)
{
    std::vector<Sample> samples;
    for (int i = 0; i < 8192; ++i)
        samples.push_back({{double(i), 0}, double(i)});
    RipplePanel::thinSamples(samples);
    EXPECT_EQ(samples.size(), 8192u);

    samples.push_back({{8192, 0}, 8192});
    RipplePanel::thinSamples(samples);
    ASSERT_EQ(samples.size(), 4097u + 1u);
    EXPECT_EQ(samples[0].time, 0);
    EXPECT_EQ(samples[1].time, 2);
    EXPECT_EQ(samples[4095].time, 8190);
    // 8192 is at an even position and is also the newest: it stays, and is
    // appended once more as the newest sample.
    EXPECT_EQ(samples[4096].time, 8192);
    EXPECT_EQ(samples.back().time, 8192);
}

TEST(Trails, PersistentDragIsThinnedAndGrowsAgain)
{
    test::ManualClock clock(0);
    RipplePanel panel = headlessPanel();
    panel.beginTrail({0, 0}, blue, 4, 0.9, true, 0);
    // With the press, 8193 samples pass the 8192 limit once and are thinned to about half; points
    // wrap every 700 px.
    for (int i = 1; i <= 8192; ++i) {
        clock.advance(0.001);
        panel.extendTrail({double(i % 700), double(i / 700)}, 0);
    }
    const auto &trail = panel.activeTrails().at(0);
    EXPECT_LE(trail->samples.size(), 4100u);
    EXPECT_GE(trail->samples.size(), 4096u);
    const std::size_t thinned = trail->samples.size();
    // After thinning, one step adds exactly one sample.
    panel.extendTrail({5, 5}, 0);
    EXPECT_EQ(trail->samples.size(), thinned + 1);
    EXPECT_EQ(trail->samples.back().point, QPointF(5, 5));
    // Persistent trails start no timer and stay at full opacity.
    EXPECT_FALSE(panel.trailTimerActive());
    // A persistent trail keeps the held opacity, 0.85.
    EXPECT_DOUBLE_EQ(trail->layer->opacity(), 0.85);
}

TEST(Trails, PressAndReleaseWithoutMovingLeavesNothing)
{
    test::ManualClock clock;
    RipplePanel panel = headlessPanel();
    panel.beginTrail({10, 10}, blue, 4, 0.9, false, 0);
    EXPECT_EQ(panel.trails().size(), 1u);
    EXPECT_EQ(panel.trails()[0]->layer->superlayer(), nullptr) << "a press alone draws no trail";
    panel.endTrail(0);
    EXPECT_TRUE(panel.trails().empty());
    EXPECT_TRUE(panel.activeTrails().empty());
}

TEST(Trails, FadingTrailExpiresAndItsTimerStops)
{
    test::ManualClock clock(100);
    // The frame's origin is (200,100), so (260,110) becomes (60,10).
    RipplePanel panel(PanelScreen{{200, 100, 800, 600}, 1, nullptr}, false);
    panel.beginTrail({210, 110}, blue, 6, 1.0, false, 0);
    clock.advance(0.05);
    panel.extendTrail({260, 110}, 0);
    const auto trail = panel.trails().at(0);
    // The first move attaches the layer and, for a fading trail, starts the timer.
    EXPECT_EQ(trail->layer->superlayer(), panel.contentLayer().get());
    EXPECT_TRUE(panel.trailTimerActive());
    // Samples are in the panel's own coordinates.
    EXPECT_EQ(trail->samples.back().point, QPointF(60, 10));
    EXPECT_EQ(trail->layer->lineWidth(), 6);
    EXPECT_EQ(trail->layer->lineCap(), LineCap::Round);

    panel.endTrail(0);
    EXPECT_EQ(panel.trails().size(), 1u) << "a drawn trail fades after the release";

    clock.advance(0.5);
    panel.renderTrails();
    // Age 0.5 s from 100.05, the time of both the last sample and the release: 0.85 × (1 − 0.5) /
    // 0.65.
    EXPECT_NEAR(trail->layer->opacity(), 0.85 * (0.5 / 0.65), 1e-9);
    // The cutoff 99.55 is older than both samples, so nothing is trimmed.
    EXPECT_EQ(trail->samples.size(), 2u);

    // Older than the lifetime: trimmed to its last point, then dropped.
    clock.advance(0.6);
    // At 101.15 the cutoff 100.15 is newer than every sample.
    panel.renderTrails();
    EXPECT_TRUE(panel.trails().empty());
    EXPECT_EQ(trail->layer->superlayer(), nullptr);
    EXPECT_FALSE(panel.trailTimerActive());

    // The next fading drag starts the timer again.
    panel.beginTrail({210, 110}, blue, 6, 1.0, false, 1);
    clock.advance(0.02);
    panel.extendTrail({230, 130}, 1);
    EXPECT_TRUE(panel.trailTimerActive());
}

// Lifetime 0.5 s, then held still for 2 s while the button is down.
TEST(Trails, HeldStillLongerThanTheLifetimeShrinksToTheLastPoint)
{
    test::ManualClock clock(0);
    RipplePanel panel = headlessPanel();
    panel.beginTrail({0, 0}, blue, 4, 0.5, false, 0);
    clock.advance(0.1);
    panel.extendTrail({10, 0}, 0);
    clock.advance(0.1);
    panel.extendTrail({20, 0}, 0);
    clock.advance(2);
    panel.renderTrails();
    const auto &trail = panel.activeTrails().at(0);
    ASSERT_EQ(trail->samples.size(), 1u);
    EXPECT_EQ(trail->samples[0].point, QPointF(20, 0));
    EXPECT_EQ(panel.trails().size(), 1u) << "an active trail is not expired";
    // The timer stops even though the active trail is kept.
    EXPECT_FALSE(panel.trailTimerActive());
    panel.endTrail(0);
    EXPECT_TRUE(panel.trails().empty());
}

TEST(Trails, NextPressRemovesKeptTrailsAndReplacesTheButtonsTrail)
{
    test::ManualClock clock(0);
    RipplePanel panel = headlessPanel();
    // A persistent trail survives its release until the next press.
    panel.beginTrail({0, 0}, blue, 4, 0.9, true, 0);
    panel.extendTrail({30, 0}, 0);
    panel.endTrail(0);
    ASSERT_EQ(panel.trails().size(), 1u);
    const auto kept = panel.trails()[0];

    // Another press, with the other button: the kept trail goes.
    panel.beginTrail({0, 50}, blue, 4, 0.9, false, 1);
    EXPECT_EQ(kept->layer->superlayer(), nullptr);
    ASSERT_EQ(panel.trails().size(), 1u);
    panel.extendTrail({30, 50}, 1);

    // Both buttons at once draw two trails; a new press of button 1 replaces
    // its active trail, and the replaced one stays to fade.
    panel.beginTrail({0, 80}, blue, 4, 0.9, false, 0);
    panel.extendTrail({30, 80}, 0);
    // activeTrails is indexed by button: button 1's trail.
    const auto first = panel.activeTrails().at(1);
    panel.beginTrail({0, 90}, blue, 4, 0.9, false, 1);
    EXPECT_NE(panel.activeTrails().at(1), first);
    // Button 1's first trail, button 0's trail and button 1's new trail.
    EXPECT_EQ(panel.trails().size(), 3u);
    EXPECT_NE(std::find(panel.trails().begin(), panel.trails().end(), first), panel.trails().end());
}

TEST(Trails, ClearTrailsRemovesEverythingAndStopsTheTimer)
{
    test::ManualClock clock(0);
    RipplePanel panel = headlessPanel();
    panel.beginTrail({0, 0}, blue, 4, 0.9, false, 0);
    panel.extendTrail({30, 0}, 0);
    ASSERT_TRUE(panel.trailTimerActive());
    panel.clearTrails();
    EXPECT_FALSE(panel.trailTimerActive());
    EXPECT_TRUE(panel.trails().empty());
    EXPECT_TRUE(panel.activeTrails().empty());
    EXPECT_TRUE(panel.contentLayer()->sublayers().empty());
    // A drag step after the clear has no trail to extend.
    panel.extendTrail({60, 0}, 0);
    EXPECT_TRUE(panel.contentLayer()->sublayers().empty());
}
