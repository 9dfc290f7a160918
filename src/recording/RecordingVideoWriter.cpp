#include "recording/RecordingVideoWriter.h"

#include "common/AppLanguage.h"
#include "platform/core/Clock.h"
#include "platform/media/FFmpeg.h"
#include "recording/RecordingFrameConverter.h"
#include "recording/RecordingLog.h"
#include "recording/RecordingMediaError.h"
#include "recording/RecordingSegmentFiles.h"

#include <QFile>
#include <QMetaObject>

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

namespace veltrim {

namespace {

QString couldNotSave()
{
    return QStringLiteral("Could not save the video.");
}

const char *encoderName(RecordingVideoWriter::Codec codec)
{
    return codec == RecordingVideoWriter::Codec::hevc ? "libx265" : "libx264";
}

} // namespace

// Everything FFmpeg of one file: the encoder, the colour conversion and the
// muxer. Used only on the writer's thread once the thread runs.
struct RecordingVideoWriter::Encoder {
    media::CodecContext codec;
    media::OutputContext output;
    AVStream *stream = nullptr;
    // Pictures of the output size are converted in bands on a few threads;
    // any other size is scaled on the writer's thread.
    std::unique_ptr<RecordingFrameConverter> bands;
    media::ScaleContext convert;
    QSize convertFrom;
    media::Packet packet{av_packet_alloc()};
    // The newest packet is held back until the next one (or the end) tells
    // how long it lasts; the muxer takes the length of a track's last
    // sample from it.
    media::Packet held{av_packet_alloc()};
    bool holding = false;
    // Stream time base 1/timeScale; one frame lasts frameTicks.
    int64_t timeScale = 0;
    int64_t frameTicks = 0;
    RecordingSegmentFiles::WholeFragments whole;

    void writeHeld(int64_t duration)
    {
        held->duration = duration;
        av_packet_rescale_ts(held.get(), codec->time_base, stream->time_base);
        held->stream_index = stream->index;
        const int rc = av_write_frame(output.get(), held.get());
        av_packet_unref(held.get());
        holding = false;
        if (rc < 0)
            throw media::Failure(rc, "Writing a video packet");
        whole.written(avio_tell(output->pb));
    }

