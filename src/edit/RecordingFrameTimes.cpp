#include "edit/RecordingFrameTimes.h"

#include "common/AppLanguage.h"
#include "edit/RecordingEditMedia.h"
#include "platform/media/FFmpeg.h"

#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace veltrim {

namespace {

constexpr AVRational tickBase{1, int(recordingTimescale)};
// Beyond the asked time, frame starts are read on up to the next key frame
// or this far, so that nearby questions are answered from what is known.
constexpr qint64 readAhead = 2 * recordingTimescale;
// Tries at an earlier key frame when the one found starts after the asked
// time (a key frame's decoding time can lie before its presentation).
constexpr int backoffs = 4;

qint64 toTicks(int64_t timestamp, AVRational timeBase)
{
    return av_rescale_q_rnd(timestamp, timeBase, tickBase, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

} // namespace

RecordingFrameTimes::RecordingFrameTimes(const QString &path, int stream)
    : m_input(openRecordingMedia(path))
{
    if (const int error = avformat_find_stream_info(m_input.get(), nullptr); error < 0)
        throw EditError(QStringLiteral("FFmpeg"), error, media::errorText(error));
    if (stream < 0 || unsigned(stream) >= m_input->nb_streams)
        throw RecordingEditExporter::error(AppLanguage::text("This file is not a movie that Veltrim can open."));
    for (unsigned i = 0; i < m_input->nb_streams; ++i)
        m_input->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    m_stream = m_input->streams[stream];
}

std::optional<qint64> RecordingFrameTimes::frameAt(qint64 ticks)
{
    const bool known = (m_from <= ticks || m_firstRead) && ticks <= m_to;
    if (!known)
        readAround(ticks);
    if (m_starts.empty())
        return std::nullopt;
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), ticks);
    return after == m_starts.begin() ? m_starts.front() : *(after - 1);
}

