// Probing segment files and joining them into one recording.
#include "MediaTestSupport.h"

#include "recording/RecordingMediaError.h"
#include "recording/RecordingMediaFiles.h"
#include "recording/RecordingSegmentFiles.h"
#include "recording/RecordingVideoWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace veltrim;
using namespace veltrim::test;

namespace {

int64_t ticks(double seconds)
{
    return std::llround(seconds * 60000);
}

// A segment's sound file as the sound writer makes them (AAC, 48 kHz
// stereo, fragmented MP4): a quiet 440 Hz tone with a loud 3 kHz click of
// 10 ms at `clickAt` seconds of the generator's time.
QString soundFile(const QString &folder, const QString &name, double seconds, double clickAt)
{
    const QString path = QDir(folder).filePath(name);
    const QString expression =
        QStringLiteral("0.2*sin(2*PI*440*t)+0.9*sin(2*PI*3000*t)*between(t,%1,%2)").arg(clickAt).arg(clickAt + 0.01);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("aevalsrc=exprs='%1|%1':s=48000:d=%2").arg(expression).arg(seconds),
                  QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("160k"),
                  QStringLiteral("-movflags"), QStringLiteral("empty_moov+default_base_moof"),
                  QStringLiteral("-frag_duration"), QStringLiteral("250000"), path});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return path;
}

// A segment's picture as the video writer makes it: dark frames at 30 fps
// for `seconds`, frame `flash` white.
QString videoFile(const QString &folder, int width, int height, double seconds, int flash)
{
    RecordingVideoWriter::Settings settings{width, height, 30};
    settings.folder = folder;
    auto made = RecordingVideoWriter::create(settings);
    EXPECT_TRUE(made.ok());
    if (!made)
        return {};
    auto &writer = *made;
    const int frames = int(std::llround(seconds * 30));
    for (int i = 0; i < frames; ++i) {
        const int64_t before = writer->writtenFrames();
        writer->appendScreenFrame(
            flatFrame(width, height, i == flash ? qRgb(255, 255, 255) : qRgb(30, 30, 30), 50.0 + i / 30.0));
        EXPECT_TRUE(waitUntil([&] { return writer->writtenFrames() > before; }));
    }
    std::optional<Result<RecordingVideoWriter::Finished>> finished;
    writer->finish(ticks(seconds), [&](Result<RecordingVideoWriter::Finished> r) { finished.emplace(std::move(r)); });
    EXPECT_TRUE(waitUntil([&] { return finished.has_value(); }));
    EXPECT_TRUE(finished && finished->ok());
    return writer->url();
}

// The times (seconds) at which a sound's loud clicks begin.
std::vector<double> clicks(const DecodedSound &sound)
{
    std::vector<double> found;
    double last = -1;
    for (size_t i = 0; i < sound.samples.size(); ++i) {
        const double time = sound.start + double(i) / sound.rate;
        if (std::abs(sound.samples[i]) > 0.6 && time - last > 0.1)
            found.push_back(time);
        if (std::abs(sound.samples[i]) > 0.6)
            last = time;
    }
    return found;
}

// The times of the white frames of a file.
std::vector<double> flashes(const QString &path)
{
    std::vector<double> found;
    for (const DecodedFrame &frame : decodeVideo(path)) {
        if (qGray(frame.image.pixel(frame.image.width() / 2, frame.image.height() / 2)) > 200)
            found.push_back(frame.time);
    }
    return found;
}

struct Segment {
    QString raw;
    QString video;
    int64_t duration;
    int64_t videoOffset; // where the writer's time 0 lies on the raw file's timeline
};

// Each segment's picture and sound placed one after the other, each cut to
// the window 0 … duration of its raw file's timeline.
RecordingJoinPlan plan(const std::vector<Segment> &segments)
{
    RecordingJoinPlan plan;
    plan.audio.resize(1);
    int64_t cursor = 0;
    const auto place = [&](std::vector<RecordingJoinPiece> &track, const QString &file,
                           const RecordingMediaTrack &source, int64_t offset, int64_t window) {
        const int64_t start = std::max<int64_t>(source.start + offset, 0);
        const int64_t end = std::min(source.start + source.duration + offset, window);
        if (end > start)
            track.push_back({file, source.index, start - offset, end - start, cursor + start});
    };
    for (const Segment &segment : segments) {
        const RecordingMediaInfo video = probeRecordingMedia(segment.video);
        const RecordingMediaInfo raw = probeRecordingMedia(segment.raw);
        place(plan.video, segment.video, video.tracks.at(0), segment.videoOffset, segment.duration);
        place(plan.audio[0], segment.raw, raw.tracks.at(0), 0, segment.duration);
        cursor += segment.duration;
    }
    plan.duration = cursor;
    return plan;
}

} // namespace