    // Takes every packet the encoder has ready.
    void drain()
    {
        for (;;) {
            const int rc = avcodec_receive_packet(codec.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            if (rc < 0)
                throw media::Failure(rc, "Encoding a frame");
            if (holding)
                writeHeld(packet->pts - held->pts);
            av_packet_move_ref(held.get(), packet.get());
            holding = true;
        }
    }

    media::Frame convertImage(const QImage &source)
    {
        QImage image = source;
        if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied &&
            image.format() != QImage::Format_ARGB32)
            image = image.convertToFormat(QImage::Format_RGB32);
        media::Frame frame(av_frame_alloc());
        if (!frame)
            throw media::Failure(AVERROR(ENOMEM), "Allocating a frame");
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = codec->width;
        frame->height = codec->height;
        frame->color_primaries = codec->color_primaries;
        frame->color_trc = codec->color_trc;
        frame->colorspace = codec->colorspace;
        frame->color_range = codec->color_range;
        if (int rc = av_frame_get_buffer(frame.get(), 0); rc < 0)
            throw media::Failure(rc, "Allocating a frame");
        if (image.size() == QSize(codec->width, codec->height)) {
            if (!bands)
                bands = std::make_unique<RecordingFrameConverter>(codec->width, codec->height);
            if (!bands->convert(image, frame.get()))
                throw media::Failure(AVERROR(EINVAL), "Converting a frame");
            return frame;
        }
        // A capture that did not scale its picture to the output size: the
        // picture is scaled into it.
        if (!convert || convertFrom != image.size()) {
            convert.reset(sws_getContext(image.width(), image.height(), AV_PIX_FMT_BGRA, codec->width, codec->height,
                                         AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!convert)
                throw media::Failure(AVERROR(EINVAL), "Setting up the colour conversion");
            const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
            sws_setColorspaceDetails(convert.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
            convertFrom = image.size();
        }
        const uint8_t *planes[4] = {image.constBits(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(convert.get(), planes, strides, 0, image.height(), frame->data, frame->linesize);
        return frame;
    }
};

int64_t RecordingVideoWriter::averageBitRate(int width, int height, int fps)
{
    const int64_t pixelsPerSecond = int64_t(width) * height * fps;
    return pixelsPerSecond < 24000000 ? 8000000 : pixelsPerSecond / 3;
}

Result<std::unique_ptr<RecordingVideoWriter>> RecordingVideoWriter::create(Settings settings)
{
    const QString unavailable = QStringLiteral("The recording quality setting is unavailable. Try a lower resolution.");
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2 || settings.fps < 1 ||
        settings.fps > 1000)
        return RecordingMediaError::video(1, unavailable).error();

    QString folder = settings.folder;
    if (folder.isEmpty()) {
        auto made = RecordingSegmentFiles::folder();
        if (!made)
            return made.error();
        folder = *made;
    }
    auto file = RecordingSegmentFiles::create(folder, RecordingSegmentFiles::videoPrefix());
    if (!file)
        return file.error();

    std::unique_ptr<RecordingVideoWriter> writer(new RecordingVideoWriter(std::move(settings), *file));
    const auto removeFile = [&] { QFile::remove(*file); };
    Encoder &e = *writer->m_encoder;
    const Settings &s = writer->m_settings;

    // Times count in 1/60000 s, or finer when the rate does not divide
    // 60000, so that frame times on the 1/fps grid and segment lengths in
    // 1/60000 s are both exact.
    e.timeScale = std::lcm(int64_t(ticksPerSecond), int64_t(s.fps));
    e.frameTicks = e.timeScale / s.fps;

    const AVCodec *codec = avcodec_find_encoder_by_name(encoderName(s.codec));
    if (!codec) {
        removeFile();
        return RecordingMediaError::video(1, unavailable).error();
    }
    e.codec.reset(avcodec_alloc_context3(codec));
    AVCodecContext *c = e.codec.get();
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, int(e.timeScale)};
    c->framerate = AVRational{s.fps, 1};
    c->gop_size = s.fps;
    c->max_b_frames = 0;
    c->bit_rate = averageBitRate(s.width, s.height, s.fps);
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_IEC61966_2_1;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    // The parameter sets go into the file's header, once: segments made with
    // the same settings then join by copying their packets.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    if (s.codec == Codec::hevc) {
        av_dict_set(&options, "preset", "ultrafast", 0);
        av_dict_set(&options, "x265-params", "log-level=error", 0);
    } else {
        av_dict_set(&options, "preset", "veryfast", 0);
        // What the encoder holds back is lost when the program is killed:
        // its frame threads and its look-ahead together are kept to about
        // 0.4 s of frames (at 30 fps 6 threads and 5 frames of look-ahead
        // instead of 12 and 10, which held 0.77 s and cost as much CPU).
        c->thread_count = std::clamp(s.fps / 5, 2, 16);
        av_dict_set(&options, "x264-params",
                    QByteArray("rc-lookahead=" + QByteArray::number(std::max(1, s.fps / 6))).constData(), 0);
    }
    const int opened = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        qCDebug(lcRecording) << "encoder refused" << s.width << "x" << s.height << "at" << s.fps << ":"
                             << media::errorText(opened);
        removeFile();
        return RecordingMediaError::video(1, unavailable).error();
    }

