// The microphone list and the microphone test against a real sound server
// of the test's own: monitors of outputs are no microphones, the meter
// moves with the sine source and falls back to waiting when the source is
// suspended, and a missing source or server says so.
#include "common/AppLanguage.h"
#include "platform/pulse/PulseSources.h"
#include "recording/MicrophoneTest.h"
#include "recording/RecordingTargets.h"

#include "../sound/OwnPulse.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "WaitFor.h"

using namespace veltrim;
using namespace veltrim::test;

namespace {

// A microphone test on the given server, ticked by the test itself.
struct LiveTest {
    explicit LiveTest(const QString &server)
        : test([server] { return MicrophoneLevelMonitor::create(server); }, {},
               [](double, std::function<void()>) { return std::make_unique<MicrophoneTest::Timer>(); })
    {}
    MicrophoneTest test;

    // Ticks every 0.1 s until the status reads `text` (true) or `ms` pass.
    bool waitForStatus(const QString &text, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QTest::qWait(100);
            if (test.running())
                test.tick();
            if (test.statusText() == text)
                return true;
        }
        return false;
    }
};

const QString waiting = AppLanguage::text("Waiting for microphone input…");
const QString speak = AppLanguage::text("Speak to check the input level.");

} // namespace

TEST(MicrophoneSound, SourcesWithoutTheOutputsMonitorsAreTheMicrophones)
{
    OwnPulse sound;
    ASSERT_TRUE(sound.ready());
    PulseSourceList list(sound.server());
    ASSERT_TRUE(waitFor([&] { return list.connected() && list.sources().size() == 2; }, 10000));
    const QList<PulseSource> microphones = list.microphones();
    ASSERT_EQ(microphones.size(), 1);
    EXPECT_EQ(microphones.first().name, QStringLiteral("veltrim_sine"));
    EXPECT_FALSE(microphones.first().description.isEmpty());

    // A microphone plugged in later shows up by itself.
    QSignalSpy changed(&list, &PulseSourceList::changed);
    ASSERT_TRUE(sound.ctl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                           QStringLiteral("source_name=second_mic")}));
    ASSERT_TRUE(waitFor([&] { return list.microphones().size() == 2; }, 10000)) << "list.microphones().size() == 2";
    ASSERT_TRUE(waitFor([&] { return changed.count() >= 1; }, 5000));

    // The server goes away: no microphones, and no hang.
    sound.kill();
    ASSERT_TRUE(waitFor([&] { return !list.connected() && list.sources().isEmpty(); }, 10000));
}

TEST(MicrophoneSound, MeterMovesWithTheSineAndWaitsWhenTheSourceIsSuspended)
{
    OwnPulse sound;
    ASSERT_TRUE(sound.ready());
    LiveTest live(sound.server());
    live.test.toggle(QStringLiteral("veltrim_sine"), true);
    EXPECT_EQ(live.test.statusText(), waiting);
    // The sine source hands its sound over two seconds at a time.
    ASSERT_TRUE(live.waitForStatus(speak, 10000)) << live.test.statusText().toStdString();
    EXPECT_GT(live.test.level(), -40) << "a loud tone";

    // Suspended, the source delivers nothing: waiting within 0.75 s of the
    // last block, and it stays so (longer than the source's own 2 s rhythm).
    ASSERT_TRUE(sound.ctl({QStringLiteral("suspend-source"), QStringLiteral("veltrim_sine"), QStringLiteral("1")}));
    ASSERT_TRUE(live.waitForStatus(waiting, 4000));
    EXPECT_DOUBLE_EQ(live.test.level(), -60);
    EXPECT_FALSE(live.waitForStatus(speak, 3000)) << "input reported from a suspended source";
    EXPECT_TRUE(live.test.running()) << "the test does not stop by itself";

    // The default microphone (no id) is the sine source too.
    ASSERT_TRUE(sound.ctl({QStringLiteral("suspend-source"), QStringLiteral("veltrim_sine"), QStringLiteral("0")}));
    live.test.stop();
    live.test.toggle(std::nullopt, true);
    EXPECT_TRUE(live.waitForStatus(speak, 10000));
    live.test.stop();
    ASSERT_TRUE(waitFor([&] { return live.test.stopTask().isFinished(); }, 10000));
}

TEST(MicrophoneSound, MissingMicrophoneOrServerSaysSo)
{
    const QString unavailable =
        AppLanguage::text("The selected microphone is unavailable. Check its connection and select it again.");
    OwnPulse withoutMicrophone(OwnPulse::Microphone::none);
    ASSERT_TRUE(withoutMicrophone.ready());
    struct Case {
        QString server;
        std::optional<QString> source;
        QString text;
        const char *why;
    };
    const std::vector<Case> cases{
        {withoutMicrophone.server(), QStringLiteral("no_such_source"), unavailable, "a source that is not there"},
        {withoutMicrophone.server(), std::nullopt, unavailable, "only an output's monitor as default source"},
        {QStringLiteral("unix:/nonexistent/veltrim/native"), std::nullopt,
         AppLanguage::text("Sound cannot be recorded because the sound server is not running."), "no server"},
    };
    for (const Case &c : cases) {
        LiveTest live(c.server);
        live.test.toggle(c.source, true);
        ASSERT_TRUE(waitFor([&] { return !live.test.running(); }, 10000));
        EXPECT_EQ(live.test.statusText(), c.text) << c.why;
        EXPECT_TRUE(live.test.statusVisible()) << c.why;
        EXPECT_DOUBLE_EQ(live.test.level(), -60);
    }

    // The page's list: the monitor is no microphone.
    PulseSourceList list(withoutMicrophone.server());
    ASSERT_TRUE(waitFor([&] { return list.connected() && !list.sources().isEmpty(); }, 10000));
    EXPECT_TRUE(list.microphones().isEmpty());
}
