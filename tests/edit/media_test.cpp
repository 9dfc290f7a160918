#include "EditTestSupport.h"
#include "TestMedia.h"

#include "edit/RecordingEditMedia.h"
#include "edit/RecordingFrameTimes.h"
#include "edit/RecordingMediaInput.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/stat.h>

#include <chrono>
#include <functional>

using namespace veltrim;

namespace {

bool put(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

TEST(RecordingMediaInput, OpensOnlyLocalMp4Files)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString movie = dir.filePath(QStringLiteral("tiny.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=size=64x48:rate=10"), QStringLiteral("-t"), QStringLiteral("0.5"),
                  QStringLiteral("-c:v"), QStringLiteral("mpeg4"), movie});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    const MediaInput input = openRecordingMedia(movie);
    ASSERT_TRUE(input);
    ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    EXPECT_EQ(input->nb_streams, 1u);
    EXPECT_EQ(input->streams[0]->codecpar->width, 64);

    // Playlists that would pull other files or addresses into an export,
    // also under a movie's name.
    const QString hls = dir.filePath(QStringLiteral("playlist.mp4"));
    ASSERT_TRUE(put(hls, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:///etc/passwd\n"
                         "#EXTINF:1,\nhttp://127.0.0.1:9/x.ts\n#EXT-X-ENDLIST\n"));
    const QString concat = dir.filePath(QStringLiteral("concat.mp4"));
    ASSERT_TRUE(put(concat, ("ffconcat version 1.0\nfile '" + movie + "'\n").toUtf8()));
    const QString fifo = dir.filePath(QStringLiteral("pipe.mp4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString notAMovie = QStringLiteral("This file is not a movie that Veltrim can open.");

    // Refused by the demuxer or before it: the user reads the program's
    // words, never FFmpeg's.
    const struct {
        const char *name;
        QString path;
    } cases[] = {
        {"HLS playlist", hls},
        {"concat playlist", concat},
        {"FIFO", fifo},
        {"device", QStringLiteral("/dev/zero")},
        {"folder", dir.path()},
        {"relative path", QStringLiteral("tiny.mp4")},
        {"missing file", dir.filePath(QStringLiteral("missing.mp4"))},
    };
    const auto started = std::chrono::steady_clock::now();
    for (const auto &c : cases) {
        try {
            openRecordingMedia(c.path);
            ADD_FAILURE() << c.name << " was opened";
        } catch (const RecordingOpenError &error) {
            EXPECT_EQ(error.localizedDescription(), notAMovie) << c.name;
        } catch (const EditError &error) {
            ADD_FAILURE() << c.name << " failed otherwise: " << error.localizedDescription().toStdString();
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// What loading reads of a recording, pinned on movies written the way
// FFmpeg's MP4 muxer writes them: an edit list hides the video's B-frame
// delay and the AAC encoder's priming, so both start at 0; sound that starts
// late starts where its first (priming) sample lies.
TEST(RecordingEditMedia, LoadsTracksSpansAndTransform)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const double priming = 1024.0 / 48000;
    struct Case {
        const char *name;
        test::TestMovie movie;
        QList<double> audioStarts;
        QList<double> audioEnds;
        int quarterTurns;
        QSize displaySize;
    };
    test::TestMovie plain;
    plain.sounds = {test::TestSound{}};
    test::TestMovie late = plain;
    late.sounds = {test::TestSound{0.5, 2.5}, test::TestSound{0, 2}};
    test::TestMovie turned;
    turned.rotation = 90;
    test::TestMovie upsideDown;
    upsideDown.rotation = 180;
    test::TestMovie silent;
    const Case cases[] = {
        {"B-frames and AAC", plain, {0}, {3}, 0, {160, 96}},
        {"sound 0.5 s late, sound ending early", late, {0.5 - priming, 0}, {3, 2}, 0, {160, 96}},
        {"a quarter turn", turned, {}, {}, 1, {96, 160}},
        {"half a turn", upsideDown, {}, {}, 2, {160, 96}},
        {"no sound", silent, {}, {}, 0, {160, 96}},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("movie%1.mp4").arg(n++));
        test::writeMovie(path, c.movie);
        const RecordingEditMedia media = RecordingEditMedia::load(path);
        EXPECT_EQ(media.asset, path) << c.name;
        EXPECT_NEAR(media.duration, 3, 0.001) << c.name;
        EXPECT_EQ(media.video.track, 0) << c.name;
        EXPECT_EQ(media.video.available, RecordingMediaRange::fromTo(0, recordingMediaTime(3))) << c.name;
        EXPECT_EQ(media.naturalSize, QSize(160, 96)) << c.name;
        EXPECT_EQ(media.quarterTurns(), c.quarterTurns) << c.name;
        EXPECT_EQ(media.displaySize(), c.displaySize) << c.name;
        ASSERT_EQ(media.audio.size(), c.audioStarts.size()) << c.name;
        for (int a = 0; a < media.audio.size(); ++a) {
            EXPECT_EQ(media.audio[a].track, a + 1) << c.name;
            // The container keeps times in milliseconds for the late start.
            EXPECT_NEAR(recordingSeconds(media.audio[a].available.start), c.audioStarts[a], 0.001) << c.name;
            EXPECT_NEAR(recordingSeconds(media.audio[a].available.end()), c.audioEnds[a], 0.001) << c.name;
        }
    }
}

TEST(RecordingEditMedia, RefusesRecordingsWithoutVideoOrCutShort)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::TestMovie soundOnly;
    soundOnly.video = false;
    soundOnly.sounds = {test::TestSound{}};
    const QString sound = dir.filePath(QStringLiteral("sound.mp4"));
    test::writeMovie(sound, soundOnly);

    // Cut short: with the index at the end it is gone; with the index at
    // the front, samples it lists are missing.
    test::TestMovie movie;
    movie.sounds = {test::TestSound{}};
    const QString whole = dir.filePath(QStringLiteral("whole.mp4"));
    test::writeMovie(whole, movie);
    const QString indexAtEnd = dir.filePath(QStringLiteral("index-at-end.mp4"));
    ASSERT_TRUE(QFile::copy(whole, indexAtEnd));
    ASSERT_TRUE(QFile::resize(indexAtEnd, QFileInfo(whole).size() * 3 / 5));
    movie.faststart = true;
    const QString front = dir.filePath(QStringLiteral("front.mp4"));
    test::writeMovie(front, movie);
    const QString indexAtFront = dir.filePath(QStringLiteral("index-at-front.mp4"));
    ASSERT_TRUE(QFile::copy(front, indexAtFront));
    ASSERT_TRUE(QFile::resize(indexAtFront, QFileInfo(front).size() * 3 / 5));
    // Garbage after a valid header.
    const QString garbage = dir.filePath(QStringLiteral("garbage.mp4"));
    ASSERT_TRUE(put(garbage, QByteArray::fromHex("0000001866747970") + QByteArray(4096, '\x5a')));

    const QString noVideo = QStringLiteral("This recording has no video.");
    const QString notAMovie = QStringLiteral("This file is not a movie that Veltrim can open.");
    struct Case {
        const char *name;
        QString path;
        QString message;
    };
    const Case cases[] = {
        {"sound only", sound, noVideo},
        {"cut short, index at the end", indexAtEnd, notAMovie},
        {"cut short, index at the front", indexAtFront, notAMovie},
        {"garbage", garbage, notAMovie},
    };
    for (const Case &c : cases) {
        try {
            RecordingEditMedia::load(c.path);
            ADD_FAILURE() << c.name << " was loaded";
        } catch (const EditError &error) {
            EXPECT_EQ(error.localizedDescription(), c.message) << c.name;
        }
    }
    // The whole ones load.
    EXPECT_NO_THROW(RecordingEditMedia::load(whole));
    EXPECT_NO_THROW(RecordingEditMedia::load(front));
}

// The spans and the length are what the streams hold, whatever the file's
// header declares: a header claiming hours for seconds of packets, or a
// track declared shorter than its frames, gives the length of the packets; a
// first picture a few milliseconds after 0 (as files joined by FFmpeg's
// concat demuxer have it) covers the time before it.
TEST(RecordingEditMedia, SpansAreWhatTheStreamsHoldNotWhatTheHeaderDeclares)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The recording's length and the video's, case by case.
    const double lengths[] = {3, 3, 3.021};
    int n = 0;
    for (const test::DeclaredLengthCase &c : test::declaredLengthCases()) {
        const QString path = dir.filePath(QStringLiteral("movie%1.mp4").arg(n));
        test::writeMovie(path, c.movie);
        c.damage(path);
        const RecordingEditMedia media = RecordingEditMedia::load(path);
        const double length = lengths[n++];
        EXPECT_NEAR(media.duration, length, 0.001) << c.name;
        EXPECT_EQ(media.video.available.start, 0) << c.name;
        EXPECT_NEAR(recordingSeconds(media.video.available.end()), length, 0.001) << c.name;
        ASSERT_EQ(media.audio.size(), 1) << c.name;
        EXPECT_NEAR(recordingSeconds(media.audio[0].available.end()), 3, 0.001) << c.name;
    }
}

// The frame that shows at a time, read from the packets: the latest frame
// starting at or before it (at a frame's own start, that frame), the first
// frame before the picture starts, the last one after it ends; asked in any
// order, across key frames (one a second), with B-frames reordering the
// packets.
TEST(RecordingFrameTimes, FindsTheFrameThatShowsAtATime)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::TestMovie movie;
    movie.videoStart = 0.021;
    movie.sounds = {test::TestSound{}};
    const QString path = dir.filePath(QStringLiteral("movie.mp4"));
    test::writeMovie(path, movie);
    // Frame i starts at 0.021 + i / 30 s (the container keeps 1/15360 s).
    const auto start = [](int frame) { return recordingMediaTime(std::round((0.021 + frame / 30.0) * 15360) / 15360); };
    RecordingFrameTimes frames(path, 0);
    const struct {
        double at;
        int frame;
    } cases[] = {
        {1.5, 44},  {0, 0},     {0.02, 0}, {2.9, 86}, {10, 89},   {1.0, 29},
        {1.06, 31}, {0.55, 15}, {2.0, 59}, {0.9, 26}, {1.99, 59}, {1.04, 30},
    };
    for (const auto &c : cases) {
        const std::optional<qint64> found = frames.frameAt(recordingMediaTime(c.at));
        ASSERT_TRUE(found) << c.at;
        EXPECT_EQ(*found, start(c.frame)) << "at " << c.at << " s: frame " << c.frame;
    }
    // At a frame's own start, that frame.
    EXPECT_EQ(frames.frameAt(start(40)), start(40));
    EXPECT_EQ(frames.frameAt(start(40) - 1), start(39));

    // The pictures of frames, decoded from the key frame before them and
    // fitted into a size of another aspect; frames in a row, so that
    // B-frames no other frame refers to are among them.
    RecordingFramePictures pictures(path, 0);
    for (const int frame : {40, 41, 42, 43, 44, 45, 0, 89, 31, 59}) {
        const QImage picture = pictures.pictureAt(start(frame), {120, 120});
        ASSERT_FALSE(picture.isNull()) << "frame " << frame;
        EXPECT_EQ(picture.size(), QSize(120, 72)) << "frame " << frame;
        EXPECT_EQ(test::readIndex(picture), frame);
    }
    EXPECT_TRUE(pictures.pictureAt(start(40) + 100, {120, 120}).isNull()) << "no frame starts there";
}
