// The recorder's sound end to end, on a sound server of each test's own:
// system sound from players with long and short buffers, complete from the
// first frame and after every resume, and a sound server that stalls, whose
// late sound is placed where it belongs. Checked on the saved file's
// content.
#include "RecordingE2e.h"

#include "recording/RecordingRules.h"

#include <fcntl.h>
#include <unistd.h>

using namespace veltrim;
using namespace veltrim::test;

namespace {

constexpr double window = 0.05;
// One AAC frame: each span of a recording begins with one in which its
// sound fades in (the recording's start) or crosses from the span before
// (a resume), and a tone's phase jumps there; the join places the frames
// of a span within half a frame of its place.
constexpr double aacFrame = 1024 / 48000.0;

// The stretches of a decoded sound (seconds of the file) in which a tone of
// `amplitude` is missing: the 50 ms windows where less than half of it is
// heard, joined where they touch. Windows lie within one span of the
// recording (from its start or a resume to the next pause or its end),
// after the span's first AAC frame and half a frame before its end.
std::vector<std::pair<double, double>> missing(const DecodedSound &sound, double frequency, double amplitude,
                                               const std::vector<std::pair<double, double>> &spans)
{
    std::vector<std::pair<double, double>> gaps;
    const auto check = [&](double start) {
        const auto from = size_t(std::llround((start - sound.start) * sound.rate));
        if (toneStrength(sound.samples, sound.rate, frequency, from, size_t(window * sound.rate)) >= amplitude / 2)
            return;
        if (!gaps.empty() && gaps.back().second >= start - 1e-6)
            gaps.back().second = start + window;
        else
            gaps.emplace_back(start, start + window);
    };
    const double end = sound.start + double(sound.samples.size()) / sound.rate;
    for (auto [from, to] : spans) {
        to = std::min(to - aacFrame / 2, end);
        double start = from + aacFrame;
        for (; start + window <= to; start += window)
            check(start);
        // The rest of the span, in a window that ends with it.
        if (start < to && to - window >= from + aacFrame)
            check(to - window);
    }
    return gaps;
}

double total(const std::vector<std::pair<double, double>> &gaps)
{
    double sum = 0;
    for (const auto &[from, to] : gaps)
        sum += to - from;
    return sum;
}

QString describe(const std::vector<std::pair<double, double>> &gaps)
{
    QStringList out;
    for (const auto &[from, to] : gaps)
        out << QStringLiteral("%1–%2 s").arg(from, 0, 'f', 2).arg(to, 0, 'f', 2);
    return out.join(QStringLiteral(", "));
}

constexpr double systemTone = 1000;
constexpr double toneAmplitude = 0.5;

// Writes a tone of the microphone's frequency and amplitude 0.5 into a pipe
// source from the uptime `from` on, at the pace of the clock, from a thread
// of its own; tells when its first sound went in.
class PipeTone
{
public:
    PipeTone(const QString &fifo, double from)
        : m_fifo(QFile::encodeName(fifo))
        , m_from(from)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~PipeTone()
    {
        m_quit = true;
        m_thread.join();
    }
    std::optional<double> firstWrite()
    {
        std::lock_guard lock(m_mutex);
        return m_first;
    }

private:
    void run()
    {
        while (!m_quit && Clock::systemUptime() < m_from)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The source holds the pipe open, so there is a reader; writes that
        // find the pipe full wait here, where the end of the test stops them.
        const int fd = ::open(m_fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        const double start = Clock::systemUptime();
        {
            std::lock_guard lock(m_mutex);
            m_first = start;
        }
        int64_t written = 0;
        while (!m_quit) {
            const auto due = int64_t((Clock::systemUptime() - start) * 48000) + 480;
            std::vector<float> samples(size_t(std::max<int64_t>(due - written, 0)) * 2);
            for (size_t i = 0; i < samples.size() / 2; ++i, ++written)
                samples[2 * i] = samples[2 * i + 1] =
                    float(toneAmplitude * std::sin(2 * M_PI * OwnPulse::microphoneFrequency * double(written) / 48000));
            const auto *bytes = reinterpret_cast<const char *>(samples.data());
            for (size_t done = 0, size = samples.size() * sizeof(float); done < size && !m_quit;) {
                const ssize_t n = ::write(fd, bytes + done, size - done);
                if (n > 0)
                    done += size_t(n);
                else if (errno == EAGAIN)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                else if (errno != EINTR)
                    m_quit = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(fd);
    }

    QByteArray m_fifo;
    double m_from;
    std::atomic<bool> m_quit{false};
    std::mutex m_mutex;
    std::optional<double> m_first;
    std::thread m_thread;
};

} // namespace

TEST(RecordingSound, SystemSoundIsCompleteFromTheFirstFrameAndAfterEveryResumeWhateverThePlayersBuffer)
{
    VELTRIM_E2E_ON_OWN_DISPLAY("--size", "320x240");
    // A player with the sound server's default buffer of two seconds, as
    // most desktop players have, and one with a buffer of 20 ms; the steady
    // microphone is fed by a player of two seconds too.
    struct Case {
        const char *name;
        bool shortBuffer;
    };
    for (const Case &c :
         {Case{"a player with a buffer of 2 s", false}, Case{"a player with a buffer of 20 ms", true}}) {
        SCOPED_TRACE(c.name);
        RecorderRun run(OwnPulse::Microphone::steady);
        ASSERT_TRUE(run.pulse.ready());
        run.pulse.playTone(OwnPulse::microphoneFrequency, 60, QStringLiteral("veltrim_mic"));
        std::optional<ShortTonePlayer> shortPlayer;
        if (c.shortBuffer)
            shortPlayer.emplace(run.pulse.server(), systemTone);
        else {
            // The speakers then render as far ahead as that player asks.
            run.pulse.leaveStepsToPlayers(QStringLiteral("veltrim_null"));
            run.pulse.playTone(systemTone, 60, QStringLiteral("veltrim_null"), 2000);
        }
        ASSERT_TRUE(!shortPlayer || shortPlayer->running());
        // The music plays before the recording starts, as it does for a user.
        RecorderRun::recordFor(1.0);

        const std::optional<double> startedAt = run.startRecording(run.request());
        ASSERT_TRUE(startedAt);
        RecorderRun::recordFor(1.5);
        run.recorder->togglePause();
        ASSERT_TRUE(run.recorder->cutoffAt());
        // Where the second span begins in the file (a span is kept in whole
        // frames).
        const double resumesAt = mediaSeconds(onFrameGrid(
            mediaTicks(*run.recorder->cutoffAt() - *startedAt - segmentEndAllowance), 30, mediaTicks(3600.0)));
        ASSERT_TRUE(waitUntil([&] { return run.recorder->phase() == DemoRecorder::Phase::paused; }, 30))
            << run.story().toStdString();
        RecorderRun::recordFor(1.0);
        run.recorder->togglePause();
        ASSERT_TRUE(waitUntil([&] { return run.recorder->phase() == DemoRecorder::Phase::recording; }, 30))
            << run.story().toStdString();
        RecorderRun::recordFor(1.5);
        run.recorder->stop(Clock::systemUptime());
        ASSERT_TRUE(run.waitForOutcome());
        ASSERT_TRUE(run.outcome->file) << run.story().toStdString();

        const QString file = run.outcome->file->toLocalFile();
        const FileInfo info = readFile(file);
        const auto pictures = tracksOf(info, AVMEDIA_TYPE_VIDEO);
        const auto sounds = tracksOf(info, AVMEDIA_TYPE_AUDIO);
        ASSERT_EQ(pictures.size(), 1u);
        ASSERT_EQ(sounds.size(), 1u);
        // Picture and sound as long as each other, the two spans of about
        // 1.5 s each.
        const double length = double(pictures.front()->end - pictures.front()->start) / 60000;
        EXPECT_NEAR(double(sounds.front()->end) / 60000, length, 1.0 / 30);
        EXPECT_GT(length, 2.5);

        const DecodedSound sound = decodeSound(file);
        ASSERT_GT(sound.samples.size(), size_t(2.5 * 48000));
        const std::vector<std::pair<double, double>> spans{{0, resumesAt}, {resumesAt, length}};
        const auto system = missing(sound, systemTone, toneAmplitude, spans);
        const auto microphone = missing(sound, OwnPulse::microphoneFrequency, toneAmplitude, spans);
        std::printf("%s: %.2f s of sound, system sound missing %.2f s, microphone %.2f s\n", c.name,
                    double(sound.samples.size()) / 48000, total(system), total(microphone));
        EXPECT_TRUE(system.empty()) << "system sound missing at " << describe(system).toStdString()
                                    << " (the second span begins at " << resumesAt << " s)";
        EXPECT_TRUE(microphone.empty()) << "microphone missing at " << describe(microphone).toStdString();
    }
}

TEST(RecordingSound, SoundDelayedByAStalledSoundServerIsPlacedAtItsTimeAndNoneIsLost)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    // The test's sound server stops for 0.8 s (SIGSTOP), after seconds of
    // steady sound: in the middle of a recording, and as it is stopped.
    for (const bool atTheStop : {false, true}) {
        SCOPED_TRACE(atTheStop ? "stalled as the recording stops" : "stalled in the middle");
        // A microphone that delivers steadily from the start, as a real one
        // does, with a tone in it (its player keeps seconds queued, more
        // than the stall lasts, and a short buffer in the server), a click
        // played into the system sound at a moment the sound server tells,
        // and the pattern's patch flashing at that very moment.
        RecorderRun run(OwnPulse::Microphone::steady);
        ASSERT_TRUE(run.pulse.ready());
        ShortTonePlayer microphone(run.pulse.server(), OwnPulse::microphoneFrequency, "veltrim_mic");
        ASSERT_TRUE(microphone.running());
        const QRect screen(0, 0, 1920, 1080);
        MovingPattern pattern(screen);
        ClickPlayer clicks(run.pulse.server());
        ASSERT_TRUE(clicks.running());

        // A small region around the patch.
        const QRect region = MovingPattern::flashArea.adjusted(-40, -20, 40, 20);
        RecordingRequest request = run.request();
        request.region = RecordingRegion{request.displayID, region.x() / 1920.0, region.y() / 1080.0,
                                         region.width() / 1920.0, region.height() / 1080.0};
        const std::optional<double> startedAt = run.startRecording(request);
        ASSERT_TRUE(startedAt);
        RecorderRun::recordFor(3.5);
        const auto stall = [&] {
            run.pulse.freeze();
            RecorderRun::recordFor(0.8);
            run.pulse.thaw();
        };
        if (!atTheStop) {
            stall();
            RecorderRun::recordFor(0.5);
        }
        const std::optional<double> heard = clickWithFlash(clicks, pattern);
        ASSERT_TRUE(heard) << "the click was played";
        // At the stop, the sound of its last 0.4 s is still owed.
        if (atTheStop) {
            run.pulse.freeze();
            RecorderRun::recordFor(0.4);
        }
        const double cut = Clock::systemUptime();
        run.recorder->stop(cut);
        if (atTheStop) {
            RecorderRun::recordFor(0.4);
            run.pulse.thaw();
        }
        ASSERT_TRUE(run.waitForOutcome());
        ASSERT_TRUE(run.outcome->file) << run.story().toStdString();
        const QString file = run.outcome->file->toLocalFile();

        // Picture and sound last from the start to the stop.
        const double frame = 1.0 / 30;
        const double length =
            mediaSeconds(onFrameGrid(mediaTicks(cut - *startedAt - segmentEndAllowance), 30, mediaTicks(3600.0)));
        expectPictureAndSoundLast(file, length);

        // No sound lost: the microphone's tone all through, the stall and the
        // end included.
        const DecodedSound sound = decodeSound(file);
        const auto lost = missing(sound, OwnPulse::microphoneFrequency, toneAmplitude, {{0, length}});
        EXPECT_TRUE(lost.empty()) << "microphone missing at " << describe(lost).toStdString();

        // Picture and sound in step: the click where the sound server played
        // it, the flash where it was painted.
        const auto flashes = flashesIn(file, MovingPattern::flashArea.center() - region.topLeft());
        const std::vector<double> onsets = clickOnsets(sound, ClickPlayer::frequency);
        const std::vector<double> painted = pattern.flashes();
        ASSERT_EQ(flashes.size(), 1u) << "the flash is not in the picture once";
        ASSERT_EQ(onsets.size(), 1u) << "the click is not in the sound once";
        ASSERT_EQ(painted.size(), 1u);
        const double clickAt = *heard - *startedAt;
        const double flashAt = painted.front() - *startedAt;
        std::printf(
            "sound lost %.2f s; the click %+.1f ms from where it was played; the flash painted %.1f ms after the "
            "click, in the file between frames at %+.1f and %+.1f ms from the click\n",
            total(lost), (onsets.front() - clickAt) * 1000, (flashAt - clickAt) * 1000,
            (flashes.front().first - onsets.front()) * 1000, (flashes.front().second - onsets.front()) * 1000);
        expectClickAndFlashInStep(clickAt, flashAt, onsets.front(), flashes.front());
    }
}

TEST(RecordingSound, AMicrophoneThatSendsNothingIsSilenceAndOneThatStartsLateIsHeardFromItsTime)
{
    VELTRIM_E2E_ON_OWN_DISPLAY("--size", "320x240");
    // A microphone that connects but sends nothing (a pipe source nobody
    // writes into, as a wedged device does), with the system sound, and the
    // same microphone starting to send 2 s into the recording. Either way
    // the recording begins when its countdown ends (and the one that never
    // sends again when it is resumed) and stops by itself.
    struct Case {
        const char *name;
        std::optional<double> soundAfter;
    };
    for (const Case &c :
         {Case{"a microphone that never sends", std::nullopt}, Case{"a microphone that sends from 2 s on", 2.0}}) {
        SCOPED_TRACE(c.name);
        RecorderRun run(OwnPulse::Microphone::pipe);
        ASSERT_TRUE(run.pulse.ready());
        run.microphoneID = QStringLiteral("veltrim_pipe");
        std::optional<double> countdownEnded;
        run.recorder->changed = [&](const QString &status) {
            run.statuses.append(status);
            if (status == QStringLiteral("Starting recording…"))
                countdownEnded = Clock::systemUptime();
        };
        RecordingRequest request = run.request();
        request.autoStopAfter = 4;
        const std::optional<double> startedAt = run.startRecording(request);
        ASSERT_TRUE(startedAt);
        ASSERT_TRUE(countdownEnded);
        // The sound's wait is short and fixed, whatever the microphone does.
        EXPECT_LT(*startedAt - *countdownEnded, 1.0);
        std::optional<PipeTone> tone;
        std::optional<double> resumedAfter;
        if (c.soundAfter) {
            tone.emplace(run.pulse.pipe(), *startedAt + *c.soundAfter);
        } else {
            RecorderRun::recordFor(1.5);
            ASSERT_TRUE(run.togglePauseUntil(DemoRecorder::Phase::paused));
            const double resumed = Clock::systemUptime();
            ASSERT_TRUE(run.togglePauseUntil(DemoRecorder::Phase::recording));
            resumedAfter = Clock::systemUptime() - resumed;
            EXPECT_LT(*resumedAfter, 1.0);
        }
        ASSERT_TRUE(run.waitForOutcome(60)) << run.story().toStdString();
        ASSERT_TRUE(run.outcome->file) << run.story().toStdString();
        const QString file = run.outcome->file->toLocalFile();
        expectPictureAndSoundLast(file, 4.0);

        const DecodedSound sound = decodeSound(file);
        ASSERT_GT(sound.samples.size(), size_t(3.9 * 48000));
        if (!c.soundAfter) {
            float loudest = 0;
            for (float sample : sound.samples)
                loudest = std::max(loudest, std::abs(sample));
            EXPECT_LT(loudest, 0.001f) << "the sound track is silence";
            std::printf("%s: the recording began %.3f s after the countdown, and went on %.3f s after it was "
                        "resumed\n",
                        c.name, *startedAt - *countdownEnded, resumedAfter.value_or(-1));
            continue;
        }
        // Silence until the microphone's first sound, then its tone to the
        // end: it begins where it was sent.
        ASSERT_TRUE(tone->firstWrite());
        const double sent = *tone->firstWrite() - *startedAt;
        double onset = -1;
        for (double t = sound.start; t + window <= 4.0 && onset < 0; t += 0.005) {
            const auto from = size_t(std::llround((t - sound.start) * sound.rate));
            if (toneStrength(sound.samples, sound.rate, OwnPulse::microphoneFrequency, from,
                             size_t(window * sound.rate)) >= toneAmplitude / 2)
                onset = t + window / 2;
        }
        EXPECT_NEAR(onset, sent, 0.1) << "the tone is not heard from where it was sent";
        const auto lost = missing(sound, OwnPulse::microphoneFrequency, toneAmplitude, {{sent + 0.1, 4.0}});
        EXPECT_TRUE(lost.empty()) << "microphone missing at " << describe(lost).toStdString();
        std::printf("%s: the recording began %.3f s after the countdown; the tone sent from %.3f s, heard from "
                    "%.3f s\n",
                    c.name, *startedAt - *countdownEnded, sent, onset);
    }
}
