// The microphone test's states and texts with a fake monitor, a set clock
// and a timer the test fires itself; and the level of sample blocks.
#include "common/AppLanguage.h"
#include "recording/MicrophoneTest.h"

#include <QCoreApplication>
#include <QPromise>
#include <QTest>
#include <gtest/gtest.h>

#include "WaitFor.h"

#include <cmath>
#include <vector>

using namespace veltrim;
using namespace veltrim::test;

namespace {

// Stands in for the real monitor. start only records its arguments, so the test decides when and
// how the start answer arrives, and stop hands back a future that stays pending until the test
// finishes release.
class FakeMonitor : public MicrophoneLevelSource
{
public:
    // The outer optional is empty until start is called. The inner one is empty when the default
    // microphone was asked for.
    std::optional<std::optional<QString>> startedWith;
    std::function<void(Result<void>)> done;
    std::optional<Reading> current;
    // Shared so the test can finish the release after MicrophoneTest has taken the future from
    // stop.
    std::shared_ptr<QPromise<void>> release = std::make_shared<QPromise<void>>();
    bool stopped = false;

    void start(const std::optional<QString> &deviceID, std::function<void(Result<void>)> answer) override
    {
        startedWith = deviceID;
        done = std::move(answer);
    }
    QFuture<void> stop() override
    {
        stopped = true;
        release->start();
        return release->future();
    }
    std::optional<Reading> reading() const override { return current; }
};

// Each new test gets a fresh FakeMonitor, kept in monitors in creation order. The clock reads now,
// and the timer is never run by Qt: the test calls tick itself.
struct Harness {
    std::vector<std::shared_ptr<FakeMonitor>> monitors;
    // Readings are stamped against this time. A stamp of 99.25 is 0.75 s old.
    double now = 100;
    int timers = 0;
    std::function<void()> tick;
    MicrophoneTest test{[this] {
                            monitors.push_back(std::make_shared<FakeMonitor>());
                            return monitors.back();
                        },
                        [this] { return now; },
                        [this](double seconds, std::function<void()> t) -> std::unique_ptr<MicrophoneTest::Timer> {
                            // The meter is expected to poll every tenth of a second.
                            EXPECT_DOUBLE_EQ(seconds, 0.1);
                            ++timers;
                            tick = std::move(t);
                            return std::make_unique<MicrophoneTest::Timer>();
                        }};
};

const QString waiting = AppLanguage::text("Waiting for microphone input…");
const QString speak = AppLanguage::text("Speak to check the input level.");

} // namespace

TEST(MicrophoneTest, MeterFollowsFreshReadingsOnly)
{
    Harness h;
    h.test.toggle(QStringLiteral("alsa_input.usb"), true);
    ASSERT_EQ(h.monitors.size(), 1u);
    FakeMonitor &monitor = *h.monitors[0];
    EXPECT_EQ(monitor.startedWith, std::optional<std::optional<QString>>(QStringLiteral("alsa_input.usb")));
    EXPECT_TRUE(h.test.running());
    EXPECT_EQ(h.test.buttonTitle(), AppLanguage::text("Stop microphone test"));
    EXPECT_TRUE(h.test.statusVisible());
    EXPECT_EQ(h.test.statusText(), waiting);
    // Timers stays 0 until the monitor's start answer comes back through done.
    EXPECT_EQ(h.timers, 0) << "the meter runs only once the monitor has started";
    monitor.done(Result<void>());
    ASSERT_EQ(h.timers, 1);

    struct Case {
        std::optional<MicrophoneLevelSource::Reading> reading;
        double level;
        const QString &status;
        const char *why;
    };
    // Levels are held to the range −60 to 0, so −75 shows as −60 and 3 shows as 0. A reading 0.74
    // s old still counts, but one 0.75 s old is stale and drops the meter to −60 with the waiting
    // text.
    const std::vector<Case> cases{
        {MicrophoneLevelSource::Reading{-20, 99.9}, -20, speak, "fresh"},
        {MicrophoneLevelSource::Reading{-75, 99.9}, -60, speak, "quiet but arriving"},
        {MicrophoneLevelSource::Reading{3, 99.9}, 0, speak, "above full scale"},
        {MicrophoneLevelSource::Reading{-20, 99.26}, -20, speak, "0.74 s old"},
        {MicrophoneLevelSource::Reading{-20, 99.25}, -60, waiting, "0.75 s old"},
        {std::nullopt, -60, waiting, "nothing yet"},
    };
    for (const Case &c : cases) {
        monitor.current = c.reading;
        h.tick();
        EXPECT_DOUBLE_EQ(h.test.level(), c.level) << c.why;
        EXPECT_EQ(h.test.statusText(), c.status) << c.why;
    }

    // A second press while running stops the test, so the device argument does not matter here.
    h.test.toggle(std::nullopt, true); // the button again: stops
    EXPECT_FALSE(h.test.running());
    EXPECT_TRUE(monitor.stopped);
    EXPECT_EQ(h.test.buttonTitle(), AppLanguage::text("Test microphone"));
    EXPECT_DOUBLE_EQ(h.test.level(), -60);
    EXPECT_FALSE(h.test.statusVisible());
}