TEST(RecordingMediaFiles, ProbesTheLengthOrFailsClearly)
{
    QTemporaryDir folder;
    const QString sound = soundFile(folder.path(), QStringLiteral("sound.mp4"), 1.5, 0.5);
    const RecordingMediaInfo info = probeRecordingMedia(sound);
    ASSERT_EQ(info.tracks.size(), 1u);
    EXPECT_EQ(info.tracks[0].kind, RecordingMediaTrack::Kind::audio);
    EXPECT_EQ(info.tracks[0].start, 0);
    // 1.5 s of sound and AAC's 1024 samples of priming.
    EXPECT_NEAR(info.duration, ticks(1.5 + 1024 / 48000.0), ticks(0.001));
    EXPECT_FALSE(info.origin); // a file from elsewhere says nothing of its time 0
    // A writer's file tells the uptime of its first frame.
    const RecordingMediaInfo video = probeRecordingMedia(videoFile(folder.path(), 160, 120, 0.5, 0));
    ASSERT_EQ(video.tracks.size(), 1u);
    EXPECT_EQ(video.tracks[0].kind, RecordingMediaTrack::Kind::video);
    EXPECT_EQ(video.duration, ticks(0.5));
    ASSERT_TRUE(video.origin);
    EXPECT_DOUBLE_EQ(*video.origin, 50.0);

    // A file cut off in its header, a file that is no movie, a
    // missing file, a folder.
    QFile full(sound);
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    const QByteArray bytes = full.readAll();
    const auto write = [&](const QString &name, const QByteArray &content) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    };
    struct Case {
        const char *name;
        QString path;
        QString domain;
    };
    for (const Case &c : {
             Case{"cut off in its header", write(QStringLiteral("cut.mp4"), bytes.left(200)),
                  QStringLiteral("VeltrimRecording")},
             Case{"not a movie", write(QStringLiteral("text.mp4"), "just text\n"), QStringLiteral("FFmpeg")},
             Case{"missing", folder.filePath(QStringLiteral("none.mp4")), QStringLiteral("POSIX")},
             Case{"a folder", folder.path(), QStringLiteral("POSIX")},
         }) {
        SCOPED_TRACE(c.name);
        try {
            const RecordingMediaInfo probed = probeRecordingMedia(c.path);
            FAIL() << "a length was read: " << probed.duration;
        } catch (const RecordingMediaError &failure) {
            EXPECT_FALSE(failure.error().message.isEmpty());
            if (!c.domain.isEmpty())
                EXPECT_EQ(failure.error().domain, c.domain);
        }
    }
}

