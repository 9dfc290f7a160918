// The libmpv player's sound, recorded from the sound server's null sink: a
// recording whose sound ends before its picture keeps later kept ranges in
// step (silence, not a jump), and every sound track is heard.
#include "MediaFixtures.h"

#include "editor/MpvEditPlayer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

using namespace veltrim;
using namespace veltrim::test;

namespace {

template <class Condition>
bool waitFor(Condition done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

bool soundServer()
{
    QProcess info;
    info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return info.waitForFinished(5000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
}

// mpv's reports that the sound output ran dry, which the player passes on as
// the editor's debug messages. On a busy machine the output can run dry
// (the player or the sound server got no processor in time); the sound
// after that comes as much later as it was dry, so its timing says nothing
// about the player's.
std::atomic<int> underruns{0};
QtMessageHandler shownMessages = nullptr;

void noteUnderruns(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("underrun"), Qt::CaseInsensitive))
        ++underruns;
    if (type != QtDebugMsg && shownMessages)
        shownMessages(type, context, message);
}

struct Played {
    std::vector<float> samples; // mono, 48 kHz
    bool ranDry = false;        // the sound output ran dry while playing
};

// Plays an item from its start to its end while recording the null sink.
Played playAndRecord(const EditPlaybackItem &item)
{
    shownMessages = qInstallMessageHandler(noteUnderruns);
    QLoggingCategory::setFilterRules(QStringLiteral("veltrim.editor.debug=true"));
    underruns = 0;
    MpvEditPlayer player;
    QWidget *view = player.makeVideoView(nullptr, {}).widget;
    view->resize(160, 120);
    view->show();
    player.replaceItem(item);
    bool ready = false;
    player.seek(0, [&](bool) { ready = true; });
    EXPECT_TRUE(waitFor([&] { return ready; }, 20000));

    // Small pieces: the recorder's default hands the sound over every two
    // seconds, and what it has not handed over when it stops is lost.
    QProcess recorder;
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("-d"), QStringLiteral("veltrim_null.monitor"), QStringLiteral("--format=float32le"),
                    QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"), QStringLiteral("--raw"),
                    QStringLiteral("--latency-msec=20")});
    EXPECT_TRUE(recorder.waitForStarted(5000));
    // The null sink's monitor delivers silence once the recorder is
    // connected; play only then, so the first beep is not lost.
    EXPECT_TRUE(waitFor([&] { return recorder.bytesAvailable() > 48000; }, 10000));
    const qint64 before = recorder.bytesAvailable();
    QElapsedTimer playing;
    playing.start();
    player.play();
    EXPECT_TRUE(waitFor([&] { return player.isPaused(); }, 30000)) << "playback did not reach the end";
    // The sink plays the sound it was given before the pause within its
    // buffer (a fraction of a second) and runs on the clock: the recording
    // is whole once it holds as much sound as the playing took and half a
    // second more, however late the recorder is handed it.
    const qint64 whole = before + (playing.elapsed() + 500) * 48 * qint64(sizeof(float));
    EXPECT_TRUE(waitFor([&] { return recorder.bytesAvailable() >= whole; }, 30000))
        << "the recorder delivered " << recorder.bytesAvailable() << " of " << whole << " bytes";
    recorder.terminate();
    recorder.waitForFinished(5000);
    const QByteArray bytes = recorder.readAllStandardOutput();
    delete view;
    Played played;
    played.ranDry = underruns > 0;
    played.samples.resize(size_t(bytes.size()) / sizeof(float));
    std::memcpy(played.samples.data(), bytes.constData(), played.samples.size() * sizeof(float));
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(shownMessages);
    return played;
}

