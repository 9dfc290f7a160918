// The video writer's files, written from generated frames and read back
// with libavformat.
#include "MediaTestSupport.h"

#include "platform/core/Clock.h"
#include "recording/RecordingMediaFiles.h"
#include "recording/RecordingSegmentFiles.h"
#include "recording/RecordingVideoWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>

using namespace veltrim;
using namespace veltrim::test;

namespace {

constexpr double t0 = 1000.0; // system-uptime seconds of the first frame

std::unique_ptr<RecordingVideoWriter> makeWriter(RecordingVideoWriter::Settings settings)
{
    auto made = RecordingVideoWriter::create(std::move(settings));
    if (!made) {
        ADD_FAILURE() << made.error().message.toStdString();
        return nullptr;
    }
    return std::move(*made);
}

// Appends a frame and waits until the writer took it, so that no frame of a
// test is dropped for a busy encoder.
void appendAndWait(RecordingVideoWriter &writer, ScreenFrame frame)
{
    const int64_t before = writer.writtenFrames();
    writer.appendScreenFrame(std::move(frame));
    ASSERT_TRUE(waitUntil([&] { return writer.writtenFrames() > before; }));
}

// The finished file's path, or the error.
Result<QString> finishAndWait(RecordingVideoWriter &writer, std::optional<int64_t> duration,
                              double *firstFrameTime = nullptr)
{
    std::optional<Result<RecordingVideoWriter::Finished>> result;
    writer.finish(duration, [&](Result<RecordingVideoWriter::Finished> r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
    if (!result)
        return Error{};
    if (!result->ok())
        return result->error();
    if (firstFrameTime)
        *firstFrameTime = (*result)->firstFrameTime;
    return (*result)->path;
}

int64_t ticks(double seconds)
{
    return std::llround(seconds * 60000);
}

// The frames of a file being written, as they stand on disk once it holds
// at least `atLeast` (the writer may be amid a fragment), or after a while.
std::vector<DecodedFrame> framesOnDisk(const RecordingVideoWriter &writer, size_t atLeast)
{
    std::vector<DecodedFrame> frames;
    waitUntil(
        [&] {
            frames = decodeVideo(writer.url());
            return frames.size() >= atLeast;
        },
        20);
    return frames;
}

// A picture with detail (a gradient, and a square at `square`), so that a
// decoder that took a wrong reference would show it.
std::shared_ptr<const QImage> texture(int width, int height, int square)
{
    auto image = std::make_shared<QImage>(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image->setPixel(x, y, qRgb((x * 255) / width, (y * 255) / height, 96));
    for (int y = 8; y < 24 && y < height; ++y)
        for (int x = square; x < square + 16 && x < width; ++x)
            image->setPixel(x, y, qRgb(255, 255, 255));
    return image;
}

// The mean difference of two pictures' grey values, 0 to 255.
double difference(const QImage &a, const QImage &b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return sum / (a.width() * a.height());
}

// The longest run of frames without a key frame.
int longestKeyGap(const Track &video)
{
    int sinceKey = 0, longest = 0;
    for (bool key : video.keys) {
        sinceKey = key ? 0 : sinceKey + 1;
        longest = std::max(longest, sinceKey);
    }
    return longest;
}

std::vector<int64_t> framesOf(const Track &video, int fps)
{
    std::vector<int64_t> out;
    for (int64_t p : video.pts)
        out.push_back(av_rescale_q(p, video.timeBase, AVRational{1, fps}));
    return out;
}

} // namespace

// The file has a frame for every tick from its time 0 to its end: a tick
// without a frame, and a tick whose picture is the one before, repeat the
// picture before without encoding it, and every picture decodes as it was.
TEST(RecordingVideoWriter, EveryTickHasItsFrameAndRepeatsCostNoEncoding)
{
    struct Picture {
        int tick;   // of the capture's clock, from the first frame
        int square; // where its square is; the same number: the same image
    };
    struct Case {
        const char *name;
        std::vector<Picture> frames;
        double seconds; // the segment's length
        int encoded;    // pictures encoded
        int unchanged;  // ticks repeating a picture that did not change
        int missed;     // ticks that came without a frame
    };
    std::vector<Picture> moving, still, longer;
    for (int i = 0; i < 90; ++i) {
        if (i < 60) {
            moving.push_back({i, 4 + i});
            still.push_back({i, 4});
        }
        longer.push_back({i, 4});
    }
    // Moving, then still for a while (a key frame falls due twice while
    // nothing changes), then moving again with ticks missed.
    std::vector<Picture> mixed{{0, 4}, {1, 5}, {2, 6}};
    for (int i = 3; i < 75; ++i)
        mixed.push_back({i, 6});
    for (const int i : {75, 76, 80, 81, 89})
        mixed.push_back({i, i - 60});
    for (const Case &c : {
             Case{"a new picture every tick", moving, 2.0, 60, 0, 0},
             // One picture for two seconds: encoded once, the key frame a
             // second in is the first one again.
             Case{"nothing changes", still, 2.0, 1, 59, 0},
             // Trimmed before its last ticks, as a stop trims a segment
             // (the encoder was given up a second in): the file still ends
             // at its length, without them.
             Case{"nothing changes, the end trimmed", longer, 2.9, 1, 89, 0},
             // The last frame at 1 s: the ticks up to 2 s repeat it.
             Case{"frames up to 1 s", std::vector<Picture>(moving.begin(), moving.begin() + 31), 2.0, 31, 0, 0},
             // A key frame is due at tick 30 while nothing changes: the
             // picture is encoded once more, as a key frame, which tick 60
             // repeats as it is. Tick 75's picture is the first of a fresh
             // encoder (the one before gave up what it held while nothing
             // changed): a key frame, from which the next is a second away.
             Case{"still, then moving with ticks missed", mixed, 3.2, 3 + 1 + 5, 72, 10},
         }) {
        SCOPED_TRACE(c.name);
        auto writer = makeWriter({64, 48, 30});
        ASSERT_TRUE(writer);
        EXPECT_TRUE(QFileInfo(writer->url()).fileName().startsWith(QStringLiteral("Veltrim-Video-")));
        std::map<int, std::shared_ptr<const QImage>> images; // by square
        std::map<int, int> squareAt;                         // tick → square shown
        for (const Picture &frame : c.frames) {
            auto &image = images[frame.square];
            if (!image)
                image = texture(64, 48, frame.square);
            appendAndWait(*writer, ScreenFrame{image, t0 + frame.tick / 30.0});
            squareAt[frame.tick] = frame.square;
        }
        double firstFrameTime = 0;
        const Result<QString> file = finishAndWait(*writer, ticks(c.seconds), &firstFrameTime);
        ASSERT_TRUE(file.ok()) << file.error().message.toStdString();
        EXPECT_EQ(*file, writer->url());
        EXPECT_EQ(firstFrameTime, t0);
        EXPECT_EQ(writer->droppedFrames(), 0);
        EXPECT_EQ(writer->encodedFrames(), c.encoded);
        EXPECT_EQ(writer->unchangedFrames(), c.unchanged);
        EXPECT_EQ(writer->missedFrames(), c.missed);

        const FileInfo info = readFile(*file);
        ASSERT_EQ(info.tracks.size(), 1u);
        const Track &video = info.tracks[0];
        EXPECT_EQ(video.type, AVMEDIA_TYPE_VIDEO);
        const int count = int(std::ceil(c.seconds * 30 - 1e-9));
        std::vector<int64_t> every(size_t(count), 0);
        std::iota(every.begin(), every.end(), 0);
        EXPECT_EQ(framesOf(video, 30), every);
        EXPECT_EQ(video.start, 0);
        EXPECT_EQ(video.end, ticks(c.seconds));
        // A key frame at least every 30 frames.
        EXPECT_TRUE(video.keys.front());
        EXPECT_LT(longestKeyGap(video), 30);
        // The file's time 0 is the first frame's system-uptime time.
        EXPECT_EQ(info.metadata.count(RecordingSegmentFiles::originTag), 1u);
        EXPECT_NEAR(std::stod(info.metadata.at(RecordingSegmentFiles::originTag)), t0, 1e-6);

        // Each frame shows the picture of its tick, or of the last tick
        // before it that had one; repeats are the picture before exactly.
        const std::vector<DecodedFrame> frames = decodeVideo(*file);
        ASSERT_EQ(int(frames.size()), count);
        int shown = squareAt.begin()->second;
        QStringList faults;
        for (int i = 0; i < count; ++i) {
            const bool own = squareAt.count(i) > 0;
            const bool repeat = !own || (i > 0 && squareAt.count(i - 1) && squareAt[i - 1] == squareAt[i]);
            if (own)
                shown = squareAt[i];
            if (difference(frames[size_t(i)].image, *texture(64, 48, shown)) > 3)
                faults << QStringLiteral("frame %1 is not square %2").arg(i).arg(shown);
            // A key frame falling due while nothing changes is the picture
            // encoded anew, close to it but no copy.
            if (repeat && i > 0 && !video.keys[size_t(i)] && frames[size_t(i)].image != frames[size_t(i - 1)].image)
                faults << QStringLiteral("frame %1 is no exact repeat").arg(i);
        }
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QStringLiteral("; ")).toStdString();
    }
}

// A screen that stops changing: what the encoder held then, and every tick
// since but the last moments, reach the file on disk while it is written
// (what a kill would leave), and the file goes on exactly when the picture
// moves again: the next picture comes from a fresh encoder whose stream goes
// on in the file and joins a neighbouring segment's by copying packets.
TEST(RecordingVideoWriter, AScreenThatStopsChangingReachesTheDiskAndGoesOnExactly)
{
    constexpr int width = 128, height = 96;
    // The square each tick shows (the same square: the same image). Moving
    // for 1.5 s, still for 2.5 s (the key frame due at tick 60 shows the
    // still picture, ticks 90 and 120 repeat it), moving again from tick
    // 121, right after a repeated key frame, and still for the last half
    // second, too short to give the encoder up.
    std::vector<int> squareAt;
    for (int tick = 0; tick < 165; ++tick)
        squareAt.push_back(tick < 45 ? 4 + tick : tick <= 120 ? 60 : tick <= 150 ? tick - 110 : 40);
    std::map<int, std::shared_ptr<const QImage>> images;
    const auto append = [&](RecordingVideoWriter &writer, int tick) {
        auto &image = images[squareAt[size_t(tick)]];
        if (!image)
            image = texture(width, height, squareAt[size_t(tick)]);
        appendAndWait(writer, ScreenFrame{image, t0 + tick / 30.0});
    };
    auto writer = makeWriter({width, height, 30});
    ASSERT_TRUE(writer);
    for (int tick = 0; tick <= 120; ++tick)
        append(*writer, tick);

    // While it is written: the file on disk holds every frame up to a
    // second before the newest tick.
    const std::vector<DecodedFrame> onDisk = framesOnDisk(*writer, 91);
    EXPECT_GE(onDisk.size(), 91u) << "frames on disk of 121";

    for (int tick = 121; tick < 165; ++tick)
        append(*writer, tick);
    const Result<QString> file = finishAndWait(*writer, ticks(165 / 30.0));
    ASSERT_TRUE(file.ok()) << file.error().message.toStdString();
    EXPECT_EQ(writer->encoderRestarts(), 1);
    EXPECT_EQ(writer->droppedFrames(), 0);

    // Every frame shows its tick's picture; a tick whose picture did not
    // change repeats the frame before exactly (a key frame encoded anew
    // aside); what was on disk is the file's beginning as it stands.
    const FileInfo info = readFile(*file);
    ASSERT_EQ(info.tracks.size(), 1u);
    const Track &video = info.tracks[0];
    const std::vector<DecodedFrame> frames = decodeVideo(*file);
    ASSERT_EQ(frames.size(), squareAt.size());
    EXPECT_TRUE(video.keys.front());
    EXPECT_LT(longestKeyGap(video), 30);
    QStringList faults;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (difference(frames[i].image, *texture(width, height, squareAt[i])) > 3)
            faults << QStringLiteral("frame %1 is not square %2").arg(i).arg(squareAt[i]);
        if (i > 0 && squareAt[i] == squareAt[i - 1] && !video.keys[i] && frames[i].image != frames[i - 1].image)
            faults << QStringLiteral("frame %1 is no exact repeat").arg(i);
        if (i < onDisk.size() && onDisk[i].image != frames[i].image)
            faults << QStringLiteral("frame %1 on disk was another").arg(i);
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QStringLiteral("; ")).toStdString();

    // Two IDR pictures in a row (the repeated key frame of tick 120 and the
    // fresh encoder's first) carry different numbers, as decoders need.
    const std::vector<int> ids = idrPictureIds(video.parameters, videoPackets(*file));
    ASSERT_EQ(ids.size(), frames.size());
    EXPECT_TRUE(ids[120] >= 0 && ids[121] >= 0) << "ticks 120 and 121 are IDR pictures";
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_FALSE(ids[i] >= 0 && ids[i] == ids[i - 1]) << "IDR pictures " << i - 1 << " and " << i;

    // Joined after a segment of another writer, by copying packets: every
    // frame as each file shows it.
    auto before = makeWriter({width, height, 30});
    ASSERT_TRUE(before);
    for (int tick = 0; tick < 30; ++tick)
        appendAndWait(*before, ScreenFrame{texture(width, height, 70 - tick), t0 + tick / 30.0});
    const Result<QString> neighbour = finishAndWait(*before, ticks(1.0));
    ASSERT_TRUE(neighbour.ok()) << neighbour.error().message.toStdString();
    QTemporaryDir folder;
    const QString joined = folder.filePath(QStringLiteral("joined.mp4"));
    RecordingJoinPlan plan;
    plan.video = {{*neighbour, 0, 0, ticks(1.0), 0}, {*file, 0, 0, ticks(165 / 30.0), ticks(1.0)}};
    plan.duration = ticks(1.0 + 165 / 30.0);
    ASSERT_NO_THROW(joinRecordingMedia(plan, joined));
    std::vector<DecodedFrame> expected = decodeVideo(*neighbour);
    expected.insert(expected.end(), frames.begin(), frames.end());
    const std::vector<DecodedFrame> together = decodeVideo(joined);
    ASSERT_EQ(together.size(), expected.size());
    for (size_t i = 0; i < together.size(); ++i)
        EXPECT_TRUE(together[i].image == expected[i].image) << "joined frame " << i;
}

// A screen that changes now and then also reaches the disk within a couple
// of seconds, giving its encoder up every second or two; typing (a new
// picture every few ticks) never does.
TEST(RecordingVideoWriter, AScreenThatChangesNowAndThenReachesTheDiskWithinSeconds)
{
    struct Case {
        const char *name;
        int every; // ticks between new pictures
        bool restarts;
    };
    for (const Case &c : {
             Case{"typing: a new picture every 0.1 s", 3, false},
             Case{"a blinking cursor: a new picture every 0.5 s", 15, true},
             Case{"a clock: a new picture every second", 30, true},
         }) {
        SCOPED_TRACE(c.name);
        auto writer = makeWriter({64, 48, 30});
        ASSERT_TRUE(writer);
        const int count = 180;
        std::vector<int> squareAt;
        std::vector<std::shared_ptr<const QImage>> images;
        for (int tick = 0; tick < count; ++tick) {
            if (tick % c.every == 0)
                images.push_back(texture(64, 48, 4 + int(images.size()) % 40));
            squareAt.push_back(4 + int(images.size() - 1) % 40);
            appendAndWait(*writer, ScreenFrame{images.back(), t0 + tick / 30.0});
        }
        const std::vector<DecodedFrame> onDisk = framesOnDisk(*writer, count - 60);
        EXPECT_GE(onDisk.size(), size_t(count - 60)) << "frames on disk of " << count;
        const Result<QString> file = finishAndWait(*writer, ticks(count / 30.0));
        ASSERT_TRUE(file.ok()) << file.error().message.toStdString();
        EXPECT_EQ(writer->encoderRestarts() > 0, c.restarts) << writer->encoderRestarts();
        EXPECT_LE(writer->encoderRestarts(), count / 30);
        const std::vector<DecodedFrame> frames = decodeVideo(*file);
        ASSERT_EQ(int(frames.size()), count);
        QStringList faults;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (difference(frames[i].image, *texture(64, 48, squareAt[i])) > 3)
                faults << QStringLiteral("frame %1 is not square %2").arg(i).arg(squareAt[i]);
            if (i < onDisk.size() && onDisk[i].image != frames[i].image)
                faults << QStringLiteral("frame %1 on disk was another").arg(i);
        }
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QStringLiteral("; ")).toStdString();
    }
}

