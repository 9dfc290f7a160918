#include "platform/capture/FramePacer.h"

#include <gtest/gtest.h>

#include <vector>

using veltrim::capture::FramePacer;

namespace {

TEST(FramePacer, FramesStandForTheirNearestTickAndPassedTicksAreSkipped)
{
    struct Step {
        double takenAt; // seconds after the start
        qint64 tick;
        qint64 skipped;
        double doneAt; // when the frame was done
        int waitMs;
    };
    struct Row {
        const char *name;
        int fps;
        std::vector<Step> steps;
    };
    const std::vector<Row> rows{
        {"on time at 30", 30, {{0.0, 0, 0, 0.002, 32}, {0.0334, 1, 0, 0.035, 32}, {0.0667, 2, 0, 0.0677, 33}}},
        {"late timers do not move the grid", 60, {{0.001, 0, 0, 0.002, 15}, {0.020, 1, 0, 0.021, 13}}},
        // Woken less than half a frame late: still its own tick.
        {"a little late", 30, {{0.0, 0, 0, 0.001, 33}, {0.049, 1, 0, 0.050, 17}, {0.0667, 2, 0, 0.07, 30}}},
        // More than half a frame late: the next tick, the one passed over
        // is skipped.
        {"much later", 30, {{0.0, 0, 0, 0.001, 33}, {0.052, 2, 1, 0.053, 47}, {0.1, 3, 0, 0.101, 33}}},
        // A frame that took longer than a tick: the next is taken at once,
        // for the tick nearest to then.
        {"a slow frame", 30, {{0.0, 0, 0, 0.120, 0}, {0.120, 4, 3, 0.121, 46}}},
        {"any rate below one is one a second", 0, {{0.0, 0, 0, 0.5, 500}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FramePacer pacer(row.fps);
        for (const Step &step : row.steps) {
            SCOPED_TRACE(step.takenAt);
            const FramePacer::Take take = pacer.take(step.takenAt);
            EXPECT_EQ(take.tick, step.tick);
            EXPECT_EQ(take.skipped, step.skipped);
            EXPECT_EQ(pacer.tick(), step.tick);
            EXPECT_EQ(pacer.waitMs(step.doneAt), step.waitMs);
        }
    }
}

} // namespace
