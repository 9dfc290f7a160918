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
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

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

// Frame threads of libx264 and frames of look-ahead: what the encoder holds
// back is lost when the program is killed, so together they are kept to
// about 0.4 s of frames (at 30 fps 6 threads and 5 frames of look-ahead
// instead of 12 and 10, which held 0.77 s and cost as much CPU).
int encoderThreads(int fps)
{
    return std::clamp(fps / 5, 2, 16);
}

int lookAhead(int fps)
{
    return std::max(1, fps / 6);
}

// An encoder of the writer's settings, the same for every segment and for
// every encoder of one file, so that their streams go on from one another
// and segments join by copying packets; none, with FFmpeg's code in
// `error`, when it cannot be opened.
media::CodecContext openEncoder(const RecordingVideoWriter::Settings &s, int64_t timeScale, int *error)
{
    const AVCodec *codec = avcodec_find_encoder_by_name(encoderName(s.codec));
    if (!codec) {
        *error = AVERROR_ENCODER_NOT_FOUND;
        return {};
    }
    media::CodecContext context(avcodec_alloc_context3(codec));
    AVCodecContext *c = context.get();
    if (!c) {
        *error = AVERROR(ENOMEM);
        return {};
    }
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, int(timeScale)};
    c->framerate = AVRational{s.fps, 1};
    c->gop_size = s.fps;
    c->max_b_frames = 0;
    c->bit_rate = RecordingVideoWriter::averageBitRate(s.width, s.height, s.fps);
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_IEC61966_2_1;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    // The parameter sets go into the file's header, once: segments made with
    // the same settings then join by copying their packets.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    if (s.codec == RecordingVideoWriter::Codec::hevc) {
        av_dict_set(&options, "preset", "ultrafast", 0);
        av_dict_set(&options, "x265-params", "log-level=error", 0);
    } else {
        av_dict_set(&options, "preset", "veryfast", 0);
        c->thread_count = encoderThreads(s.fps);
        // One reference frame, which repeats keep as it is (H264Repeats);
        // a key frame asked for is an IDR picture.
        av_dict_set(&options, "x264-params",
                    QByteArray("ref=1:rc-lookahead=" + QByteArray::number(lookAhead(s.fps))).constData(), 0);
        av_dict_set(&options, "forced-idr", "1", 0);
    }
    *error = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (*error < 0)
        return {};
    return context;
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
    // The encoder's times run this far ahead of the file's: warming up
    // takes the times before.
    int64_t warmUpTicks = 0;
    // The last picture converted: encoded again where a repeat cannot be
    // written as one.
    media::Frame last;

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

    // Writes the packet before this one, and holds this one.
    void write(const QByteArray &data, int64_t pts, bool key)
    {
        if (holding)
            writeHeld(pts - held->pts);
        if (int rc = av_new_packet(held.get(), int(data.size())); rc < 0)
            throw media::Failure(rc, "Writing a video packet");
        std::memcpy(held->data, data.constData(), size_t(data.size()));
        held->pts = held->dts = pts;
        held->flags = key ? AV_PKT_FLAG_KEY : 0;
        holding = true;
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
    e.warmUpTicks = (s.fps + 2) * e.frameTicks;

    int opened = 0;
    e.codec = openEncoder(s, e.timeScale, &opened);
    if (!e.codec) {
        qCDebug(lcRecording) << "encoder refused" << s.width << "x" << s.height << "at" << s.fps << ":"
                             << media::errorText(opened);
        removeFile();
        return RecordingMediaError::video(1, unavailable).error();
    }
    AVCodecContext *c = e.codec.get();

    try {
        e.output = media::openOutput(*file, "mp4");
        e.stream = avformat_new_stream(e.output.get(), nullptr);
        if (!e.stream)
            throw media::Failure(AVERROR(ENOMEM), "Adding the video track");
        if (int rc = avcodec_parameters_from_context(e.stream->codecpar, c); rc < 0)
            throw media::Failure(rc, "Describing the video track");
        e.stream->time_base = c->time_base;
        e.stream->avg_frame_rate = c->framerate;
        if (s.codec == Codec::h264 && s.unchanged != Settings::Unchanged::encoded)
            writer->m_repeats = H264Repeats::forStream(c->extradata, c->extradata_size);
        if (writer->m_repeats) {
            // The header carries the repeats' parameter set too.
            const QByteArray &header = writer->m_repeats->extradata();
            av_freep(&e.stream->codecpar->extradata);
            e.stream->codecpar->extradata =
                static_cast<uint8_t *>(av_mallocz(size_t(header.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!e.stream->codecpar->extradata)
                throw media::Failure(AVERROR(ENOMEM), "Describing the video track");
            std::memcpy(e.stream->codecpar->extradata, header.constData(), size_t(header.size()));
            e.stream->codecpar->extradata_size = int(header.size());
        } else {
            qCDebug(lcRecording) << "video writer: the stream cannot take skipped repeats; repeats are encoded";
        }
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
{
    m_queueCapacity = queueCapacityFor(m_settings.width, m_settings.height, m_settings.fps);
    const int fps = m_settings.fps;
    m_holdBack = std::max(1, fps / 4);
    m_stillTicks = std::max(1, fps / 3);
    m_drainAfter = std::max(fps, 2 * (encoderThreads(fps) + lookAhead(fps)));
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

void RecordingVideoWriter::push(Item item, bool counted)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_failedFlag)
            return;
        if (counted) {
            if (m_queuedFrames >= m_queueCapacity) {
                ++m_dropped;
                if (!dropWaitingFrameFor(item))
                    return;
            } else {
                ++m_queuedFrames;
            }
        }
        m_items.push_back(std::move(item));
    }
    m_wake.notify_one();
}

bool RecordingVideoWriter::dropWaitingFrameFor(const Item &incoming)
{
    if (incoming.kind != Item::frame)
        return false;
    std::vector<std::deque<Item>::iterator> frames;
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        // A warm-up frame only warms the encoder up: it goes first.
        if (it->kind == Item::warmUp) {
            m_items.erase(it);
            return true;
        }
        if (it->kind == Item::frame)
            frames.push_back(it);
    }
    // The oldest waiting frame follows the last one taken, whose time is
    // gone by now: it stays, and so does the incoming one, the newest.
    std::optional<size_t> drop;
    double shortest = std::numeric_limits<double>::infinity();
    for (size_t i = 1; i < frames.size(); ++i) {
        const double next = i + 1 < frames.size() ? frames[i + 1]->screen.time : incoming.screen.time;
        const double stretch = next - frames[i - 1]->screen.time;
        // Equal stretches differ by rounding only: the earliest goes.
        if (stretch < shortest - 1e-6) {
            shortest = stretch;
            drop = i;
        }
    }
    if (!drop)
        return false;
    m_items.erase(frames[*drop]);
    return true;
}

std::optional<QImage> RecordingVideoWriter::cameraPicture() const
{
    if (!m_settings.camera || !m_settings.cameraImage)
        return std::nullopt;
    return m_settings.cameraImage();
}

void RecordingVideoWriter::appendScreenFrame(ScreenFrame frame)
{
    if (!frame.image || frame.image->isNull())
        return;
    push(Item{Item::frame, std::move(frame), {}, {}, {}, cameraPicture()}, true);
}

void RecordingVideoWriter::warmUp(ScreenFrame frame)
{
    if (!frame.image || frame.image->isNull())
        return;
    {
        // A second of warm-up frames at most, and never in a place a frame
        // of the file needs: none queued once that many were taken.
        std::lock_guard lock(m_mutex);
        if (m_queuedFrames >= m_queueCapacity || m_warmUpsTaken >= m_settings.fps)
            return;
        ++m_warmUpsTaken;
    }
    push(Item{Item::warmUp, std::move(frame), {}, {}, {}, cameraPicture()}, true);
}

void RecordingVideoWriter::startAt(double origin)
{
    push(Item{Item::startAt, ScreenFrame{nullptr, origin}, {}, {}, {}, {}}, false);
}

void RecordingVideoWriter::stopCameraFrames()
{
    if (!m_settings.camera)
        return;
    push(Item{Item::stopCamera, {}, {}, {}, {}, {}}, false);
}

void RecordingVideoWriter::finish(std::optional<int64_t> duration, std::function<void(Result<Finished>)> done)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_closed) {
            m_closed = true;
            m_items.push_back(Item{Item::finish, {}, duration, std::move(done), {}, {}});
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
            m_items.push_back(Item{Item::discard, {}, {}, {}, std::move(done), {}});
            done = nullptr;
        } else {
            // A finish is already queued: the file goes once it is done.
            m_items.push_back(Item{Item::discard, {}, {}, {}, std::move(done), {}});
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
    for (;;) {
        std::optional<Item> item;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return !m_items.empty() || m_quit; });
            if (m_items.empty())
                return;
            item = std::move(m_items.front());
            m_items.pop_front();
            if (item->kind == Item::frame || item->kind == Item::warmUp)
                --m_queuedFrames;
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
            takeFrame(item.screen, item.camera);
        break;
    case Item::warmUp:
        if (!m_failure)
            warm(item.screen, item.camera);
        break;
    case Item::startAt:
        if (!m_origin)
            m_origin = item.screen.time;
        break;
    case Item::stopCamera:
        m_cameraStopped = true;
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
        closeFile();
        QFile::remove(m_url);
        post([done = std::move(item.discarded)] {
            if (done)
                done();
        });
        break;
    }
}