TEST(MicrophoneTest, FailedStartShowsTheReasonAndEndsTheTest)
{
    Harness h;
    h.test.toggle(std::nullopt, true);
    // startedWith has a value, so start was called. Its inner value being empty means toggle's
    // nullopt was passed on as the default device.
    ASSERT_TRUE(h.monitors[0]->startedWith.has_value());
    EXPECT_FALSE(h.monitors[0]->startedWith->has_value()) << "the default microphone";
    const QString reason =
        AppLanguage::text("The selected microphone is unavailable. Check its connection and select it again.");
    // A failed start ends the test, stops the monitor and keeps the reason visible, with no meter
    // timer.
    h.monitors[0]->done(Error{QStringLiteral("VeltrimMicrophone"), 1, reason});
    EXPECT_FALSE(h.test.running());
    EXPECT_TRUE(h.monitors[0]->stopped);
    EXPECT_EQ(h.test.buttonTitle(), AppLanguage::text("Test microphone"));
    EXPECT_TRUE(h.test.statusVisible());
    EXPECT_EQ(h.test.statusText(), reason);
    EXPECT_EQ(h.timers, 0);
}

TEST(MicrophoneTest, NothingWhileTheRecorderIsBusy)
{
    Harness h;
    // With false, toggle does nothing at all: no monitor is made and no status is shown.
    h.test.toggle(std::nullopt, false);
    EXPECT_TRUE(h.monitors.empty());
    EXPECT_FALSE(h.test.running());
    EXPECT_FALSE(h.test.statusVisible());
}

// Press, press, press: the third test opens the microphone only once the
// first monitor has let it go; a start answer after a stop changes nothing.
TEST(MicrophoneTest, NextTestWaitsForThePreviousMonitorsRelease)
{
    Harness h;
    h.test.toggle(std::nullopt, true);
    h.test.toggle(std::nullopt, true);
    ASSERT_TRUE(h.monitors[0]->stopped);
    // Stays pending because monitor 0's release promise was started but not finished.
    QFuture<void> release = h.test.stopTask();
    EXPECT_FALSE(release.isFinished());

    // The first monitor's late answer: no meter for a stopped test.
    h.monitors[0]->done(Result<void>());
    EXPECT_EQ(h.timers, 0);

    // A new monitor is made at once, but its start has to wait for monitor 0's release.
    h.test.toggle(std::nullopt, true);
    ASSERT_EQ(h.monitors.size(), 2u);
    EXPECT_EQ(h.test.statusText(), waiting);
    // Queued events get their chance to run, so monitor 1 staying unstarted is not just the loop
    // having been idle.
    QCoreApplication::processEvents();
    EXPECT_FALSE(h.monitors[1]->startedWith) << "started before the microphone was released";

    h.monitors[0]->release->finish();
    // Once the release finishes, monitor 1 should start within 2 seconds.
    ASSERT_TRUE(waitFor([&] { return h.monitors[1]->startedWith.has_value(); }, 2000));
    h.monitors[1]->done(Result<void>());
    EXPECT_EQ(h.timers, 1);

    // Stopped while waiting for the release: the new monitor never starts.
    h.test.toggle(std::nullopt, true);
    // Stops monitor 1 and then makes monitor 2, which waits on monitor 1's release.
    h.test.toggle(std::nullopt, true);
    ASSERT_EQ(h.monitors.size(), 3u);
    // Stopping before that release finishes must keep monitor 2 from ever being started.
    h.test.stop();
    h.monitors[1]->release->finish();
    // Gives any continuation of the release 20 ms to run before the check.
    QTest::qWait(20);
    EXPECT_FALSE(h.monitors[2]->startedWith);
    EXPECT_FALSE(h.test.running());
}