// Times (s, from the first) at which beeps begin: loud stretches of 30 ms
// or more (a click as the sound starts is shorter).
std::vector<double> onsets(const std::vector<float> &samples)
{
    std::vector<double> found;
    size_t loudSince = 0;
    int loudWindows = 0;
    for (size_t i = 0; i + 480 <= samples.size(); i += 480) {
        float peak = 0;
        for (size_t j = i; j < i + 480; ++j)
            peak = std::max(peak, std::abs(samples[j]));
        if (peak > 0.05f) {
            if (loudWindows++ == 0)
                loudSince = i;
            if (loudWindows == 3)
                found.push_back(loudSince / 48000.0);
        } else {
            loudWindows = 0;
        }
    }
    const double first = found.empty() ? 0 : found.front();
    for (double &t : found)
        t -= first;
    return found;
}

// Strength of a frequency in the samples (Goertzel).
double strength(const std::vector<float> &samples, double frequency)
{
    const double k = 2 * std::cos(2 * M_PI * frequency / 48000);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / double(samples.size());
}

} // namespace

TEST(MpvSound, SoundEndingEarlyLeavesSilenceAndLaterRangesInStep)
{
    if (!soundServer())
        GTEST_SKIP() << "no sound server";
    // Six seconds of picture; sound only for the first three, with a short
    // beep half-way through each second (0.5, 1.5, 2.5).
    const QString clip = makeMedia(
        QStringLiteral("sound-short.mp4"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("color=s=160x120:r=30:d=6"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"),
         QStringLiteral("aevalsrc='0.5*sin(2*PI*1000*t)*between(mod(t\\,1)\\,0.5\\,0.55)':s=48000:d=3"),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac")});
    // Kept: 0–2 (beeps at edited 0.5 and 1.5), 2.6–5.6 (no beep, no sound
    // after 3), 0–1 (a beep at edited 5.5). A jump over the silence would
    // bring that beep to 2.9.
    // Played again when the output ran dry, which shifts the later beeps.
    const EditPlaybackItem item = playbackOf(clip, {{0, 2}, {2.6, 5.6}, {0, 1}});
    Played played;
    for (int attempt = 0; attempt < 5 && (attempt == 0 || played.ranDry); ++attempt)
        played = playAndRecord(item);
    EXPECT_FALSE(played.ranDry) << "the sound output ran dry on every playing";
    const std::vector<double> beeps = onsets(played.samples);
    std::string heard;
    for (double t : beeps)
        heard += std::to_string(t) + " ";
    ASSERT_EQ(beeps.size(), 3u) << heard;
    EXPECT_NEAR(beeps[1], 1, 0.05);
    EXPECT_NEAR(beeps[2], 5, 0.05);
}

TEST(MpvSound, EverySoundTrackIsHeard)
{
    if (!soundServer())
        GTEST_SKIP() << "no sound server";
    const QString clip = makeMedia(QStringLiteral("sound-two-tracks.mp4"),
                                   {QStringLiteral("-f"),       QStringLiteral("lavfi"),
                                    QStringLiteral("-i"),       QStringLiteral("color=s=160x120:r=30:d=2"),
                                    QStringLiteral("-f"),       QStringLiteral("lavfi"),
                                    QStringLiteral("-i"),       QStringLiteral("sine=f=440:r=48000:d=2"),
                                    QStringLiteral("-f"),       QStringLiteral("lavfi"),
                                    QStringLiteral("-i"),       QStringLiteral("sine=f=1000:r=48000:d=2"),
                                    QStringLiteral("-map"),     QStringLiteral("0"),
                                    QStringLiteral("-map"),     QStringLiteral("1"),
                                    QStringLiteral("-map"),     QStringLiteral("2"),
                                    QStringLiteral("-c:v"),     QStringLiteral("libx264"),
                                    QStringLiteral("-preset"),  QStringLiteral("ultrafast"),
                                    QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                    QStringLiteral("-c:a"),     QStringLiteral("aac")});
    const std::vector<float> sound = playAndRecord(playbackOf(clip)).samples;
    ASSERT_FALSE(sound.empty());
    const double low = strength(sound, 440), high = strength(sound, 1000), neither = strength(sound, 700);
    EXPECT_GT(low, 10 * neither);
    EXPECT_GT(high, 10 * neither);
}