    try {
        e.output = media::openOutput(*file, "mp4");
        e.stream = avformat_new_stream(e.output.get(), nullptr);
        if (!e.stream)
            throw media::Failure(AVERROR(ENOMEM), "Adding the video track");
        if (int rc = avcodec_parameters_from_context(e.stream->codecpar, c); rc < 0)
            throw media::Failure(rc, "Describing the video track");
        e.stream->time_base = c->time_base;
        e.stream->avg_frame_rate = c->framerate;
        if (s.camera)
            writer->m_camera.emplace(QSize(s.width, s.height), *s.camera, s.cameraImage);
    } catch (const media::Failure &failure) {
        removeFile();
        return RecordingMediaError::ffmpeg(failure).error();
    } catch (const RecordingMediaError &failure) {
        removeFile();
        return failure.error();
    }

    writer->m_thread = std::thread([w = writer.get()] { w->run(); });
    return writer;
}

RecordingVideoWriter::RecordingVideoWriter(Settings settings, QString url)
    : m_settings(std::move(settings))
    , m_url(std::move(url))
    , m_mainThread(std::make_unique<QObject>())
    , m_encoder(std::make_unique<Encoder>())
    , m_grid(m_settings.fps)
{
    m_queueCapacity = queueCapacityFor(m_settings.width, m_settings.height, m_settings.fps);
}

int RecordingVideoWriter::queueCapacityFor(int width, int height, int fps)
{
    // A quarter of a second of frames rides out a short stall of the
    // encoder, within 256 MB of pictures.
    const int64_t frameBytes = std::max<int64_t>(1, int64_t(width) * height * 4);
    return int(std::max<int64_t>(3, std::min<int64_t>(fps / 4, (256 << 20) / frameBytes)));
}

RecordingVideoWriter::~RecordingVideoWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    closeFile();
}

void RecordingVideoWriter::appendScreenFrame(ScreenFrame frame)
{
    if (!frame.image || frame.image->isNull())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_failedFlag)
            return;
        if (m_queuedFrames >= m_queueCapacity) {
            ++m_dropped;
            return;
        }
        ++m_queuedFrames;
        m_items.push_back(Item{Item::frame, std::move(frame), {}, {}, {}});
    }
    m_wake.notify_one();
}

void RecordingVideoWriter::appendCameraFrame()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_items.push_back(Item{Item::tick, {}, {}, {}, {}});
    }
    m_wake.notify_one();
}

void RecordingVideoWriter::stopCameraFrames()
{
    if (!m_settings.camera)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_items.push_back(Item{Item::stopCamera, {}, {}, {}, {}});
    }
    m_wake.notify_one();
}

void RecordingVideoWriter::finish(std::optional<int64_t> duration, std::function<void(Result<Finished>)> done)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_closed) {
            m_closed = true;
            m_items.push_back(Item{Item::finish, {}, duration, std::move(done), {}});
            done = nullptr;
        }
    }
    m_wake.notify_one();
    if (done) {
        post([done = std::move(done)] {
            done(RecordingMediaError::video(2, QStringLiteral("No recorded video was available.")).error());
        });
    }
}

void RecordingVideoWriter::discard(std::function<void()> done)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_closed) {
            m_closed = true;
            m_items.push_back(Item{Item::discard, {}, {}, {}, std::move(done)});
            done = nullptr;
        } else {
            // A finish is already queued: the file goes once it is done.
            m_items.push_back(Item{Item::discard, {}, {}, {}, std::move(done)});
            done = nullptr;
        }
    }
    m_wake.notify_one();
}

void RecordingVideoWriter::post(std::function<void()> call)
{
    QMetaObject::invokeMethod(m_mainThread.get(), std::move(call), Qt::QueuedConnection);
}

