// The video writer's files, written from generated frames and read back
// with libavformat.
#include "MediaTestSupport.h"

#include "platform/core/Clock.h"
#include "recording/RecordingSegmentFiles.h"
#include "recording/RecordingVideoWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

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

} // namespace

TEST(RecordingVideoWriter, CameraLessFileLastsTheSegmentRepeatingTheLastFrameWhenNeeded)
{
    struct Case {
        const char *name;
        std::vector<double> frames; // seconds after the first
        std::vector<int64_t> pts;   // written, in 1/60000 s
    };
    std::vector<double> everyFrame;
    for (int i = 0; i < 150; ++i)
        everyFrame.push_back(i / 30.0);
    std::vector<int64_t> everyPts;
    for (int i = 0; i < 150; ++i)
        everyPts.push_back(i * 2000);

    for (const Case &c : {
             // The last frame at t + 2 s: a copy at t + 5 - 1/30 s.
             Case{"last frame at 2 s", {0, 1.0, 2.0}, {0, 60000, 120000, 298000}},
             // The last frame at t + 4.99 s: no copy, the file still ends at 5 s.
             Case{"last frame at 4.99 s", {0, 2.0, 4.99}, {0, 120000, 299400}},
             // 5 s of frames at 30 fps: nothing to repeat.
             Case{"5 s of frames", everyFrame, everyPts},
         }) {
        SCOPED_TRACE(c.name);
        auto writer = makeWriter({64, 48, 30});
        ASSERT_TRUE(writer);
        EXPECT_TRUE(QFileInfo(writer->url()).fileName().startsWith(QStringLiteral("Veltrim-Video-")));
        for (double at : c.frames)
            appendAndWait(*writer, flatFrame(64, 48, qRgb(40, 80, 120), t0 + at));
        double firstFrameTime = 0;
        const Result<QString> file = finishAndWait(*writer, ticks(5.0), &firstFrameTime);
        ASSERT_TRUE(file.ok()) << file.error().message.toStdString();
        EXPECT_EQ(*file, writer->url());
        EXPECT_EQ(firstFrameTime, t0);
        EXPECT_EQ(writer->droppedFrames(), 0);

        const FileInfo info = readFile(*file);
        ASSERT_EQ(info.tracks.size(), 1u);
        const Track &video = info.tracks[0];
        EXPECT_EQ(video.type, AVMEDIA_TYPE_VIDEO);
        std::vector<int64_t> pts;
        for (int64_t p : video.pts)
            pts.push_back(av_rescale_q(p, video.timeBase, AVRational{1, 60000}));
        EXPECT_EQ(pts, c.pts);
        EXPECT_EQ(video.start, 0);
        EXPECT_EQ(video.end, ticks(5.0));
        // The file's time 0 is the first frame's system-uptime time.
        EXPECT_EQ(info.metadata.count(RecordingSegmentFiles::originTag), 1u);
        EXPECT_NEAR(std::stod(info.metadata.at(RecordingSegmentFiles::originTag)), t0, 1e-6);
    }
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
    int sinceKey = 0, longest = 0;
    for (bool key : video.keys) {
        sinceKey = key ? 0 : sinceKey + 1;
        longest = std::max(longest, sinceKey);
    }
    EXPECT_TRUE(video.keys.front());
    EXPECT_LT(longest, 60);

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

TEST(RecordingVideoWriter, FullQueueDropsAndCountsFramesInsteadOfWaiting)
{
    // The camera callback holds the writer's thread on its first tick, so
    // the queue fills.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, release = false;
    RecordingVideoWriter::Settings settings{64, 48, 30};
    settings.manualCameraTicks = true;
    settings.camera =
        CameraInsetGeometry{QRectF(8, 8, 16, 16), std::nullopt, [](const QSizeF &, const QRectF &in) { return in; }};
    settings.cameraImage = [&]() -> std::optional<QImage> {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        return std::nullopt;
    };
    auto writer = makeWriter(settings);
    ASSERT_TRUE(writer);
    writer->appendScreenFrame(flatFrame(64, 48, qRgb(9, 9, 9), t0));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
    }
    for (int i = 1; i <= 10; ++i)
        writer->appendScreenFrame(flatFrame(64, 48, qRgb(9, 9, 9), t0 + i / 30.0));
    EXPECT_EQ(writer->queueCapacity(), 7); // a quarter of a second at 30 fps
    EXPECT_EQ(writer->droppedFrames(), 10 - writer->queueCapacity());
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    const Result<QString> file = finishAndWait(*writer, ticks(0.5));
    EXPECT_TRUE(file.ok());
}

