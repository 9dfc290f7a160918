// The recording's timeline as the user finds it in the file: a paused
// recording, saved or given back after the program was killed, has a frame
// every 1/30 s and plays without a complaint; and a killed recording gives
// back all but about its last second, whatever its microphone holds back.
#include "RecordingE2e.h"

#include "recording/RecordingMediaError.h"
#include "recording/RecordingMediaFiles.h"
#include "recording/RecordingRecovery.h"
#include "recording/RecordingSegmentFiles.h"

using namespace veltrim;
using namespace veltrim::test;

namespace {

constexpr QRect screen(0, 0, 640, 360);
#define ON_SMALL_DISPLAY() VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--size"), QStringLiteral("640x360"))

// What a segment file being written holds so far (quietly: none while it
// does not open yet).
std::optional<RecordingMediaInfo> onDisk(const QString &file)
{
    try {
        return probeRecordingMedia(file);
    } catch (const RecordingMediaError &) {
        return std::nullopt;
    }
}

// The segment files in `folder`, the video writer's or the sound's, in the
// order their media begins.
QStringList segmentFiles(const QString &folder, bool video)
{
    QList<std::pair<double, QString>> found;
    for (const QString &file : filesIn(folder)) {
        const QString name = QFileInfo(file).fileName();
        if (!name.startsWith(RecordingSegmentFiles::rawPrefix()) ||
            name.startsWith(RecordingSegmentFiles::videoPrefix()) != video)
            continue;
        const std::optional<RecordingMediaInfo> info = onDisk(file);
        found.append({info && info->origin ? *info->origin : 0.0, file});
    }
    std::sort(found.begin(), found.end());
    QStringList files;
    for (const auto &[origin, file] : found)
        files << file;
    return files;
}

// Gives back the recordings the child left in `cache`, as the next start
// does; answers the files recovered into `saves`.
QStringList recover(const QString &cache, const QString &saves)
{
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    X11RecordingPlatform platform;
    RecordingRecovery recovery(platform);
    std::optional<RecordingRecovery::Outcome> outcome;
    recovery.run(saves, [&](const RecordingRecovery::Outcome &done) { outcome = done; });
    EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, 120)) << "the recovery did not end";
    if (!outcome)
        return {};
    EXPECT_TRUE(outcome->movedAsTheyAre.isEmpty()) << outcome->movedAsTheyAre.join(u' ').toStdString();
    for (const QString &file : std::as_const(outcome->recovered))
        EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(saves).absoluteFilePath());
    return outcome->recovered;
}

// The file's picture has a frame every 1/30 s from 0 to its end, each
// lasting 1/30 s, and ffmpeg decodes the whole file without a complaint.
void expectConstantRate(const QString &file)
{
    const FileInfo info = readFile(file);
    const auto pictures = tracksOf(info, AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(pictures.size(), 1u);
    const Track &picture = *pictures.front();
    const AVRational ticks{1, 60000};
    std::vector<int64_t> times;
    for (int64_t pts : picture.pts)
        times.push_back(av_rescale_q(pts, picture.timeBase, ticks));
    std::sort(times.begin(), times.end());
    ASSERT_GT(times.size(), 30u);
    QStringList odd;
    for (size_t i = 0; i < times.size(); ++i) {
        const int64_t lasts = i + 1 < times.size()
                                  ? times[i + 1] - times[i]
                                  : av_rescale_q(picture.durations[picture.pts.size() - 1], picture.timeBase, ticks);
        if (times[i] != int64_t(i) * 2000 || lasts != 2000)
            odd << QStringLiteral("frame %1 at %2/60000 s lasting %3").arg(i).arg(times[i]).arg(lasts);
    }
    EXPECT_TRUE(odd.isEmpty()) << odd.mid(0, 5).join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(picture.end - picture.start, int64_t(times.size()) * 2000);

    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                  QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0);
    EXPECT_EQ(ffmpeg.readAllStandardError().trimmed().toStdString(), "") << "ffmpeg complains about the file";
}

} // namespace

TEST(RecordingTimeline, APausedRecordingSavedHasAFrameEveryThirtiethOfASecond)
{
    ON_SMALL_DISPLAY();
    RecorderRun run(OwnPulse::Microphone::steady);
    ASSERT_TRUE(run.pulse.ready());
    run.pulse.playTone(OwnPulse::microphoneFrequency, 60, QStringLiteral("veltrim_mic"));
    MovingPattern pattern(screen);
    ASSERT_TRUE(run.startRecording(run.request()));
    // Pauses and a stop at moments that fall between frames.
    for (const double span : {1.51, 1.27}) {
        RecorderRun::recordFor(span);
        ASSERT_TRUE(run.togglePauseUntil(DemoRecorder::Phase::paused));
        RecorderRun::recordFor(0.5);
        ASSERT_TRUE(run.togglePauseUntil(DemoRecorder::Phase::recording));
    }
    RecorderRun::recordFor(1.33);
    run.recorder->stop(Clock::systemUptime());
    ASSERT_TRUE(run.waitForOutcome());
    ASSERT_TRUE(run.outcome->file) << run.story().toStdString();
    expectConstantRate(run.outcome->file->toLocalFile());
}