TEST(RecordingMediaFiles, JoinsThreeSegmentsKeepingPictureAndSoundInStep)
{
    // As after pausing twice: three segments, each with its own picture
    // (a white flash frame) and sound (a click), the picture starting a
    // little after the sound in two of them.
    QTemporaryDir folder;
    const std::vector<Segment> segments = {
        {soundFile(folder.path(), QStringLiteral("raw1.mp4"), 2.2, 1.2), videoFile(folder.path(), 160, 120, 2.0, 15),
         ticks(2.0), ticks(0.1)},
        {soundFile(folder.path(), QStringLiteral("raw2.mp4"), 1.6, 0.4), videoFile(folder.path(), 160, 120, 1.5, 30),
         ticks(1.5), ticks(0.05)},
        {soundFile(folder.path(), QStringLiteral("raw3.mp4"), 2.0, 1.5), videoFile(folder.path(), 160, 120, 1.8, 9),
         ticks(1.8), 0},
    };
    const RecordingJoinPlan joinPlan = plan(segments);
    const QString output = folder.filePath(QStringLiteral(".Veltrim-joined.mp4"));
    joinRecordingMedia(joinPlan, output);

    // The length is the sum of the segments' lengths, within a frame.
    const RecordingMediaInfo joined = probeRecordingMedia(output);
    EXPECT_NEAR(double(joined.duration) / 60000, 5.3, 1 / 30.0);
    ASSERT_EQ(joined.tracks.size(), 2u);
    EXPECT_EQ(joined.tracks[0].kind, RecordingMediaTrack::Kind::video);
    EXPECT_EQ(joined.tracks[1].kind, RecordingMediaTrack::Kind::audio);
    // The index is at the front of the file.
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(4096);
    EXPECT_LT(head.indexOf("moov"), head.indexOf("mdat") < 0 ? 4096 : head.indexOf("mdat"));

    // Each flash and each click where its segment's place and its own time
    // in the segment put it, within one frame.
    std::vector<double> expectedFlashes, expectedClicks;
    double cursor = 0;
    for (const Segment &segment : segments) {
        for (double flash : flashes(segment.video))
            expectedFlashes.push_back(cursor + double(segment.videoOffset) / 60000 + flash);
        for (double click : clicks(decodeSound(segment.raw)))
            expectedClicks.push_back(cursor + click);
        cursor += double(segment.duration) / 60000;
    }
    ASSERT_EQ(expectedFlashes.size(), 3u);
    ASSERT_EQ(expectedClicks.size(), 3u);
    const std::vector<double> joinedFlashes = flashes(output);
    const std::vector<double> joinedClicks = clicks(decodeSound(output));
    ASSERT_EQ(joinedFlashes.size(), 3u);
    ASSERT_EQ(joinedClicks.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(joinedFlashes[i], expectedFlashes[i], 1 / 30.0) << "flash " << i;
        EXPECT_NEAR(joinedClicks[i], expectedClicks[i], 1 / 30.0) << "click " << i;
        // Picture and sound keep their distance.
        EXPECT_NEAR(joinedClicks[i] - joinedFlashes[i], expectedClicks[i] - expectedFlashes[i], 1 / 30.0);
    }
}

TEST(RecordingMediaFiles, JoinsEverySoundTrackOfFilesFromElsewhere)
{
    // A raw file with two sound tracks (microphone and system sound, as
    // other recorders write them), then one with only one.
    QTemporaryDir folder;
    const QString twoTracks = folder.filePath(QStringLiteral("two.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"),
                                            QStringLiteral("-loglevel"),
                                            QStringLiteral("error"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("lavfi"),
                                            QStringLiteral("-i"),
                                            QStringLiteral("sine=frequency=440:sample_rate=48000:duration=1.5"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("lavfi"),
                                            QStringLiteral("-i"),
                                            QStringLiteral("sine=frequency=880:sample_rate=48000:duration=1.5"),
                                            QStringLiteral("-map"),
                                            QStringLiteral("0"),
                                            QStringLiteral("-map"),
                                            QStringLiteral("1"),
                                            QStringLiteral("-c:a"),
                                            QStringLiteral("aac"),
                                            QStringLiteral("-ac"),
                                            QStringLiteral("2"),
                                            twoTracks});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    const QString oneTrack = soundFile(folder.path(), QStringLiteral("one.mp4"), 1.5, 0.5);
    const QString video = videoFile(folder.path(), 160, 120, 1.0, 0);

    RecordingJoinPlan joinPlan;
    joinPlan.video = {{video, 0, 0, ticks(1.0), 0}, {video, 0, 0, ticks(1.0), ticks(1.0)}};
    joinPlan.audio = {{{twoTracks, 0, 0, ticks(1.0), 0}, {oneTrack, 0, 0, ticks(1.0), ticks(1.0)}},
                      {{twoTracks, 1, 0, ticks(1.0), 0}}};
    joinPlan.duration = ticks(2.0);
    const QString output = folder.filePath(QStringLiteral(".Veltrim-joined.mp4"));
    joinRecordingMedia(joinPlan, output);

    const RecordingMediaInfo joined = probeRecordingMedia(output);
    ASSERT_EQ(joined.tracks.size(), 3u);
    EXPECT_EQ(joined.tracks[1].kind, RecordingMediaTrack::Kind::audio);
    EXPECT_EQ(joined.tracks[2].kind, RecordingMediaTrack::Kind::audio);
    EXPECT_NEAR(double(joined.tracks[1].start + joined.tracks[1].duration) / 60000, 2.0, 0.025);
    // The second sound track ends with the first segment.
    EXPECT_NEAR(double(joined.tracks[2].start + joined.tracks[2].duration) / 60000, 1.0, 0.025);
    const DecodedSound second = decodeSound(output, 1);
    EXPECT_GT(toneStrength(second.samples, 48000, 880, 12000, 24000), 0.05); // the sine source plays at 1/8
    EXPECT_LT(toneStrength(second.samples, 48000, 440, 12000, 24000), 0.01);
}

TEST(RecordingMediaFiles, JoinRefusesDifferentSettingsAndNeverWritesOverAFile)
{
    QTemporaryDir folder;
    const QString raw = soundFile(folder.path(), QStringLiteral("raw.mp4"), 1.0, 0.5);
    const QString small = videoFile(folder.path(), 160, 120, 1.0, 0);
    const QString large = videoFile(folder.path(), 320, 240, 1.0, 0);
    RecordingJoinPlan mixed = plan({{raw, small, ticks(1.0), 0}, {raw, large, ticks(1.0), 0}});

    const QString output = folder.filePath(QStringLiteral(".Veltrim-out.mp4"));
    try {
        joinRecordingMedia(mixed, output);
        FAIL() << "pieces of different sizes were joined";
    } catch (const RecordingMediaError &failure) {
        EXPECT_EQ(failure.error().domain, QStringLiteral("VeltrimRecording"));
        EXPECT_EQ(failure.error().message,
                  QStringLiteral("The recorded pieces have different settings and cannot be joined."));
    }
    EXPECT_FALSE(QFileInfo::exists(output));

    // A file already at the output stays as it is.
    {
        QFile existing(output);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("the user's own file");
    }
    try {
        joinRecordingMedia(plan({{raw, small, ticks(1.0), 0}}), output);
        FAIL() << "the join wrote over a file";
    } catch (const RecordingMediaError &failure) {
        EXPECT_EQ(failure.error().domain, QStringLiteral("POSIX"));
        EXPECT_EQ(failure.error().code, EEXIST);
    }
    QFile existing(output);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("the user's own file"));

    // The move into place never replaces a file either.
    const QString joined = folder.filePath(QStringLiteral(".Veltrim-second.mp4"));
    joinRecordingMedia(plan({{raw, small, ticks(1.0), 0}}), joined);
    const Result<void> refused = RecordingSegmentFiles::moveWithoutReplacing(joined, output);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_TRUE(QFileInfo::exists(joined));
    const QString destination = folder.filePath(QStringLiteral("Veltrim-Demo.mp4"));
    EXPECT_TRUE(RecordingSegmentFiles::moveWithoutReplacing(joined, destination).ok());
    EXPECT_FALSE(QFileInfo::exists(joined));
    EXPECT_TRUE(QFileInfo::exists(destination));
}