TEST(RecordingVideoWriter, CameraFramesAreComposedOnTheGridOfTheInjectedClock)
{
    // The writer reads the clock once per tick, on its own thread: a tick's
    // time is set, then the test waits until it was read.
    std::mutex clockMutex;
    double now = 200.0;
    std::atomic<int> reads{0};
    Clock::setSourceForTesting([&] {
        std::lock_guard lock(clockMutex);
        ++reads;
        return now;
    });
    struct ClockReset {
        ~ClockReset() { Clock::setSourceForTesting({}); }
    } reset;

    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(qRgb(0, 255, 0));
    std::atomic<bool> cameraOn{true};
    RecordingVideoWriter::Settings settings{160, 120, 30};
    settings.manualCameraTicks = true;
    // A circle in the lower left corner (y up): x 10..70, y 10..70.
    const QRectF frame(10, 10, 60, 60);
    QPainterPath circle;
    circle.addEllipse(frame);
    settings.camera = CameraInsetGeometry{frame, circle, [](const QSizeF &, const QRectF &in) { return in; }};
    settings.cameraImage = [&]() -> std::optional<QImage> {
        return cameraOn ? std::optional<QImage>(picture) : std::nullopt;
    };
    auto writer = makeWriter(settings);
    ASSERT_TRUE(writer);

    const auto tickAt = [&](double intervals, bool waitForIt = true) {
        const int before = reads;
        {
            std::lock_guard lock(clockMutex);
            now = 200.0 + intervals / 30.0;
        }
        writer->appendCameraFrame();
        if (waitForIt)
            ASSERT_TRUE(waitUntil([&] { return reads > before; }));
    };
    // The first screen frame writes frame 0 at once, with its own time (a
    // little before the writer's thread has it), from which the grid runs.
    appendAndWait(*writer, flatFrame(160, 120, qRgb(0, 0, 255), 200.0 - 0.02));
    tickAt(2.6 - 0.6); // 2.6 frames after the first frame: frame 3
    tickAt(3.4 - 0.6); // rounds to 3: nothing
    cameraOn = false;
    tickAt(3.5 - 0.6); // frame 4, without the camera picture
    writer->stopCameraFrames();
    tickAt(6.0, false);                                                         // stopped: nothing
    writer->appendScreenFrame(flatFrame(160, 120, qRgb(255, 255, 255), 200.5)); // ignored after the stop

    const Result<QString> file = finishAndWait(*writer, ticks(10 / 30.0));
    ASSERT_TRUE(file.ok()) << file.error().message.toStdString();
    const FileInfo info = readFile(*file);
    ASSERT_EQ(info.tracks.size(), 1u);
    std::vector<int64_t> pts;
    for (int64_t p : info.tracks[0].pts)
        pts.push_back(av_rescale_q(p, info.tracks[0].timeBase, AVRational{1, 30}));
    EXPECT_EQ(pts, (std::vector<int64_t>{0, 3, 4}));
    // With a camera no frame is repeated, yet the file ends at the duration.
    EXPECT_EQ(info.tracks[0].end, ticks(10 / 30.0));
    EXPECT_NEAR(std::stod(info.metadata.at(RecordingSegmentFiles::originTag)), 200.0 - 0.02, 1e-6);

    const std::vector<DecodedFrame> frames = decodeVideo(*file);
    ASSERT_EQ(frames.size(), 3u);
    const auto isColour = [](QRgb pixel, QRgb colour) {
        return std::abs(qRed(pixel) - qRed(colour)) < 24 && std::abs(qGreen(pixel) - qGreen(colour)) < 24 &&
               std::abs(qBlue(pixel) - qBlue(colour)) < 24;
    };
    // Picture rows: the circle spans rows 50..110, its centre at (40, 80).
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(isColour(frames[i].image.pixel(40, 80), qRgb(0, 255, 0))) << "frame " << i;
        EXPECT_TRUE(isColour(frames[i].image.pixel(14, 54), qRgb(0, 0, 255))) << "mask corner, frame " << i;
        EXPECT_TRUE(isColour(frames[i].image.pixel(120, 30), qRgb(0, 0, 255))) << "frame " << i;
    }
    EXPECT_TRUE(isColour(frames[2].image.pixel(40, 80), qRgb(0, 0, 255))); // no camera picture at frame 4
}

TEST(RecordingVideoWriter, CameraTimerComposesFramesOnTheGridUntilStopped)
{
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(qRgb(0, 255, 0));
    RecordingVideoWriter::Settings settings{160, 120, 30};
    settings.camera =
        CameraInsetGeometry{QRectF(10, 10, 60, 60), std::nullopt, [](const QSizeF &, const QRectF &in) { return in; }};
    settings.cameraImage = [&] { return std::optional<QImage>(picture); };
    auto writer = makeWriter(settings);
    ASSERT_TRUE(writer);
    // One screen frame: the timer goes on composing from it.
    writer->appendScreenFrame(flatFrame(160, 120, qRgb(0, 0, 255), t0));
    ASSERT_TRUE(waitUntil([&] { return writer->writtenFrames() >= 6; }));
    writer->stopCameraFrames();
    const Result<QString> file = finishAndWait(*writer, std::nullopt);
    ASSERT_TRUE(file.ok()) << file.error().message.toStdString();

    const FileInfo info = readFile(*file);
    ASSERT_EQ(info.tracks.size(), 1u);
    const Track &video = info.tracks[0];
    ASSERT_GE(video.pts.size(), 6u);
    EXPECT_EQ(video.pts.front(), 0);
    for (size_t i = 1; i < video.pts.size(); ++i) {
        const int64_t ticks = av_rescale_q(video.pts[i], video.timeBase, AVRational{1, 60000});
        EXPECT_EQ(ticks % 2000, 0) << "frame " << i << " off the 1/30 s grid";
        EXPECT_GT(video.pts[i], video.pts[i - 1]);
    }
}