// Frames given before the file begins warm the encoder and stay out of the
// file; the file's time 0 is the tick startAt() names, and a first frame
// that comes later than it stands for the ticks before it too.
TEST(RecordingVideoWriter, WarmUpFramesStayOutAndTheFileBeginsAtItsStartTick)
{
    auto writer = makeWriter({64, 48, 30});
    ASSERT_TRUE(writer);
    for (int i = 0; i < 45; ++i) {
        writer->warmUp(ScreenFrame{texture(64, 48, 40), t0 - 2 + i / 30.0});
        waitUntil([&] { return writer->encodedFrames() >= std::min(i + 1, 30); }, 10);
    }
    EXPECT_EQ(writer->encodedFrames(), 30) << "at most a second of warming up";
    writer->startAt(t0);
    // The frame of the tick before time 0 is too early; time 0's frame was
    // missed; the next one opens the file.
    writer->appendScreenFrame(ScreenFrame{texture(64, 48, 40), t0 - 1 / 30.0});
    appendAndWait(*writer, ScreenFrame{texture(64, 48, 4), t0 + 2 / 30.0});
    appendAndWait(*writer, ScreenFrame{texture(64, 48, 8), t0 + 3 / 30.0});
    double origin = 0;
    const Result<QString> file = finishAndWait(*writer, ticks(5 / 30.0), &origin);
    ASSERT_TRUE(file.ok()) << file.error().message.toStdString();
    EXPECT_EQ(origin, t0);
    EXPECT_EQ(writer->encodedFrames(), 30 + 2);
    EXPECT_EQ(writer->missedFrames(), 2);

    const FileInfo info = readFile(*file);
    ASSERT_EQ(info.tracks.size(), 1u);
    EXPECT_EQ(framesOf(info.tracks[0], 30), (std::vector<int64_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(info.tracks[0].keys.front());
    const std::vector<DecodedFrame> frames = decodeVideo(*file);
    ASSERT_EQ(frames.size(), 5u);
    for (const size_t i : {0, 1, 2})
        EXPECT_LT(difference(frames[i].image, *texture(64, 48, 4)), 3) << "frame " << i;
    for (const size_t i : {3, 4})
        EXPECT_LT(difference(frames[i].image, *texture(64, 48, 8)), 3) << "frame " << i;
}

TEST(RecordingVideoWriter, EncodesH264WithTheSegmentSettingsAndBt709Colours)
{
    auto writer = makeWriter({320, 240, 60});
    ASSERT_TRUE(writer);
    // A flat red picture for 2.5 s at 60 fps.
    for (int i = 0; i < 150; ++i)
        appendAndWait(*writer, flatFrame(320, 240, qRgb(255, 0, 0), t0 + i / 60.0));
    const Result<QString> file = finishAndWait(*writer, ticks(2.5));
    ASSERT_TRUE(file.ok()) << file.error().message.toStdString();

    const FileInfo info = readFile(*file);
    ASSERT_EQ(info.tracks.size(), 1u);
    const Track &video = info.tracks[0];
    const AVCodecParameters *p = video.parameters;
    EXPECT_EQ(p->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(p->width, 320);
    EXPECT_EQ(p->height, 240);
    EXPECT_GT(p->extradata_size, 0); // global header: parameter sets in the file header
    EXPECT_EQ(p->color_primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(p->color_trc, AVCOL_TRC_IEC61966_2_1);
    EXPECT_EQ(p->color_space, AVCOL_SPC_BT709);
    EXPECT_EQ(p->color_range, AVCOL_RANGE_MPEG);
    // No B-frames: presentation order is decoding order. A key frame at
    // least every 60 frames.
    EXPECT_TRUE(std::is_sorted(video.pts.begin(), video.pts.end()));
    EXPECT_TRUE(video.keys.front());
    EXPECT_LT(longestKeyGap(video), 60);

    // BT.709, limited range: pure red is Y' 63, Cb 102, Cr 240 (BT.601
    // would give Y' 81, Cb 90).
    AVFormatContext *raw = nullptr;
    ASSERT_GE(avformat_open_input(&raw, QFile::encodeName(*file).constData(), nullptr, nullptr), 0);
    media::InputContext input(raw);
    avformat_find_stream_info(raw, nullptr);
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    media::CodecContext decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), raw->streams[0]->codecpar);
    ASSERT_GE(avcodec_open2(decoder.get(), codec, nullptr), 0);
    media::Packet packet(av_packet_alloc());
    media::Frame frame(av_frame_alloc());
    bool decoded = false;
    while (!decoded && av_read_frame(raw, packet.get()) >= 0) {
        avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        decoded = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
    }
    if (!decoded) {
        avcodec_send_packet(decoder.get(), nullptr);
        decoded = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
    }
    ASSERT_TRUE(decoded);
    EXPECT_NEAR(frame->data[0][120 * frame->linesize[0] + 160], 63, 2);
    EXPECT_NEAR(frame->data[1][60 * frame->linesize[1] + 80], 102, 2);
    EXPECT_NEAR(frame->data[2][60 * frame->linesize[2] + 80], 240, 2);
}

TEST(RecordingVideoWriter, FinishWithoutAnyFrameFailsAndDiscardRemovesTheFile)
{
    auto writer = makeWriter({64, 48, 30});
    ASSERT_TRUE(writer);
    const QString path = writer->url();
    ASSERT_TRUE(QFileInfo::exists(path));
    const Result<QString> file = finishAndWait(*writer, ticks(1.0));
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().domain, QStringLiteral("VeltrimVideo"));
    EXPECT_EQ(file.error().code, 2);
    EXPECT_EQ(file.error().message, QStringLiteral("No recorded video was available."));

    bool discarded = false;
    writer->discard([&] { discarded = true; });
    ASSERT_TRUE(waitUntil([&] { return discarded; }));
    EXPECT_FALSE(QFileInfo::exists(path));

    // A writer that wrote frames and is discarded leaves nothing either.
    auto second = makeWriter({64, 48, 30});
    ASSERT_TRUE(second);
    appendAndWait(*second, flatFrame(64, 48, qRgb(1, 2, 3), t0));
    bool done = false;
    second->discard([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(QFileInfo::exists(second->url()));
    second->appendScreenFrame(flatFrame(64, 48, qRgb(1, 2, 3), t0 + 1)); // ignored
    EXPECT_EQ(second->writtenFrames(), 1);
}

TEST(RecordingVideoWriter, SegmentFilesArePrivate)
{
    auto writer = makeWriter({64, 48, 30});
    ASSERT_TRUE(writer);
    struct stat file {
    }, folder{};
    ASSERT_EQ(::stat(QFile::encodeName(writer->url()).constData(), &file), 0);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(writer->url()).absolutePath()).constData(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFileInfo(writer->url()).absolutePath().startsWith(qEnvironmentVariable("XDG_CACHE_HOME")));

    // A folder someone made looser is made private again; a link in its
    // place is refused.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(writer->url()).absolutePath()).constData(), 0755), 0);
    auto again = RecordingSegmentFiles::folder();
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(::stat(QFile::encodeName(*again).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // Two new files never share a name, and never replace an existing one.
    auto a = RecordingSegmentFiles::create(*again, RecordingSegmentFiles::rawPrefix());
    auto b = RecordingSegmentFiles::create(*again, RecordingSegmentFiles::rawPrefix());
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(QFileInfo(*a).fileName().contains(QRegularExpression(
        QStringLiteral("^Veltrim-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.mp4$"))));
}

TEST(RecordingVideoWriter, AWriteFailureIsReportedAtOnceAndLeavesTheFileEndingWithItsLastWholeFragment)
{
    // The files of this process may not grow past a limit, as on a disk
    // that runs full: the fragment being written when it is reached is cut
    // short (a partial write, then the error).
    struct Case {
        const char *name;
        double before; // seconds of frames written before the limit
        qint64 room;   // bytes the file may still grow by then
    };
    for (const Case &c : {Case{"at the first fragment", 0, 4096}, Case{"after two seconds of fragments", 2.0, 5000}}) {
        SCOPED_TRACE(c.name);
        auto writer = makeWriter({320, 240, 30});
        ASSERT_TRUE(writer);
        std::vector<Error> reports;
        writer->failed = [&](const Error &error) { reports.push_back(error); };
        // Changing pictures, so the fragments are larger than the room left.
        const auto frame = [](int n) {
            auto image = std::make_shared<QImage>(320, 240, QImage::Format_RGB32);
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 320; ++x)
                    image->setPixel(x, y, qRgb((x * 7 + n * 13) & 255, (y * 5 + x) & 255, (n * 31) & 255));
            return ScreenFrame{image, t0 + n / 30.0};
        };
        int appended = 0;
        for (; appended < c.before * 30; ++appended)
            appendAndWait(*writer, frame(appended));

        {
            const FileSizeLimit full(QFileInfo(writer->url()).size() + c.room);
            ASSERT_TRUE(full.set());
            for (; appended < 150 && reports.empty(); ++appended) {
                writer->appendScreenFrame(frame(appended));
                waitUntil(
                    [&] {
                        return writer->writtenFrames() + writer->droppedFrames() >= appended + 1 || !reports.empty();
                    },
                    10);
            }
            waitUntil([&] { return !reports.empty(); }, 30);
        }
        ASSERT_EQ(reports.size(), 1u) << "no failure after " << appended << " frames";
        EXPECT_EQ(reports[0].domain, QStringLiteral("VeltrimVideo"));
        EXPECT_EQ(reports[0].code, 2);
        EXPECT_FALSE(reports[0].message.isEmpty());

        // By the time the failure is told, the file ends with its last whole
        // fragment (none at first: the header alone), and plays up to it.
        const Boxes boxes = topLevelBoxes(writer->url());
        EXPECT_TRUE(boxes.whole) << "a box is cut short";
        ASSERT_GE(boxes.types.size(), 2u);
        EXPECT_EQ(boxes.types[0], "ftyp");
        EXPECT_EQ(boxes.types[1], "moov");
        if (c.before > 0) {
            EXPECT_EQ(boxes.types.back(), "mdat");
            double last = -1;
            const int frames = forEachFrame(writer->url(), [&](double t, const QImage &) { last = t; });
            EXPECT_GE(frames, 30);
            // Within a second of where the room ran out (the encoder holds
            // about 0.4 s of frames, a fragment is 0.25 s).
            EXPECT_GT(last, c.before - 1.0) << "the whole fragments before the failure play";
        } else {
            EXPECT_EQ(boxes.types.size(), 2u);
        }

        // Nothing more is taken, and finishing fails with the same text.
        const int64_t written = writer->writtenFrames();
        writer->appendScreenFrame(flatFrame(320, 240, qRgb(1, 1, 1), t0 + 100));
        const Result<QString> file = finishAndWait(*writer, ticks(10));
        ASSERT_FALSE(file.ok());
        EXPECT_EQ(file.error().code, 2);
        EXPECT_EQ(file.error().message, reports[0].message);
        EXPECT_EQ(writer->writtenFrames(), written);
        EXPECT_EQ(reports.size(), 1u);
    }
}

TEST(RecordingVideoWriter, FullQueueDropsAndCountsFramesSpreadOverTheStallAndTheirTicksRepeat)
{
    // The inset's placement is worked out on the writer's thread as it
    // composes a frame: held there on the first frame, the thread takes
    // nothing more, so the queue fills however fast the machine is. The
    // caller never waits; the queue keeps a quarter of a second and each
    // frame past it costs one, counted: a waiting warm-up frame, else the
    // waiting frame whose loss leaves the shortest stretch without a new
    // picture. The oldest waiting frame and the newest are kept, so a stall
    // shows as a lower rate spread over it, to its end.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, release = false;
    auto open = [&] {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
    };
    RecordingVideoWriter::Settings settings{64, 48, 30};
    settings.camera = CameraInsetGeometry{QRectF(8, 8, 16, 16), std::nullopt, [&](const QSizeF &, const QRectF &in) {
                                              std::unique_lock lock(mutex);
                                              entered = true;
                                              changed.notify_all();
                                              changed.wait(lock, [&] { return release; });
                                              return in;
                                          }};
    QImage camera(16, 16, QImage::Format_RGB32);
    camera.fill(qRgb(0, 255, 0));
    settings.cameraImage = [camera] { return std::optional<QImage>(camera); };
    auto writer = makeWriter(settings);
    ASSERT_TRUE(writer);
    const auto openAtEnd = qScopeGuard(open); // a failed check never leaves the thread held
    EXPECT_EQ(writer->queueCapacity(), 7);    // a quarter of a second at 30 fps

    // Each tick's screen a grey of its own.
    auto grey = [](int tick) { return 20 * tick; };
    auto frame = [&](int tick) {
        return flatFrame(64, 48, qRgb(grey(tick), grey(tick), grey(tick)), t0 + tick / 30.0);
    };
    writer->appendScreenFrame(frame(0));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
    }
    for (int tick = 1; tick <= 10; ++tick)
        writer->appendScreenFrame(frame(tick));
    // Ticks 1 to 7 wait in the queue; 8, 9 and 10 find it full and take
    // the places of 2, 4 and 6.
    EXPECT_EQ(writer->droppedFrames(), 3);
    open();

    const Result<QString> file = finishAndWait(*writer, ticks(0.5));
    ASSERT_TRUE(file.ok()) << file.error().message.toStdString();
    EXPECT_EQ(writer->encodedFrames(), 8);
    // The dropped frames' ticks, and the rest of the half second, repeat
    // the picture before them.
    const int shown[] = {0, 1, 1, 3, 3, 5, 5, 7, 8, 9, 10, 10, 10, 10, 10};
    const std::vector<DecodedFrame> frames = decodeVideo(*file);
    ASSERT_EQ(frames.size(), std::size(shown));
    for (size_t tick = 0; tick < std::size(shown); ++tick)
        EXPECT_NEAR(qGray(frames[tick].image.pixel(48, 24)), grey(shown[tick]), 6) << "tick " << tick;
}

// With a camera inset every tick's screen picture is composed with the
// camera's latest picture: no tick has a picture of its own clock, and a
// screen that does not change is still composed anew (the camera moves).
TEST(RecordingVideoWriter, WithACameraEachTicksScreenIsComposedWithTheCamerasPicture)
{
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(qRgb(0, 255, 0));
    std::atomic<bool> cameraOn{true};
    RecordingVideoWriter::Settings settings{160, 120, 30};
    // A circle in the lower left corner (y up): x 10..70, y 10..70.
    const QRectF frame(10, 10, 60, 60);
    QPainterPath circle;
    circle.addEllipse(frame);
    settings.camera = CameraInsetGeometry{frame, circle, [](const QSizeF &, const QRectF &in) { return in; }};
    std::atomic<int> asked{0};
    settings.cameraImage = [&]() -> std::optional<QImage> {
        ++asked;
        return cameraOn ? std::optional<QImage>(picture) : std::nullopt;
    };
    auto writer = makeWriter(settings);
    ASSERT_TRUE(writer);

    const ScreenFrame blue = flatFrame(160, 120, qRgb(0, 0, 255), t0);
    for (int tick : {0, 1, 2})
        appendAndWait(*writer, ScreenFrame{blue.image, t0 + tick / 30.0});
    EXPECT_EQ(asked, 3);
    cameraOn = false;
    appendAndWait(*writer, ScreenFrame{blue.image, t0 + 3 / 30.0}); // without the camera picture
    writer->stopCameraFrames();
    writer->appendScreenFrame(flatFrame(160, 120, qRgb(255, 255, 255), t0 + 4 / 30.0)); // ignored after the stop

    const Result<QString> file = finishAndWait(*writer, ticks(6 / 30.0));
    ASSERT_TRUE(file.ok()) << file.error().message.toStdString();
    EXPECT_EQ(writer->encodedFrames(), 4);
    EXPECT_EQ(writer->unchangedFrames(), 0);
    const FileInfo info = readFile(*file);
    ASSERT_EQ(info.tracks.size(), 1u);
    EXPECT_EQ(framesOf(info.tracks[0], 30), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_NEAR(std::stod(info.metadata.at(RecordingSegmentFiles::originTag)), t0, 1e-6);

    const std::vector<DecodedFrame> frames = decodeVideo(*file);
    ASSERT_EQ(frames.size(), 6u);
    const auto isColour = [](QRgb pixel, QRgb colour) {
        return std::abs(qRed(pixel) - qRed(colour)) < 24 && std::abs(qGreen(pixel) - qGreen(colour)) < 24 &&
               std::abs(qBlue(pixel) - qBlue(colour)) < 24;
    };
    // Picture rows: the circle spans rows 50..110, its centre at (40, 80).
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(isColour(frames[i].image.pixel(40, 80), qRgb(0, 255, 0))) << "frame " << i;
        EXPECT_TRUE(isColour(frames[i].image.pixel(14, 54), qRgb(0, 0, 255))) << "mask corner, frame " << i;
        EXPECT_TRUE(isColour(frames[i].image.pixel(120, 30), qRgb(0, 0, 255))) << "frame " << i;
    }
    // Tick 3 without the camera's picture, and the ticks after the stop
    // repeating it.
    for (size_t i = 3; i < 6; ++i)
        EXPECT_TRUE(isColour(frames[i].image.pixel(40, 80), qRgb(0, 0, 255))) << "frame " << i;
}