TEST(RecordingMediaFiles, JobsAnswerOnTheMainThreadAndEndWithTheirOwner)
{
    QTemporaryDir folder;
    const QString raw = soundFile(folder.path(), QStringLiteral("raw.mp4"), 1.0, 0.5);
    const QString video = videoFile(folder.path(), 160, 120, 1.0, 0);
    const RecordingJoinPlan joinPlan = plan({{raw, video, ticks(1.0), 0}});
    std::optional<Result<RecordingMediaInfo>> probed;
    std::optional<Result<void>> joined;
    bool answered = false;
    {
        RecordingMediaJobs jobs;
        jobs.probe(raw, [&](Result<RecordingMediaInfo> r) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            probed.emplace(std::move(r));
        });
        jobs.join(joinPlan, folder.filePath(QStringLiteral(".Veltrim-a.mp4")),
                  [&](Result<void> r) { joined.emplace(std::move(r)); });
        ASSERT_TRUE(waitUntil([&] { return probed && joined; }));
        EXPECT_TRUE(probed->ok());
        EXPECT_TRUE(joined->ok());

        // A job whose owner goes first answers nothing, and a cancelled join
        // leaves no file.
        jobs.join(joinPlan, folder.filePath(QStringLiteral(".Veltrim-b.mp4")), [&](Result<void>) { answered = true; });
        jobs.probe(folder.filePath(QStringLiteral("none.mp4")), [&](Result<RecordingMediaInfo>) { answered = true; });
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    // The join was cancelled (no file) or had already completed (a whole
    // file); never a partial one.
    const QString cancelled = folder.filePath(QStringLiteral(".Veltrim-b.mp4"));
    if (QFileInfo::exists(cancelled))
        EXPECT_NEAR(double(probeRecordingMedia(cancelled).duration) / 60000, 1.0, 1 / 30.0);
}
