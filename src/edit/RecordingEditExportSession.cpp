#include "edit/RecordingEditExportSession.h"

#include "common/AppLanguage.h"
#include "edit/RecordingEditLog.h"
#include "edit/RecordingEditReaders.h"
#include "edit/RecordingEditWriter.h"

#include <QFileInfo>
#include <QThread>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/macros.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrim {

namespace {

// A kept total must be longer than this.
constexpr double minimumKeptSeconds = 0.05;
// Frames waiting between the reading thread and the next stage, and between
// the drawing thread and the encoder: enough to even out their pace, few
// enough to hold little memory.
constexpr std::size_t decodedFrames = 2;
constexpr std::size_t drawnFrames = 1;
// The frame rate of black where the video track has no picture, when the
// stream does not say its own.
constexpr AVRational fallbackRate{30, 1};

// One frame of the edited copy: its picture and where it shows.
struct TimedFrame {
    media::Frame frame;
    qint64 at = 0;
    qint64 duration = 0;
};

// Hands frames from one thread of the render to the next, a few at a time;
// a failure on the giving side is passed along.
class FrameQueue
{
public:
    FrameQueue(const render::Stop &stop, std::size_t capacity)
        : m_stop(stop)
        , m_capacity(capacity)
    {}

    // Waits while the queue is full; false when the render stopped.
    bool push(TimedFrame item)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_items.size() < m_capacity || m_closed || m_stop.stopped(); });
        if (m_closed || m_stop.stopped())
            return false;
        m_items.push_back(std::move(item));
        m_changed.notify_all();
        return true;
    }
    // The end of the frames, or the failure that ended them.
    void finish(std::exception_ptr failure = nullptr)
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_failure = failure;
        m_changed.notify_all();
    }
    // Lets a waiting push go when the other side gives up.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    // The next frame; false after the last one. Rethrows a failure.
    bool pop(TimedFrame &item)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Wakes up now and then to notice a cancellation.
            m_changed.wait_for(lock, std::chrono::milliseconds(50),
                               [&] { return !m_items.empty() || m_finished || m_stop.stopped(); });
            if (m_stop.stopped())
                m_stop.check();
            if (!m_items.empty()) {
                item = std::move(m_items.front());
                m_items.pop_front();
                m_changed.notify_all();
                return true;
            }
            if (m_finished) {
                if (m_failure)
                    std::rethrow_exception(m_failure);
                return false;
            }
        }
    }

private:
    const render::Stop &m_stop;
    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<TimedFrame> m_items;
    bool m_finished = false;
    bool m_closed = false;
    std::exception_ptr m_failure;
};

// Writable frames for the pictures that are drawn on, their memory reused
// rather than allocated anew for each frame.
class FramePool
{
public:
    explicit FramePool(QSize size)
        : m_size(size)
    {
        const int chromaRows = (size.height() + 1) / 2;
        m_linesize[0] = FFALIGN(size.width(), 64);
        m_linesize[1] = m_linesize[2] = FFALIGN((size.width() + 1) / 2, 64);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane ? chromaRows : size.height();
            m_pools[plane] = av_buffer_pool_init(std::size_t(m_linesize[plane]) * std::size_t(rows), nullptr);
            if (!m_pools[plane])
                throw std::bad_alloc();
        }
    }
    ~FramePool()
    {
        // Frees each pool once its last buffer is back.
        for (AVBufferPool *&pool : m_pools)
            av_buffer_pool_uninit(&pool);
    }

    media::Frame copyOf(const AVFrame *from)
    {
        media::Frame frame = media::makeFrame();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = m_size.width();
        frame->height = m_size.height();
        for (int plane = 0; plane < 3; ++plane) {
            frame->buf[plane] = av_buffer_pool_get(m_pools[plane]);
            if (!frame->buf[plane])
                throw std::bad_alloc();
            frame->data[plane] = frame->buf[plane]->data;
            frame->linesize[plane] = m_linesize[plane];
        }
        if (av_frame_copy(frame.get(), from) < 0 || av_frame_copy_props(frame.get(), from) < 0)
            throw std::bad_alloc();
        return frame;
    }