void RecordingVideoWriter::run()
{
    using Steady = std::chrono::steady_clock;
    const auto interval = std::chrono::nanoseconds(1000000000LL / m_settings.fps);
    Steady::time_point tickBase{};
    bool timing = false;

    for (;;) {
        std::optional<Item> item;
        bool tickNow = false;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                const bool timerRuns =
                    m_camera && !m_settings.manualCameraTicks && m_grid.started() && !m_cameraStopped && !m_failure;
                if (timerRuns && !timing) {
                    tickBase = Steady::now();
                    m_nextTickNumber = 1;
                    timing = true;
                }
                // What is queued goes first, also when a tick is due: a
                // screen frame that arrived while the last composed frame was
                // being encoded is older than the tick, and composing the
                // tick without it would put the picture a frame behind the
                // sound. Taking a screen frame costs nothing with an inset.
                if (!m_items.empty()) {
                    item = std::move(m_items.front());
                    m_items.pop_front();
                    if (item->kind == Item::frame)
                        --m_queuedFrames;
                    break;
                }
                const Steady::time_point deadline = tickBase + interval * m_nextTickNumber;
                if (timerRuns && Steady::now() >= deadline) {
                    tickNow = true;
                    break;
                }
                if (m_quit)
                    return;
                if (timerRuns)
                    m_wake.wait_until(lock, deadline);
                else
                    m_wake.wait(lock);
            }
        }
        if (tickNow) {
            tick();
            // A late tick counts once; the next one is the next grid time
            // still ahead.
            const auto elapsed = Steady::now() - tickBase;
            m_nextTickNumber = std::max<int64_t>(m_nextTickNumber + 1, elapsed / interval + 1);
            continue;
        }
        handle(*item);
        if (item->kind == Item::discard) {
            // Anything queued behind a discard is dropped with the file.
            return;
        }
    }
}

void RecordingVideoWriter::handle(Item &item)
{
    switch (item.kind) {
    case Item::frame:
        if (!m_failure)
            takeScreen(item.screen);
        break;
    case Item::tick:
        tick();
        break;
    case Item::stopCamera:
        m_cameraStopped = true;
        m_screen.reset();
        break;
    case Item::finish: {
        Result<Finished> result = finishFile(item.duration);
        post([done = std::move(item.finished), result = std::move(result)]() mutable {
            if (done)
                done(std::move(result));
        });
        break;
    }
    case Item::discard:
        m_cameraStopped = true;
        m_screen.reset();
        closeFile();
        QFile::remove(m_url);
        post([done = std::move(item.discarded)] {
            if (done)
                done();
        });
        break;
    }
}

void RecordingVideoWriter::takeScreen(const ScreenFrame &frame)
{
    Encoder &e = *m_encoder;
    if (m_camera && m_cameraStopped)
        return;
    if (!m_firstTime) {
        // The first complete frame starts the file; its time is the file's
        // time 0.
        av_dict_set(&e.output->metadata, RecordingSegmentFiles::originTag,
                    QByteArray::number(frame.time, 'f', 6).constData(), 0);
        AVDictionary *options = nullptr;
        // Fragments of a quarter second: what is on disk plays, whatever
        // happens to the program.
        av_dict_set(&options, "movflags", "empty_moov+default_base_moof+use_metadata_tags+write_colr", 0);
        av_dict_set(&options, "frag_duration", "250000", 0);
        av_dict_set(&options, "flush_packets", "1", 0);
        const int rc = avformat_write_header(e.output.get(), &options);
        av_dict_free(&options);
        if (rc < 0) {
            fail(media::errorText(rc));
            return;
        }
        e.whole.written(avio_tell(e.output->pb));
        m_firstTime = frame.time;
        if (m_camera) {
            // The grid runs from the first frame's own time, the file's time
            // 0, where its first composed frame goes at once.
            m_screen = frame.image;
            m_grid.start(frame.time);
            composeAt(0);
            return;
        }
    }
    if (m_camera) {
        m_screen = frame.image;
        return;
    }
    const int64_t pts = std::llround((frame.time - *m_firstTime) * double(e.timeScale));
    if (pts <= m_lastPts)
        return;
    encodeAt(*frame.image, pts);
    if (!m_failure)
        m_lastImage = frame.image;
}

void RecordingVideoWriter::tick()
{
    if (m_failure || !m_camera || !m_firstTime || !m_screen || m_cameraStopped)
        return;
    if (const std::optional<int64_t> index = m_grid.indexFor(Clock::systemUptime()))
        composeAt(*index);
}