TEST(MicrophoneLevel, LoudestFiniteChannelInDecibels)
{
    // 4800 frames at 48 kHz is 0.1 s, which holds exactly 44 cycles of 440 Hz. That keeps the
    // sine's RMS at 0.5/√2.
    const int frames = 4800;
    std::vector<float> stereo(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        stereo[size_t(i) * 2] = float(0.5 * std::sin(2 * M_PI * 440 * i / 48000.0));
        stereo[size_t(i) * 2 + 1] = 0.01f;
    }
    // A sine of amplitude 0.5: RMS 0.5/√2, −9.03 dBFS; the louder channel wins.
    EXPECT_NEAR(*MicrophoneLevelMonitor::loudestChannel(stereo.data(), frames, 2),
                20 * std::log10(0.5 / std::sqrt(2.0)), 0.01);

    // A constant 1.0 has RMS 1, which is 0 dBFS.
    std::vector<float> square(size_t(frames), 1.0f);
    EXPECT_NEAR(*MicrophoneLevelMonitor::loudestChannel(square.data(), frames, 1), 0.0, 1e-9);

    // A channel of broken samples is left out; silence has no level at all.
    std::vector<float> broken(size_t(frames) * 2, 0.1f);
    for (int i = 0; i < frames; ++i)
        broken[size_t(i) * 2 + 1] = std::nanf("");
    // The left channel at 0.1 gives 20·log10(0.1) = −20 dB. The NaN channel does not take part.
    EXPECT_NEAR(*MicrophoneLevelMonitor::loudestChannel(broken.data(), frames, 2), -20.0, 1e-6);
    std::vector<float> silence(size_t(frames) * 2, 0.0f);
    // RMS 0 would be minus infinity in decibels, so no level is given instead.
    EXPECT_FALSE(MicrophoneLevelMonitor::loudestChannel(silence.data(), frames, 2));
    // Zero frames give no level.
    EXPECT_FALSE(MicrophoneLevelMonitor::loudestChannel(nullptr, 0, 2));
}

TEST(MicrophoneLevel, ReaderFailuresBecomeTheTestsTexts)
{
    struct Case {
        int code;
        const char *text;
    };
    const std::vector<Case> cases{
        {PulseSourceReader::serverNotRunning, "Sound cannot be recorded because the sound server is not running."},
        {PulseSourceReader::sourceUnavailable,
         "The selected microphone is unavailable. Check its connection and select it again."},
        {PulseSourceReader::accessDenied, "Microphone access is not allowed. Allow Veltrim to use the microphone in "
                                          "your system's privacy settings."},
        {PulseSourceReader::streamFailed, "Could not start the microphone test."},
    };
    for (const Case &c : cases) {
        // The reader's domain, code and message "x" are all replaced. Only the reader's code picks
        // the text, and every case ends up as code 1 in the VeltrimMicrophone domain.
        const Error error =
            MicrophoneLevelMonitor::failure({QStringLiteral("PulseAudio"), c.code, QStringLiteral("x")});
        EXPECT_EQ(error.domain, QStringLiteral("VeltrimMicrophone"));
        EXPECT_EQ(error.code, 1);
        EXPECT_EQ(error.message, AppLanguage::text(c.text)) << c.code;
    }
}
