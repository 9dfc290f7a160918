// Dating the sound of a capture stream by the sound server's timing reports.
#include "recording/SoundCaptureClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace veltrim;

namespace {

constexpr double bytesPerSecond = 48000 * 8;
constexpr double tolerance = 0.1;

int64_t bytes(double seconds)
{
    return std::llround(seconds * bytesPerSecond);
}

} // namespace

TEST(SoundCaptureClock, DatesBlocksByTheReportsAndTakesOneThatMovesThemOnlyOnceALaterOneAgrees)
{
    // A step gives the clock a report (current at `at`, the source `latency`
    // behind, `seconds` of sound written by then) or a block of 20 ms that
    // ends `seconds` into the stream and arrives at `at`, which must be
    // dated `expected`.
    struct Step {
        enum { report, block } kind;
        double at;
        double seconds;
        double latency = 0;
        double expected = 0;
    };
    // Every case begins with a first block arriving at 100.0 and a report
    // right after it that puts byte 0 at 98.98 (2 s of sound written, the
    // source 20 ms behind, at 101.0).
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const std::vector<Step> start{{Step::block, 100.0, 1.0, 0, 100.0}, {Step::report, 101.0, 2.0, 0.02}};
    for (const Case &c : {
             Case{"blocks are dated by the report, late ones too, never after they arrive",
                  {{Step::block, 101.05, 2.02, 0, 101.0},
                   {Step::block, 103.5, 2.04, 0, 101.02},
                   {Step::block, 100.99, 2.06, 0, 100.99}}},
             Case{"a report that moves the dates by less than the tolerance is followed",
                  {{Step::report, 102.0, 3.0, 0.07}, {Step::block, 102.1, 3.02, 0, 101.95}}},
             // The server stalled; the source caught up at once, and a
             // report came with its latency after part of that and the
             // count of bytes written before it: 0.4 s too late. The fresh
             // report agrees with the dates as they were.
             Case{"a report taken while the source catches up moves nothing",
                  {{Step::report, 104.0, 4.4, 0.22},
                   {Step::block, 104.01, 4.42, 0, 103.4},
                   {Step::report, 104.05, 5.05, 0.02},
                   {Step::block, 104.06, 5.07, 0, 104.05},
                   {Step::report, 105.0, 6.0, 0.02},
                   {Step::block, 105.01, 6.02, 0, 105.0}}},
             // The source skipped 0.4 s of sound: a report a tolerance later
             // agrees, one sooner is not enough.
             Case{"a source that skipped is followed once a later report agrees",
                  {{Step::report, 104.0, 4.6, 0.02},
                   {Step::block, 104.01, 4.62, 0, 103.6},
                   {Step::report, 104.05, 4.65, 0.02},
                   {Step::block, 104.06, 4.64, 0, 103.62},
                   {Step::report, 104.2, 4.8, 0.02},
                   {Step::block, 104.21, 4.82, 0, 104.2}}},
             Case{"reports that disagree with each other move nothing",
                  {{Step::report, 104.0, 4.6, 0.02},
                   {Step::report, 104.3, 4.4, 0.02},
                   {Step::block, 104.31, 4.42, 0, 103.4}}},
         }) {
        SCOPED_TRACE(c.name);
        SoundCaptureClock clock(bytesPerSecond, tolerance);
        std::vector<Step> steps = start;
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        for (const Step &step : steps) {
            if (step.kind == Step::report) {
                clock.report({step.at, step.latency, bytes(step.seconds)});
                continue;
            }
            const int64_t length = bytes(0.02);
            EXPECT_NEAR(clock.capturedUntil(bytes(step.seconds) - length, length, step.at), step.expected, 1e-6)
                << "block ending " << step.seconds << " s into the stream";
        }
    }
}

TEST(SoundCaptureClock, CountsBlocksAsArrivedUntilAReportAfterTheFirstSoundAndAsksForOne)
{
    SoundCaptureClock clock(bytesPerSecond, tolerance);
    // A report from before the stream's first sound: left out.
    clock.report({99.0, 0.5, bytes(0.1)});
    EXPECT_DOUBLE_EQ(clock.capturedUntil(0, bytes(0.02), 100.0), 100.0);
    EXPECT_TRUE(clock.takeReportWanted()) << "a fresh report is asked for at the first sound";
    EXPECT_FALSE(clock.takeReportWanted());
    EXPECT_DOUBLE_EQ(clock.capturedUntil(bytes(0.02), bytes(0.02), 100.03), 100.03);
    clock.report({100.04, 0.01, bytes(0.06)});
    EXPECT_NEAR(clock.capturedUntil(bytes(0.04), bytes(0.02), 100.05), 100.04 - 0.01, 1e-6);
    EXPECT_FALSE(clock.takeReportWanted());
    // A report that moves the dates asks for a fresh one.
    clock.report({101.0, 0.5, bytes(1.0)});
    EXPECT_TRUE(clock.takeReportWanted());
}