private:
    QSize m_size;
    int m_linesize[3] = {};
    AVBufferPool *m_pools[3] = {};
};

// Lays the pictures of the composition's video track on the edited
// timeline: each source frame once, re-timed, for as long as it shows
// there; black where the track is empty, at the stream's own frame rate.
class PictureTrack
{
public:
    PictureTrack(render::VideoReader &reader, FrameQueue &queue, const render::Stop &stop)
        : m_reader(reader)
        , m_queue(queue)
        , m_stop(stop)
    {
        m_black = media::makeFrame();
        m_black->format = AV_PIX_FMT_YUV420P;
        m_black->width = reader.frameSize().width();
        m_black->height = reader.frameSize().height();
        if (av_frame_get_buffer(m_black.get(), 0) < 0)
            throw std::bad_alloc();
        // Black: the lowest luma of the stream's range, no colour.
        const uint8_t luma = reader.colors().range == AVCOL_RANGE_JPEG ? 0 : 16;
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane ? (m_black->height + 1) / 2 : m_black->height;
            std::fill_n(m_black->data[plane], std::size_t(m_black->linesize[plane]) * std::size_t(rows),
                        plane ? uint8_t(128) : luma);
        }
        AVRational rate = reader.frameRate();
        if (rate.num <= 0 || rate.den <= 0)
            rate = fallbackRate;
        m_blackFrame = std::max<qint64>(1, av_rescale(recordingTimescale, rate.den, rate.num));
    }

    void play(const RecordingEditComposition &composition)
    {
        const RecordingEditComposition::Track &video = composition.video();
        for (const RecordingEditComposition::Segment &segment : video.segments) {
            if (segment.isEmpty())
                showBlack(segment.target.start, segment.target.end());
            else
                playStretch(*segment.source, segment.target);
        }
        // No picture after the video track's end.
        if (video.end() < composition.duration)
            showBlack(video.end(), composition.duration);
    }

private:
    void playStretch(qint64 from, const RecordingMediaRange &target)
    {
        const qint64 to = from + target.duration;
        const qint64 offset = target.start - from;
        m_reader.seek(from);
        media::Frame current;
        qint64 currentAt = 0;
        bool first = true;
        for (;;) {
            qint64 at = 0;
            media::Frame frame = m_reader.next(at);
            if (!frame)
                break;
            if (first && at > from && from > 0) {
                // The key frame found lies after the start (its decoding
                // time came before): start from the one before it.
                first = false;
                m_reader.seek(std::max<qint64>(0, std::min(at, from) - recordingTimescale));
                continue;
            }
            first = false;
            if (at <= from) {
                // The latest frame at or before the start is what shows there.
                current = std::move(frame);
                currentAt = from;
                continue;
            }
            if (at >= to)
                break;
            if (current) {
                show(std::move(current), currentAt + offset, at + offset);
                currentAt = at;
            } else {
                // Nothing before it: the first frame covers the start.
                currentAt = from;
            }
            current = std::move(frame);
        }
        if (current)
            show(std::move(current), currentAt + offset, target.end());
        else
            showBlack(target.start, target.end());
    }

    // Black over [from, to), one frame per frame time of the stream.
    void showBlack(qint64 from, qint64 to)
    {
        for (qint64 at = from; at < to; at += m_blackFrame) {
            media::Frame black = media::makeFrame();
            if (av_frame_ref(black.get(), m_black.get()) < 0)
                throw std::bad_alloc();
            show(std::move(black), at, std::min(to, at + m_blackFrame));
        }
    }

    // Shows `frame` over [from, to) of edited time.
    void show(media::Frame frame, qint64 from, qint64 to)
    {
        if (to <= from)
            return;
        if (!m_queue.push({std::move(frame), from, to - from}))
            m_stop.check();
    }

    render::VideoReader &m_reader;
    FrameQueue &m_queue;
    const render::Stop &m_stop;
    media::Frame m_black;
    qint64 m_blackFrame = 1;
};

