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
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrim {

namespace {

// A kept total must be longer than this.
constexpr double minimumKeptSeconds = 0.05;
// Frames waiting between the picture thread and the encoder.
constexpr std::size_t queuedFrames = 2;

// One frame of the edited copy: its picture and where it shows.
struct TimedFrame {
    media::Frame frame;
    qint64 at = 0;
    qint64 duration = 0;
};

// Hands frames from the picture thread to the encoding thread, a few at a
// time; a failure on the picture side is passed along.
class FrameQueue
{
public:
    explicit FrameQueue(const render::Stop &stop)
        : m_stop(stop)
    {}

    // Waits while the queue is full; false when the render stopped.
    bool push(TimedFrame item)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_items.size() < queuedFrames || m_closed || m_stop.stopped(); });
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
// timeline: re-timed source frames, black where the track is empty, each
// split where an overlay or mask appears or goes, drawn on where something
// shows.
class PictureTrack
{
public:
    PictureTrack(render::VideoReader &reader, RecordingEditFramePainter *painter, FrameQueue &queue,
                 const render::Stop &stop)
        : m_reader(reader)
        , m_painter(painter)
        , m_queue(queue)
        , m_stop(stop)
        , m_pool(reader.frameSize())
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
    }

    void play(const RecordingEditComposition &composition)
    {
        const RecordingEditComposition::Track &video = composition.video();
        for (const RecordingEditComposition::Segment &segment : video.segments) {
            if (segment.isEmpty())
                show(m_black.get(), segment.target.start, segment.target.end());
            else
                playStretch(*segment.source, segment.target);
        }
        // No picture after the video track's end.
        if (video.end() < composition.duration)
            show(m_black.get(), video.end(), composition.duration);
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
                show(current.get(), currentAt + offset, at + offset);
                currentAt = at;
            } else {
                // Nothing before it: the first frame covers the start.
                currentAt = from;
            }
            current = std::move(frame);
        }
        if (current)
            show(current.get(), currentAt + offset, target.end());
        else
            show(m_black.get(), target.start, target.end());
    }

    // Shows `frame` over [from, to) of edited time.
    void show(AVFrame *frame, qint64 from, qint64 to)
    {
        if (to <= from)
            return;
        qint64 start = from;
        const QList<qint64> noChanges;
        const QList<qint64> &changes = m_painter ? m_painter->changes() : noChanges;
        auto next = std::upper_bound(changes.begin(), changes.end(), start);
        while (start < to) {
            const qint64 end = next != changes.end() && *next < to ? *next : to;
            media::Frame out;
            if (m_painter && m_painter->drawsAt(start)) {
                out = m_pool.copyOf(frame);
                m_painter->draw(out.get(), start);
            } else {
                out = media::makeFrame();
                if (av_frame_ref(out.get(), frame) < 0)
                    throw std::bad_alloc();
            }
            if (!m_queue.push({std::move(out), start, end - start}))
                m_stop.check();
            start = end;
            if (next != changes.end() && *next <= start)
                ++next;
        }
    }

    render::VideoReader &m_reader;
    RecordingEditFramePainter *m_painter;
    FrameQueue &m_queue;
    const render::Stop &m_stop;
    FramePool m_pool;
    media::Frame m_black;
};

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

    render::VideoReader reader(m_media.asset, m_media.video.track, m_media.quarterTurns(), stop);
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

    // Pictures are read, re-timed and drawn on their own thread while this
    // one encodes.
    FrameQueue queue(stop);
    std::thread pictures([&] {
        try {
            PictureTrack(reader, painter.get(), queue, stop).play(m_composition);
            queue.finish();
        } catch (...) {
            queue.finish(std::current_exception());
        }
    });
    struct Join {
        render::Stop &stop;
        FrameQueue &queue;
        std::thread &thread;
        ~Join()
        {
            // Whatever ends this render ends the picture thread too.
            stop.aborted = true;
            queue.close();
            thread.join();
        }
    } join{stop, queue, pictures};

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
    while (queue.pop(item)) {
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

QByteArray RecordingEditEncoding::x264Parameters(QSize size) const
{
    constexpr double fullHd = 1920.0 * 1088.0;
    const double pixels = std::max(1.0, double(size.width()) * double(size.height()));
    const int available = std::max(1, QThread::idealThreadCount());
    const int chosenThreads =
        threads > 0 ? threads : std::clamp(int(std::floor(4 * fullHd / pixels)), 1, std::min(8, available));
    const int chosenLookahead = lookahead >= 0 ? lookahead : 4;
    return QStringLiteral("threads=%1:rc-lookahead=%2:sync-lookahead=0")
        .arg(chosenThreads)
        .arg(chosenLookahead)
        .toLatin1();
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