void RecordingVideoWriter::composeAt(int64_t index)
{
    QImage composed;
    try {
        composed = m_camera->compose(*m_screen);
    } catch (const std::exception &) {
        fail(AppLanguage::text("Could not add the camera to the video."));
        return;
    }
    encodeAt(composed, index * m_encoder->frameTicks);
    if (!m_failure)
        m_grid.written(index);
}

void RecordingVideoWriter::encodeAt(const QImage &image, int64_t pts)
{
    Encoder &e = *m_encoder;
    try {
        media::Frame frame = e.convertImage(image);
        frame->pts = pts;
        if (int rc = avcodec_send_frame(e.codec.get(), frame.get()); rc < 0)
            throw media::Failure(rc, "Encoding a frame");
        e.drain();
        m_lastPts = pts;
        ++m_written;
    } catch (const media::Failure &failure) {
        qCWarning(lcRecording) << "video writer:" << failure.what();
        fail(failure.text());
    }
}

void RecordingVideoWriter::fail(const QString &text)
{
    if (m_failure)
        return;
    m_failure = text.isEmpty() ? couldNotSave() : text;
    // Nothing more is written: what is on disk ends with its last whole
    // fragment before anyone is told, so the file plays whoever reads it.
    closeFile();
    m_encoder->whole.cutBack(m_url);
    {
        std::lock_guard lock(m_mutex);
        m_failedFlag = true;
    }
    if (m_finishing)
        return;
    post([this, error = RecordingMediaError::video(2, *m_failure).error()] {
        if (failed)
            failed(error);
    });
}

Result<RecordingVideoWriter::Finished> RecordingVideoWriter::finishFile(std::optional<int64_t> duration)
{
    Encoder &e = *m_encoder;
    m_cameraStopped = true;
    m_screen.reset();
    // From here on a failure is the answer of finish(), not a report of its
    // own.
    m_finishing = true;
    if (!m_firstTime || m_failure) {
        const QString text = m_failure ? *m_failure : QStringLiteral("No recorded video was available.");
        closeFile();
        return RecordingMediaError::video(2, text).error();
    }
    const bool hasEnd = duration.has_value();
    const int64_t end = hasEnd ? av_rescale(*duration, e.timeScale, ticksPerSecond) : 0;
    // Without a camera inset the last screen frame is repeated so that the
    // picture lasts the whole segment.
    if (hasEnd && !m_camera && m_lastImage && end - e.frameTicks > m_lastPts) {
        encodeAt(*m_lastImage, end - e.frameTicks);
        if (m_failure) {
            const QString text = *m_failure;
            closeFile();
            return RecordingMediaError::video(
                       4, text.isEmpty() ? QStringLiteral("Could not save the last recorded frame.") : text)
                .error();
        }
    }
    try {
        if (int rc = avcodec_send_frame(e.codec.get(), nullptr); rc < 0)
            throw media::Failure(rc, "Finishing the encoder");
        e.drain();
        if (e.holding) {
            const int64_t last = e.held->pts;
            e.writeHeld(hasEnd && end > last ? end - last : e.frameTicks);
        }
        if (int rc = av_write_trailer(e.output.get()); rc < 0)
            throw media::Failure(rc, "Finishing the file");
        if (int rc = avio_closep(&e.output->pb); rc < 0)
            throw media::Failure(rc, "Closing the file");
    } catch (const media::Failure &failure) {
        qCWarning(lcRecording) << "video writer:" << failure.what();
        closeFile();
        e.whole.cutBack(m_url);
        return RecordingMediaError::video(3, failure.text()).error();
    }
    closeFile();
    return Finished{m_url, *m_firstTime};
}

void RecordingVideoWriter::closeFile()
{
    if (!m_encoder)
        return;
    m_encoder->output.reset();
    m_encoder->codec.reset();
    m_encoder->convert.reset();
    m_encoder->bands.reset();
}

} // namespace veltrim