// Runs `work` on a thread of its own; whatever it throws ends `output`.
std::thread stage(FrameQueue &output, std::function<void()> work)
{
    return std::thread([&output, work = std::move(work)] {
        try {
            work();
            output.finish();
        } catch (...) {
            output.finish(std::current_exception());
        }
    });
}

} // namespace

RecordingEditExportSession::RecordingEditExportSession(RecordingEditMedia media, QList<RecordingEditRange> kept,
                                                       QList<RecordingEditExporter::ExportGraphic> overlays,
                                                       QList<RecordingEditExporter::ExportMask> masks)
    : m_media(std::move(media))
    , m_kept(std::move(kept))
    , m_composition(m_media.composition(m_kept))
    , m_overlays(std::move(overlays))
    , m_masks(std::move(masks))
{}

void RecordingEditExportSession::exportTo(const QString &output, RecordingEditRenderControl &control,
                                          const RecordingEditEncoding &encoding) const
{
    render::Stop stop;
    stop.cancelled = &control.cancelled;
    stop.check();

    render::VideoReader reader(m_media.asset, m_media.video.track, m_media.quarterTurns(),
                               RecordingEditEncoding::decodingThreads(m_media.displaySize()), stop);
    std::unique_ptr<RecordingEditFramePainter> painter;
    if (drawsFrames())
        painter = std::make_unique<RecordingEditFramePainter>(m_overlays, m_masks, reader.frameSize(), reader.colors());
    std::vector<std::unique_ptr<render::AudioReader>> sounds;
    for (const RecordingEditComposition::Track &track : m_composition.tracks) {
        if (track.kind == RecordingEditComposition::Track::Kind::Audio)
            sounds.push_back(std::make_unique<render::AudioReader>(m_media.asset, track, stop));
    }
    render::Writer writer(output, reader.frameSize(), reader.colors(), reader.frameRate(), !sounds.empty(), encoding,
                          stop, control);

    // Decoding (on FFmpeg's own threads as well), drawing and encoding
    // overlap: pictures are read and re-timed on one thread, drawn on on
    // another, and encoded on this one (and x264's).
    FrameQueue decoded(stop, decodedFrames);
    FrameQueue drawn(stop, drawnFrames);
    std::vector<std::thread> threads;
    struct Join {
        render::Stop &stop;
        std::array<FrameQueue *, 2> queues;
        std::vector<std::thread> &threads;
        ~Join()
        {
            // Whatever ends this render ends the other threads too.
            stop.aborted = true;
            for (FrameQueue *queue : queues)
                queue->close();
            for (std::thread &thread : threads)
                thread.join();
        }
    } join{stop, {&decoded, &drawn}, threads};
    threads.push_back(stage(decoded, [&] { PictureTrack(reader, decoded, stop).play(m_composition); }));
    if (painter) {
        threads.push_back(stage(drawn, [&] {
            FramePool pool(reader.frameSize());
            TimedFrame item;
            while (decoded.pop(item)) {
                if (painter->drawsAt(item.at)) {
                    media::Frame copy = pool.copyOf(item.frame.get());
                    item.frame = std::move(copy);
                    painter->draw(item.frame.get(), item.at);
                }
                if (!drawn.push(std::move(item)))
                    stop.check();
            }
        }));
    }
    FrameQueue &frames = painter ? drawn : decoded;

    const qint64 total = std::max<qint64>(1, m_composition.duration);
    const qint64 totalSamples = render::AudioReader::sampleAt(m_composition.duration);
    const int block = writer.audioFrameSize();
    std::vector<float> left(static_cast<std::size_t>(block)), right(static_cast<std::size_t>(block));
    qint64 soundAt = 0;
    // Encodes the mixed sound up to output sample `until`.
    const auto soundUntil = [&](qint64 until) {
        until = std::min(until, totalSamples);
        while (soundAt < until) {
            const int count = int(std::min<qint64>(block, totalSamples - soundAt));
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            for (const auto &sound : sounds)
                sound->addTo(soundAt, count, left.data(), right.data());
            for (int i = 0; i < count; ++i) {
                left[std::size_t(i)] = std::clamp(left[std::size_t(i)], -1.0f, 1.0f);
                right[std::size_t(i)] = std::clamp(right[std::size_t(i)], -1.0f, 1.0f);
            }
            writer.audio(left.data(), right.data(), count, soundAt);
            soundAt += count;
        }
    };

    TimedFrame item;
    while (frames.pop(item)) {
        if (!sounds.empty())
            soundUntil(render::AudioReader::sampleAt(item.at + item.duration));
        writer.video(item.frame.get(), item.at, item.duration);
        item.frame.reset();
        control.raise(RecordingEditRenderControl::encodingShare * double(item.at + item.duration) / double(total));
    }
    if (!sounds.empty())
        soundUntil(totalSamples);
    writer.finish();
}