// The picture of a frame as the file shows it: with the camera inset, or
// the screen alone (no inset, or no camera picture).
static std::optional<QImage> pictureOf(const std::optional<CameraComposition> &camera, const QImage &screen,
                                       const std::optional<QImage> &picture)
{
    if (!camera || !picture || picture->isNull())
        return screen;
    try {
        return camera->compose(screen, *picture);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void RecordingVideoWriter::warm(const ScreenFrame &frame, const std::optional<QImage> &camera)
{
    // A second of pictures fills the encoder's pipeline and its look-ahead;
    // more would only cost.
    if (m_origin || m_headerWritten || m_warmUps >= m_settings.fps || (m_camera && m_cameraStopped))
        return;
    const std::optional<QImage> picture = pictureOf(m_camera, *frame.image, camera);
    if (!picture)
        return;
    try {
        media::Frame converted = m_encoder->convertImage(*picture);
        // Before every frame of the file, in order: their packets are
        // thrown away.
        converted->pts = m_warmUps * m_encoder->frameTicks;
        if (int rc = avcodec_send_frame(m_encoder->codec.get(), converted.get()); rc < 0)
            throw media::Failure(rc, "Encoding a frame");
        ++m_warmUps;
        ++m_encoded;
        receivePackets();
    } catch (const media::Failure &failure) {
        qCWarning(lcRecording) << "video writer:" << failure.what();
        fail(failure.text());
    }
}

bool RecordingVideoWriter::startFile()
{
    if (m_headerWritten)
        return true;
    Encoder &e = *m_encoder;
    // The file's time 0 in system uptime goes into the file.
    av_dict_set(&e.output->metadata, RecordingSegmentFiles::originTag,
                QByteArray::number(*m_origin, 'f', 6).constData(), 0);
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
        return false;
    }
    e.whole.written(avio_tell(e.output->pb));
    m_headerWritten = true;
    return true;
}

void RecordingVideoWriter::takeFrame(const ScreenFrame &frame, const std::optional<QImage> &camera)
{
    if (m_camera && m_cameraStopped)
        return;
    if (!m_origin)
        m_origin = frame.time;
    const int64_t index = std::llround((frame.time - *m_origin) * double(m_settings.fps));
    // Before time 0, or a tick that has its frame already.
    if (index < m_next)
        return;
    if (!startFile())
        return;
    m_newest = index;
    using Unchanged = Settings::Unchanged;
    if (m_lastImage && index > m_next && m_settings.unchanged != Unchanged::dropped) {
        // Ticks that came without a frame show the picture before.
        m_missed += index - m_next;
        fillTo(index, true);
        if (m_failure)
            return;
    }
    const bool unchanged = !m_camera && m_lastImage && frame.image == m_lastImage;
    if (unchanged && m_settings.unchanged != Unchanged::encoded) {
        if (m_settings.unchanged == Unchanged::repeated) {
            ++m_unchanged;
            const bool drain = encoderHeldTooLong(index);
            repeatAt(index, drain);
            if (drain)
                drainEncoder();
        }
    } else {
        const std::optional<QImage> picture = pictureOf(m_camera, *frame.image, camera);
        if (!picture) {
            fail(AppLanguage::text("Could not add the camera to the video."));
            return;
        }
        if (m_lastImage || index == m_next) {
            encodeAt(*picture, index);
        } else {
            // A first frame that comes after time 0 stands for the ticks
            // before it too: the file always begins at its time 0.
            m_missed += index - m_next;
            encodeAt(*picture, m_next);
            m_next += 1;
            fillTo(index + 1, true);
        }
        if (m_failure)
            return;
        m_lastChange = index;
    }
    m_lastImage = frame.image;
    m_next = index + 1;
}

void RecordingVideoWriter::fillTo(int64_t index, bool)
{
    for (int64_t at = m_next; at < index && !m_failure; ++at)
        repeatAt(at);
}

void RecordingVideoWriter::repeatAt(int64_t index, bool beforeDrain)
{
    Encoder &e = *m_encoder;
    if (!e.last)
        return;
    const bool keyDue = index - m_lastKey >= m_settings.fps;
    // Repeats of a key frame stand for the key frames that fall due while
    // nothing changes: that key frame must show this very picture, also
    // before the encoder that made it is drained.
    const bool encodeKey = (keyDue || beforeDrain) && !m_keyShowsLast;
    if (m_repeats && !m_encodeRepeats && !encodeKey) {
        // Written as it leaves: a skipped frame, or the key frame that
        // shows this very picture again.
        m_slots.push_back(Slot{keyDue ? Slot::repeatKey : Slot::repeat, index});
        if (keyDue)
            m_lastKey = index;
        ++m_written;
        writeReady();
        return;
    }
    // Encoded again, from the picture converted before: where no skipped
    // frame can be written, and once as a key frame where one is needed.
    sendFrame(index, keyDue || encodeKey, true);
}

void RecordingVideoWriter::encodeAt(const QImage &image, int64_t index)
{
    try {
        m_encoder->last = m_encoder->convertImage(image);
    } catch (const media::Failure &failure) {
        qCWarning(lcRecording) << "video writer:" << failure.what();
        fail(failure.text());
        return;
    }
    sendFrame(index, index - m_lastKey >= m_settings.fps, false);
}

void RecordingVideoWriter::sendFrame(int64_t index, bool key, bool samePicture)
{
    Encoder &e = *m_encoder;
    // A fresh encoder's first frame refers to nothing before it.
    key = key || m_freshEncoder;
    try {
        e.last->pts = e.warmUpTicks + index * e.frameTicks;
        e.last->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (int rc = avcodec_send_frame(e.codec.get(), e.last.get()); rc < 0)
            throw media::Failure(rc, "Encoding a frame");
        m_freshEncoder = false;
        m_slots.push_back(Slot{Slot::encoded, index});
        if (key)
            m_lastKey = index;
        if (key || !samePicture)
            m_keyShowsLast = key;
        ++m_encoded;
        ++m_written;
        receivePackets();
        writeReady();
    } catch (const media::Failure &failure) {
        qCWarning(lcRecording) << "video writer:" << failure.what();
        fail(failure.text());
    }
}

bool RecordingVideoWriter::encoderHeldTooLong(int64_t index) const
{
    if (!m_repeats || m_encodeRepeats || !m_settings.drainWhenStill || index - m_lastChange < m_stillTicks)
        return false;
    // The encoded frames whose packets came are the first ones; the next
    // is the oldest the encoder still holds.
    size_t out = m_packets.size();
    for (const Slot &slot : m_slots) {
        if (slot.kind != Slot::encoded)
            continue;
        if (out == 0)
            return index - slot.index >= m_drainAfter;
        --out;
    }
    return false;
}

void RecordingVideoWriter::drainEncoder()
{
    if (m_failure)
        return;
    Encoder &e = *m_encoder;
    const double began = Clock::systemUptime();
    // The next picture goes to a fresh encoder of the same settings, whose
    // stream goes on in this file only when its parameter sets are the
    // ones in the file's header; otherwise this encoder stays, and the
    // ticks that do not change are encoded from now on, which pushes out
    // what it holds.
    int opened = 0;
    media::CodecContext fresh = openEncoder(m_settings, e.timeScale, &opened);
    if (!fresh || !m_repeats->sameParameterSets(fresh->extradata, fresh->extradata_size)) {
        qCDebug(lcRecording).noquote()
            << QStringLiteral("video writer: %1; unchanged ticks are encoded from now on")
                   .arg(fresh ? QStringLiteral("a fresh encoder's parameter sets differ from the file's")
                              : QStringLiteral("no fresh encoder: ") + media::errorText(opened));
        m_encodeRepeats = true;
        return;
    }
    try {
        if (int rc = avcodec_send_frame(e.codec.get(), nullptr); rc < 0)
            throw media::Failure(rc, "Finishing the encoder");
        receivePackets();
    } catch (const media::Failure &failure) {
        qCWarning(lcRecording) << "video writer:" << failure.what();
        fail(failure.text());
        return;
    }
    e.codec = std::move(fresh);
    m_freshEncoder = true;
    ++m_restarts;
    writeReady();
    qCDebug(lcRecording).noquote() << QStringLiteral("video writer: encoder drained and opened anew in %1 ms")
                                          .arg(1000 * (Clock::systemUptime() - began), 0, 'f', 1);
}

void RecordingVideoWriter::receivePackets()
{
    Encoder &e = *m_encoder;
    for (;;) {
        const int rc = avcodec_receive_packet(e.codec.get(), e.packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0)
            throw media::Failure(rc, "Encoding a frame");
        // Packets of warming up come before the file's time 0.
        if (e.packet->pts >= e.warmUpTicks)
            m_packets.push_back(Packet{e.packet->pts - e.warmUpTicks, (e.packet->flags & AV_PKT_FLAG_KEY) != 0,
                                       QByteArray(reinterpret_cast<const char *>(e.packet->data), e.packet->size)});
        av_packet_unref(e.packet.get());
    }
}

void RecordingVideoWriter::writeReady(std::optional<int64_t> endIndex)
{
    try {
        while (!m_slots.empty()) {
            const Slot slot = m_slots.front();
            if (slot.kind == Slot::encoded && m_packets.empty())
                return; // still in the encoder
            // The newest ticks wait a little, so that finish() can still
            // end the file before them: a segment's length is trimmed from
            // where the capture stopped.
            if (!endIndex && slot.index > m_newest - m_holdBack)
                return;
            m_slots.pop_front();
            const bool kept = !endIndex || slot.index < *endIndex;
            switch (slot.kind) {
            case Slot::encoded: {
                Packet packet = std::move(m_packets.front());
                m_packets.pop_front();
                if (!kept)
                    break;
                QByteArray data = m_repeats
                                      ? m_repeats->take(reinterpret_cast<const uint8_t *>(packet.data.constData()),
                                                        int(packet.data.size()))
                                      : std::move(packet.data);
                if (packet.key)
                    m_keyPacket = data;
                else
                    m_keyPacket.clear();
                writePacket(data, slot.index, packet.key);
                break;
            }
            case Slot::repeat:
                if (kept)
                    writePacket(m_repeats->repeat(), slot.index, false);
                break;
            case Slot::repeatKey:
                if (!kept)
                    break;
                if (m_keyPacket.isEmpty()) {
                    // Only key frames of this very picture are repeated;
                    // without one the frame is skipped as any repeat.
                    writePacket(m_repeats->repeat(), slot.index, false);
                    break;
                }
                writePacket(m_repeats->take(reinterpret_cast<const uint8_t *>(m_keyPacket.constData()),
                                            int(m_keyPacket.size())),
                            slot.index, true);
                break;
            }
        }
    } catch (const media::Failure &failure) {
        qCWarning(lcRecording) << "video writer:" << failure.what();
        fail(failure.text());
    }
}

void RecordingVideoWriter::writePacket(const QByteArray &data, int64_t index, bool key)
{
    m_encoder->write(data, index * m_encoder->frameTicks, key);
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
    // From here on a failure is the answer of finish(), not a report of its
    // own.
    m_finishing = true;
    if (!m_lastImage || m_failure) {
        const QString text = m_failure ? *m_failure : QStringLiteral("No recorded video was available.");
        closeFile();
        return RecordingMediaError::video(2, text).error();
    }
    // The file ends at time 0 + duration, with a frame for every tick
    // before it; without a duration, after its last frame.
    const int64_t end = duration ? av_rescale(*duration, e.timeScale, ticksPerSecond) : m_next * e.frameTicks;
    const int64_t endIndex = (end + e.frameTicks - 1) / e.frameTicks;
    if (m_settings.unchanged != Settings::Unchanged::dropped)
        fillTo(endIndex, false);
    if (m_failure) {
        const QString text = *m_failure;
        closeFile();
        return RecordingMediaError::video(4, text.isEmpty() ? QStringLiteral("Could not save the last recorded frame.")
                                                            : text)
            .error();
    }
    try {
        if (int rc = avcodec_send_frame(e.codec.get(), nullptr); rc < 0)
            throw media::Failure(rc, "Finishing the encoder");
        receivePackets();
        writeReady(endIndex);
        if (m_failure)
            throw media::Failure(AVERROR(EIO), m_failure->toUtf8().constData());
        if (e.holding) {
            const int64_t last = e.held->pts;
            e.writeHeld(end > last ? end - last : e.frameTicks);
        }
        if (int rc = av_write_trailer(e.output.get()); rc < 0)
            throw media::Failure(rc, "Finishing the file");
        if (int rc = avio_closep(&e.output->pb); rc < 0)
            throw media::Failure(rc, "Closing the file");
    } catch (const media::Failure &failure) {
        qCWarning(lcRecording) << "video writer:" << failure.what();
        closeFile();
        e.whole.cutBack(m_url);
        return RecordingMediaError::video(3, m_failure ? *m_failure : failure.text()).error();
    }
    closeFile();
    return Finished{m_url, *m_origin};
}

void RecordingVideoWriter::closeFile()
{
    if (!m_encoder)
        return;
    m_encoder->output.reset();
    m_encoder->codec.reset();
    m_encoder->convert.reset();
    m_encoder->bands.reset();
    m_encoder->last.reset();
}

} // namespace veltrim
