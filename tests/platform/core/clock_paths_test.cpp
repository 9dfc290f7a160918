// The clocks and the program's folders.
#include "platform/core/Clock.h"
#include "platform/core/Paths.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <time.h>

using namespace veltrim;

TEST(Clock, BothClocksCountMonotonicSeconds)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const double monotonic = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    EXPECT_NEAR(Clock::mediaTime(), monotonic, 0.5);
    EXPECT_NEAR(Clock::systemUptime(), monotonic, 0.5);
    const double a = Clock::mediaTime();
    const double b = Clock::mediaTime();
    EXPECT_LE(a, b);
}

TEST(Clock, TestsCanReplaceAndRestoreTheSource)
{
    Clock::setSourceForTesting([] { return 42.5; });
    EXPECT_EQ(Clock::mediaTime(), 42.5);
    EXPECT_EQ(Clock::systemUptime(), 42.5);
    Clock::setSourceForTesting({});
    EXPECT_GT(Clock::mediaTime(), 0.0);
    EXPECT_NE(Clock::mediaTime(), 42.5);
}

TEST(Paths, FoldersAreNamedVeltrimInTheXdgLocationsAndExist)
{
    const QDir scratch(test::scratchDir());
    const struct {
        QString path;
        const char *variable;
    } cases[] = {
        {Paths::configDir(), "XDG_CONFIG_HOME"},
        {Paths::dataDir(), "XDG_DATA_HOME"},
        {Paths::cacheDir(), "XDG_CACHE_HOME"},
        {Paths::runtimeDir(), "XDG_RUNTIME_DIR"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QDir::cleanPath(c.path),
                  QDir::cleanPath(qEnvironmentVariable(c.variable) + QStringLiteral("/Veltrim")))
            << c.variable;
        EXPECT_TRUE(QFileInfo(c.path).isDir()) << c.variable;
    }
}