bool RecordingEditEncoding::isFullHdOrLess(QSize size)
{
    return qint64(size.width()) * size.height() <= 1920LL * 1088;
}

QByteArray RecordingEditEncoding::x264Parameters(QSize size) const
{
    QByteArray parameters;
    if (threads > 0)
        parameters += "threads=" + QByteArray::number(threads) + ':';
    else if (isFullHdOrLess(size))
        parameters += "threads=4:";
    if (isFullHdOrLess(size)) {
        parameters += "rc-lookahead=" + QByteArray::number(lookahead >= 0 ? lookahead : 3);
        parameters += ":sync-lookahead=0";
    } else {
        parameters += "rc-lookahead=" + QByteArray::number(lookahead >= 0 ? lookahead : 10);
    }
    return parameters;
}

int RecordingEditEncoding::decodingThreads(QSize size)
{
    const int cores = std::max(1, QThread::idealThreadCount());
    return isFullHdOrLess(size) ? std::min(cores, 2) : std::min(cores, 8);
}

namespace RecordingEditExporter {

std::unique_ptr<RecordingEditExportSession> makeSession(const QString &source, double duration,
                                                        const QList<RecordingEdit> &edits)
{
    const QList<RecordingEditRange> kept = RecordingEditPlan::keptRanges(duration, edits);
    if (!(RecordingEditPlan::totalLength(kept) > minimumKeptSeconds))
        throw error(AppLanguage::text("Keep at least part of the recording."));

    RecordingEditMedia media = RecordingEditMedia::load(source);

    QList<ExportMask> masks;
    QList<ExportGraphic> overlays;
    for (const RecordingEdit &edit : edits) {
        if (edit.isMask()) {
            for (const RecordingEditRange &piece : RecordingEditPlan::exportRanges(edit.maskValue().range, kept))
                masks.append({piece, edit.maskValue().rect});
        }
    }
    for (const RecordingEdit &edit : edits) {
        if (!edit.isOverlay() || !(edit.overlayValue().graphic.opacity > 0))
            continue;
        const RecordingOverlay &overlay = edit.overlayValue();
        for (const RecordingEditRange &piece : RecordingEditPlan::exportRanges(overlay.range, kept))
            overlays.append({piece, overlay.graphic});
    }
    return std::make_unique<RecordingEditExportSession>(std::move(media), kept, std::move(overlays), std::move(masks));
}

EditError cancellationError()
{
    return EditError::system(ECANCELED);
}

bool isCancellation(const EditError &error)
{
    return error.domain() == QLatin1String("POSIX") && error.code() == ECANCELED;
}

} // namespace RecordingEditExporter

} // namespace veltrim