TEST(RecordingTimeline, APausedRecordingGivenBackAfterAKillHasAFrameEveryThirtiethOfASecond)
{
    ON_SMALL_DISPLAY();
    OwnPulse pulse(OwnPulse::Microphone::steady);
    ASSERT_TRUE(pulse.ready());
    pulse.playTone(OwnPulse::microphoneFrequency, 60, QStringLiteral("veltrim_mic"));
    MovingPattern pattern(screen);
    QTemporaryDir cache, saves;
    RecordingChild child(pulse, cache.path(), saves.path(), true);
    // Killed once the picture of its second segment (it paused 1.5 s into the
    // recording and resumed a second later) holds a second on disk.
    const auto resumedPicture = [&] {
        const QStringList pictures = segmentFiles(cache.path(), true);
        const std::optional<RecordingMediaInfo> info = pictures.size() == 2 ? onDisk(pictures[1]) : std::nullopt;
        return info ? double(info->duration) / 60000 : 0.0;
    };
    ASSERT_TRUE(child.waitFor([&] { return child.resumedAt && resumedPicture() >= 1.0; }, 120))
        << child.said().toStdString();
    child.kill();

    const QStringList recovered = recover(cache.path(), saves.path());
    ASSERT_EQ(recovered.size(), 1);
    expectConstantRate(recovered.first());
}

TEST(RecordingTimeline, AKilledRecordingIsGivenBackToWithinASecondOfTheKillWhateverItsMicrophoneHoldsBack)
{
    ON_SMALL_DISPLAY();
    // A microphone that delivers its sound two seconds at a time, as some
    // virtual devices do (the sound server's sine source): the sound file
    // runs up to that much behind the picture, since the sound of a moment
    // is written once every stream has delivered it.
    OwnPulse pulse(OwnPulse::Microphone::sine);
    ASSERT_TRUE(pulse.ready());
    MovingPattern pattern(screen);
    QTemporaryDir cache, saves;
    RecordingChild child(pulse, cache.path(), saves.path(), false, "veltrim_sine");
    ASSERT_TRUE(child.waitFor([&] { return child.startedAt.has_value(); }, 120)) << child.said().toStdString();
    // Killed a few seconds in, while the sound on disk is more than a second
    // behind.
    const bool lagging = child.waitFor(
        [&] {
            const double recorded = Clock::systemUptime() - *child.startedAt;
            const QStringList sounds = segmentFiles(cache.path(), false);
            const std::optional<RecordingMediaInfo> sound = sounds.isEmpty() ? std::nullopt : onDisk(sounds.first());
            return recorded > 4 && sound && recorded - double(sound->duration) / 60000 > 1.2;
        },
        60);
    ASSERT_TRUE(lagging) << "the sound on disk never lagged: " << child.said().toStdString();
    const double recorded = child.kill() - *child.startedAt;

    const DecodedSound leftSound = decodeSound(segmentFiles(cache.path(), false).value(0));
    const double soundLeft = double(leftSound.samples.size()) / 48000;
    double lastFrame = -1;
    forEachFrame(segmentFiles(cache.path(), true).value(0), [&](double t, const QImage &) { lastFrame = t; });

    const QStringList recovered = recover(cache.path(), saves.path());
    ASSERT_EQ(recovered.size(), 1);
    const FileInfo info = readFile(recovered.first());
    const Track *picture = firstTrack(info, AVMEDIA_TYPE_VIDEO);
    const Track *sound = firstTrack(info, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(picture && sound);
    const double length = double(picture->end - picture->start) / 60000;
    std::printf("killed %.3f s into the recording: its files held %.3f s of picture and %.3f s of sound; given "
                "back %.3f s, %.3f s lost\n",
                recorded, lastFrame + 1.0 / 30, soundLeft, length, recorded - length);
    // All the picture on disk, with all the sound on disk beside it.
    EXPECT_LT(recorded - length, 1.0) << "more than a second before the kill is lost";
    EXPECT_NEAR(length, lastFrame + 1.0 / 30, 0.01);
    EXPECT_NEAR(double(sound->end) / 60000, std::min(soundLeft, length), 0.05);
}