void RecordingFrameTimes::readAround(qint64 ticks)
{
    m_starts.clear();
    m_from = 1;
    m_to = 0;
    m_firstRead = false;
    const int entries = avformat_index_get_entries_count(m_stream);
    const int64_t firstIndexed = entries > 0 ? avformat_index_get_entry(m_stream, 0)->timestamp : AV_NOPTS_VALUE;
    media::Packet packet = media::makePacket();
    int64_t seekTo = av_rescale_q_rnd(ticks, tickBase, m_stream->time_base, AV_ROUND_DOWN);
    for (int attempt = 0; attempt <= backoffs; ++attempt) {
        m_starts.clear();
        if (av_seek_frame(m_input.get(), m_stream->index, seekTo, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(m_input.get(), m_stream->index, seekTo, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
            return;
        int64_t firstDts = AV_NOPTS_VALUE;
        qint64 lastDecode = 0;
        bool passed = false; // a packet decoded after the asked time has been read
        while (av_read_frame(m_input.get(), packet.get()) >= 0) {
            const bool ours = packet->stream_index == m_stream->index && !(packet->flags & AV_PKT_FLAG_DISCARD);
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            const bool key = packet->flags & AV_PKT_FLAG_KEY;
            av_packet_unref(packet.get());
            if (!ours || pts == AV_NOPTS_VALUE)
                continue;
            if (firstDts == AV_NOPTS_VALUE)
                firstDts = dts;
            const qint64 decodeAt = toTicks(dts, m_stream->time_base);
            // Past the asked time, the next key frame starts a stretch of its own.
            if (passed && (key || decodeAt > ticks + readAhead))
                break;
            m_starts.push_back(toTicks(pts, m_stream->time_base));
            lastDecode = std::max(lastDecode, decodeAt);
            passed = passed || decodeAt > ticks;
        }
        if (m_starts.empty())
            return;
        std::sort(m_starts.begin(), m_starts.end());
        m_firstRead = firstIndexed != AV_NOPTS_VALUE && firstDts <= firstIndexed;
        m_from = m_starts.front();
        // Every frame that starts by then has been read: its decoding time
        // comes no later than its start.
        m_to = passed ? lastDecode : std::numeric_limits<qint64>::max();
        if (m_from <= ticks || m_firstRead)
            return;
        // The key frame found starts after the asked time: one before it.
        seekTo = firstDts - 1;
    }
}

// ---------------------------------------------------------------------------

RecordingFramePictures::RecordingFramePictures(const QString &path, int stream)
    : m_input(openRecordingMedia(path))
    , m_packet(media::makePacket())
    , m_frame(media::makeFrame())
{
    if (const int error = avformat_find_stream_info(m_input.get(), nullptr); error < 0)
        throw EditError(QStringLiteral("FFmpeg"), error, media::errorText(error));
    const auto notAMovie = [] {
        return RecordingEditExporter::error(AppLanguage::text("This file is not a movie that Veltrim can open."));
    };
    if (stream < 0 || unsigned(stream) >= m_input->nb_streams)
        throw notAMovie();
    for (unsigned i = 0; i < m_input->nb_streams; ++i)
        m_input->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    m_stream = m_input->streams[stream];
    const AVCodecParameters *parameters = m_stream->codecpar;
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec || parameters->codec_type != AVMEDIA_TYPE_VIDEO)
        throw notAMovie();
    m_decoder.reset(avcodec_alloc_context3(codec));
    if (!m_decoder || avcodec_parameters_to_context(m_decoder.get(), parameters) < 0)
        throw notAMovie();
    m_decoder->pkt_timebase = m_stream->time_base;
    // From the key frame before it to the frame asked for, on frame threads:
    // a busy machine gives several threads more of its time than one.
    m_decoder->thread_count = std::clamp(QThread::idealThreadCount(), 1, 4);
    m_decoder->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(m_decoder.get(), codec, nullptr) < 0)
        throw notAMovie();
}

QImage RecordingFramePictures::pictureAt(qint64 frameStart, QSize fit)
{
    int64_t seekTo = av_rescale_q_rnd(frameStart, tickBase, m_stream->time_base, AV_ROUND_DOWN);
    for (int attempt = 0; attempt <= backoffs; ++attempt) {
        if (av_seek_frame(m_input.get(), m_stream->index, seekTo, AVSEEK_FLAG_BACKWARD) < 0)
            return {};
        avcodec_flush_buffers(m_decoder.get());
        int64_t firstDts = AV_NOPTS_VALUE;
        bool started = false, flushing = false;
        for (;;) {
            const int received = avcodec_receive_frame(m_decoder.get(), m_frame.get());
            if (received == 0) {
                const int64_t timestamp =
                    m_frame->best_effort_timestamp != AV_NOPTS_VALUE ? m_frame->best_effort_timestamp : m_frame->pts;
                const qint64 at = timestamp == AV_NOPTS_VALUE ? 0 : toTicks(timestamp, m_stream->time_base);
                const bool first = !started;
                started = true;
                if (std::llabs(at - frameStart) <= 1) {
                    QImage picture = converted(m_frame.get(), fit);
                    av_frame_unref(m_frame.get());
                    return picture;
                }
                av_frame_unref(m_frame.get());
                if (at > frameStart) {
                    // Past it: the key frame found starts after it, or the
                    // frame is not there.
                    if (first && firstDts != AV_NOPTS_VALUE)
                        break;
                    return {};
                }
                continue;
            }
            if (received == AVERROR_EOF || (received != AVERROR(EAGAIN)) || flushing)
                return {};
            if (av_read_frame(m_input.get(), m_packet.get()) < 0) {
                flushing = true;
                avcodec_send_packet(m_decoder.get(), nullptr);
                continue;
            }
            if (m_packet->stream_index == m_stream->index && firstDts == AV_NOPTS_VALUE)
                firstDts = m_packet->dts;
            if (m_packet->stream_index == m_stream->index) {
                // Only the frame asked for and the frames others are decoded
                // from are needed: a frame nothing refers to is left out
                // (most B-frames of a stream with them).
                const bool asked = m_packet->pts != AV_NOPTS_VALUE &&
                                   std::llabs(toTicks(m_packet->pts, m_stream->time_base) - frameStart) <= 1;
                m_decoder->skip_frame = asked ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
                avcodec_send_packet(m_decoder.get(), m_packet.get());
            }
            av_packet_unref(m_packet.get());
        }
        seekTo = firstDts - 1;
    }
    return {};
}

QImage RecordingFramePictures::converted(const AVFrame *frame, QSize fit)
{
    const QSize stored(frame->width, frame->height);
    const QSize size = stored.scaled(fit.boundedTo(stored).expandedTo({2, 2}), Qt::KeepAspectRatio);
    if (size.isEmpty())
        return {};
    const auto format = AVPixelFormat(frame->format);
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame->width, frame->height, format, size.width(),
                                        size.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_scaler)
        return {};
    const RecordingVideoColors colors = RecordingVideoColors::of(m_stream->codecpar, format);
    const int *coefficients = sws_getCoefficients(colors.matrix);
    sws_setColorspaceDetails(m_scaler.get(), coefficients, colors.range == AVCOL_RANGE_JPEG ? 1 : 0, coefficients, 1, 0,
                             1 << 16, 1 << 16);
    QImage picture(size, QImage::Format_RGB32);
    uint8_t *to[1] = {picture.bits()};
    const int stride[1] = {int(picture.bytesPerLine())};
    sws_scale(m_scaler.get(), frame->data, frame->linesize, 0, frame->height, to, stride);
    return picture;
}

} // namespace veltrim
