#include "platform/capture/FramePacer.h"

#include <gtest/gtest.h>

#include <vector>

using veltrim::capture::FramePacer;

namespace {

TEST(FramePacer, TicksFallOnTheGridAndPassedTicksAreSkipped)
{
    struct Step {
        double elapsed; // when the current tick's frame was done
        qint64 tick;
        qint64 skipped;
        int waitMs;
    };
    struct Row {
        const char *name;
        int fps;
        std::vector<Step> steps;
    };
    const std::vector<Row> rows{
        {"on time at 30", 30, {{0.002, 1, 0, 31}, {0.035, 2, 0, 32}, {0.0677, 3, 0, 32}}},
        {"late timers do not move the grid", 60, {{0.001, 1, 0, 16}, {0.020, 2, 0, 13}, {0.0340, 3, 0, 16}}},
        {"a slow frame skips what passed", 30, {{0.001, 1, 0, 32}, {0.100, 4, 2, 33}, {0.134, 5, 0, 33}}},
        {"the first frame took three ticks", 30, {{0.1001, 4, 3, 33}}},
        {"any rate below one is one a second", 0, {{0.5, 1, 0, 500}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FramePacer pacer(row.fps);
        for (const Step &step : row.steps) {
            SCOPED_TRACE(step.elapsed);
            const FramePacer::Next next = pacer.advance(step.elapsed);
            EXPECT_EQ(next.tick, step.tick);
            EXPECT_EQ(next.skipped, step.skipped);
            EXPECT_EQ(next.waitMs, step.waitMs);
            EXPECT_EQ(pacer.tick(), step.tick);
        }
    }
}

} // namespace
