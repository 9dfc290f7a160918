// The sound writer recording from PulseAudio servers of the tests' own.
#include "MediaTestSupport.h"
#include "OwnPulse.h"

#include "platform/core/Clock.h"
#include "recording/PulseSoundCapture.h"
#include "recording/RecordingSegmentFiles.h"
#include "recording/RecordingSoundMixer.h"
#include "recording/RecordingSoundWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace veltrim;
using namespace veltrim::test;

namespace {

// One writer's callbacks, as they arrived on the main thread.
struct Outcome {
    std::optional<double> started;
    bool finished = false;
    std::optional<Error> failed;
    double failedSeenAt = 0;
    int endings = 0;
};

std::unique_ptr<RecordingSoundWriter> makeWriter(RecordingSoundWriter::Settings settings, Outcome &outcome)
{
    auto made = RecordingSoundWriter::create(std::move(settings));
    if (!made) {
        ADD_FAILURE() << made.error().message.toStdString();
        return nullptr;
    }
    auto writer = std::move(*made);
    writer->started = [&outcome](double at) { outcome.started = at; };
    writer->finished = [&outcome] {
        outcome.finished = true;
        ++outcome.endings;
    };
    writer->failed = [&outcome](const Error &error) {
        outcome.failed = error;
        outcome.failedSeenAt = Clock::systemUptime();
        ++outcome.endings;
    };
    return writer;
}

constexpr double aacFrame = 1024 / 48000.0;

// Lets the recording run for `seconds` (the event loop keeps turning).
void recordFor(double seconds)
{
    const double until = Clock::systemUptime() + seconds;
    waitUntil([&] { return Clock::systemUptime() >= until; }, seconds + 5);
}

} // namespace

TEST(RecordingSoundWriter, RecordsMicrophoneAndSystemSoundIntoOneTrackAsLongAsTheCapture)
{
    OwnPulse pulse;
    ASSERT_TRUE(pulse.ready());
    QTemporaryDir folder;
    Outcome outcome;
    RecordingSoundWriter::Settings settings;
    settings.sound.systemSound = true;
    settings.folder = folder.path();
    settings.sound.server = pulse.server();
    auto writer = makeWriter(settings, outcome);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(QFileInfo(writer->url()).fileName().startsWith(QStringLiteral("Veltrim-")));

    writer->start();
    ASSERT_TRUE(waitUntil([&] { return outcome.started || outcome.failed; }));
    ASSERT_FALSE(outcome.failed) << outcome.failed->message.toStdString();
    const double systemFrequency = 1000;
    pulse.playTone(systemFrequency, 4.0);
    recordFor(3.0);
    const double beforeStop = Clock::systemUptime();
    writer->stop();
    const double afterStop = Clock::systemUptime();
    ASSERT_TRUE(waitUntil([&] { return outcome.endings > 0; }));
    ASSERT_TRUE(outcome.finished) << (outcome.failed ? outcome.failed->message.toStdString() : "");
    EXPECT_EQ(outcome.endings, 1);

    const FileInfo info = readFile(writer->url());
    ASSERT_EQ(info.tracks.size(), 1u);
    const Track &sound = info.tracks[0];
    EXPECT_EQ(sound.type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(sound.parameters->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(sound.parameters->sample_rate, 48000);
    EXPECT_EQ(sound.parameters->ch_layout.nb_channels, 2);
    // The file's time 0 is the reported start, and it ends where the
    // capture was stopped (its last AAC frame may run on by a part of a
    // frame).
    ASSERT_EQ(info.metadata.count(RecordingSegmentFiles::originTag), 1u);
    EXPECT_NEAR(std::stod(info.metadata.at(RecordingSegmentFiles::originTag)), *outcome.started, 1e-5);
    EXPECT_EQ(sound.start, 0);
    EXPECT_GE(double(sound.end) / 60000, beforeStop - *outcome.started - 0.001);
    EXPECT_LE(double(sound.end) / 60000, afterStop - *outcome.started + aacFrame);

    // Both tones are in the one track: the microphone's 440 Hz from the
    // start, the system sound's 1000 Hz, together, once the tone plays.
    const DecodedSound decoded = decodeSound(writer->url());
    ASSERT_EQ(decoded.rate, 48000);
    const size_t window = 24000;
    ASSERT_GT(decoded.samples.size(), 4 * window);
    EXPECT_GT(toneStrength(decoded.samples, 48000, OwnPulse::microphoneFrequency, window / 2, window), 0.02);
    double bestSystem = 0, microphoneThen = 0, neitherThen = 0;
    for (size_t from = 0; from + window <= decoded.samples.size(); from += window / 2) {
        const double system = toneStrength(decoded.samples, 48000, systemFrequency, from, window);
        if (system > bestSystem) {
            bestSystem = system;
            microphoneThen = toneStrength(decoded.samples, 48000, OwnPulse::microphoneFrequency, from, window);
            neitherThen = toneStrength(decoded.samples, 48000, 700, from, window);
        }
    }
    EXPECT_GT(bestSystem, 0.1);
    EXPECT_GT(microphoneThen, 0.02);
    EXPECT_LT(neitherThen, 0.01);
}

TEST(RecordingSoundWriter, FailsClearlyWithoutMicrophoneOrServerAndLeavesNoFile)
{
    OwnPulse withoutMicrophone(OwnPulse::Microphone::none);
    OwnPulse withMicrophone;
    ASSERT_TRUE(withoutMicrophone.ready() && withMicrophone.ready());
    QTemporaryDir missing;
    struct Case {
        const char *name;
        QString server;
        std::optional<QString> microphone;
        bool systemSound;
        Error expected;
    };
    for (const Case &c : {
             // The default source is then only the null sink's monitor.
             Case{"no microphone at all", withoutMicrophone.server(), std::nullopt, true,
                  PulseSoundCapture::microphoneUnavailable()},
             Case{"chosen microphone not there", withMicrophone.server(), QStringLiteral("unplugged_microphone"), false,
                  PulseSoundCapture::microphoneUnavailable()},
             Case{"no sound server", QStringLiteral("unix:") + missing.filePath(QStringLiteral("none")), std::nullopt,
                  false, PulseSoundCapture::serverNotRunning()},
         }) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        Outcome outcome;
        RecordingSoundWriter::Settings settings;
        settings.sound.microphone = c.microphone;
        settings.sound.systemSound = c.systemSound;
        settings.folder = folder.path();
        settings.sound.server = c.server;
        auto writer = makeWriter(settings, outcome);
        ASSERT_TRUE(writer);
        writer->start();
        ASSERT_TRUE(waitUntil([&] { return outcome.endings > 0; }, 30));
        ASSERT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.failed->domain, c.expected.domain);
        EXPECT_EQ(outcome.failed->code, 1);
        EXPECT_EQ(outcome.failed->message, c.expected.message);
        EXPECT_FALSE(outcome.started);
        EXPECT_FALSE(QFileInfo::exists(writer->url()));
        writer->stop(); // changes nothing after the failure
        QCoreApplication::processEvents();
        EXPECT_EQ(outcome.endings, 1);
    }
    // A file given by name is made exclusively: an existing one is refused
    // and stays as it is.
    QTemporaryDir folder;
    const QString taken = folder.filePath(QStringLiteral("Veltrim-taken.mp4"));
    {
        QFile file(taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("someone's file");
    }
    RecordingSoundWriter::Settings named;
    named.path = taken;
    const auto refused = RecordingSoundWriter::create(named);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(QFileInfo(taken).size(), 14);

    EXPECT_EQ(PulseSoundCapture::microphoneUnavailable().domain, QStringLiteral("VeltrimMicrophone"));
    EXPECT_EQ(PulseSoundCapture::microphoneUnavailable().message,
              QStringLiteral("The selected microphone is unavailable. Check its connection and select it again."));
}

TEST(RecordingSoundWriter, ServerMicrophoneOrDiskGoneMidRecordingFailsAndLeavesAPlayableFile)
{
    struct Case {
        const char *name;
        std::function<void(OwnPulse &, const QString &file)> end;
        QString expected;
        // How much before the end the file may stop: the sound up to a lost
        // capture is all there; of a file that could not be written on,
        // its whole fragments (of a quarter second).
        double lostAtMost;
    };
    std::optional<FileSizeLimit> full;
    for (const Case &c : {
             Case{"server killed", [](OwnPulse &pulse, const QString &) { pulse.kill(); },
                  PulseSoundCapture::serverStopped().message, 0.001},
             // Its null sink goes, and the system sound's with it.
             Case{"chosen microphone removed",
                  [](OwnPulse &pulse, const QString &) { pulse.unloadModule(QStringLiteral("module-null-sink")); },
                  PulseSoundCapture::deviceGone().message, 0.001},
             // The file may grow by less than a fragment.
             Case{"disk full",
                  [&full](OwnPulse &, const QString &file) {
                      full.emplace(QFileInfo(file).size() + 2000);
                      ASSERT_TRUE(full->set());
                  },
                  QStringLiteral("File too large"), 0.5},
         }) {
        SCOPED_TRACE(c.name);
        // A microphone that delivers steadily, with a tone in it.
        OwnPulse pulse(OwnPulse::Microphone::steady);
        ASSERT_TRUE(pulse.ready());
        pulse.playTone(OwnPulse::microphoneFrequency, 30, QStringLiteral("veltrim_mic"));
        QTemporaryDir folder;
        Outcome outcome;
        RecordingSoundWriter::Settings settings;
        settings.sound.microphone = QStringLiteral("veltrim_mic.monitor");
        settings.sound.systemSound = true;
        settings.folder = folder.path();
        settings.sound.server = pulse.server();
        auto writer = makeWriter(settings, outcome);
        ASSERT_TRUE(writer);
        writer->start();
        ASSERT_TRUE(waitUntil([&] { return outcome.started || outcome.failed; }));
        ASSERT_TRUE(outcome.started);
        // The loss comes once the microphone's sound has reached the file
        // half a second in and beyond: the sine source delivers two seconds
        // at a time, and on a busy machine its first delivery can come after
        // any fixed time.
        double lookedAt = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                if (Clock::systemUptime() - lookedAt < 0.1)
                    return false;
                lookedAt = Clock::systemUptime();
                const DecodedSound sofar = decodeSound(writer->url());
                return sofar.samples.size() >= 72000 &&
                       toneStrength(sofar.samples, 48000, OwnPulse::microphoneFrequency, 24000, 48000) > 0.02;
            },
            60))
            << "the microphone's sound did not reach the file";
        const double endedAt = Clock::systemUptime();
        c.end(pulse, writer->url());
        ASSERT_TRUE(waitUntil([&] { return outcome.endings > 0; }, 30));
        full.reset();
        ASSERT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.failed->message, c.expected);
        EXPECT_FALSE(outcome.finished);
        writer->stop(); // changes nothing after the failure
        QCoreApplication::processEvents();
        EXPECT_EQ(outcome.endings, 1);

        // The file holds the sound up to the loss, and no part of a fragment.
        EXPECT_TRUE(topLevelBoxes(writer->url()).whole);
        const FileInfo info = readFile(writer->url());
        ASSERT_EQ(info.tracks.size(), 1u);
        EXPECT_GE(double(info.tracks[0].end) / 60000, endedAt - *outcome.started - c.lostAtMost);
        // A stream's blocks follow one another while they keep within
        // `resyncAfter` of their clock, so its end may lie that much past
        // the moment its last block was captured.
        EXPECT_LE(double(info.tracks[0].end) / 60000,
                  outcome.failedSeenAt - *outcome.started + RecordingSoundMixer::resyncAfter + aacFrame);
        const DecodedSound decoded = decodeSound(writer->url());
        ASSERT_GT(decoded.samples.size(), size_t(1.5 * 48000));
        EXPECT_GT(toneStrength(decoded.samples, 48000, OwnPulse::microphoneFrequency, 24000, 48000), 0.2);
    }
    EXPECT_EQ(PulseSoundCapture::serverStopped().message,
              QStringLiteral("The sound server stopped during the recording."));
}
