/*
 * Encodes a render into a new MP4 file: video through libx264 with ticks as its time base, and,
 * when asked, stereo AAC counted in samples. The constructor creates the file exclusively, opens
 * the encoders and writes the header; video() and audio() then each send a frame and move whatever
 * packets are ready straight to the interleaving muxer, and finish() flushes both encoders and
 * writes the trailer. Each video frame's duration waits in m_durations under its pts until the
 * packet with that pts comes out. The interrupt callback stops on the render's Stop and, during
 * the trailer, reports how far the faststart rewrite has come.
 */
#include "edit/RecordingEditWriter.h"

#include "common/AppLanguage.h"
#include "edit/RecordingEditExportSession.h"
#include "edit/RecordingEditLog.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace veltrim::render {

namespace {

constexpr AVRational tickBase{1, int(recordingTimescale)};
// Share of the progress given to encoding; the trailer pass fills the rest up to 1.
constexpr double encodingShare = RecordingEditRenderControl::encodingShare;

EditError cannotSave()
{
    return RecordingEditExporter::error(AppLanguage::text("Could not start saving the video."));
}

} // namespace

Writer::Writer(const QString &path, QSize size, const RecordingVideoColors &colors, AVRational frameRate, bool audio,
               const RecordingEditEncoding &encoding, const Stop &stop, RecordingEditRenderControl &control)
    : m_path(path)
    , m_stop(stop)
    , m_control(control)
    , m_packet(media::makePacket())
    , m_audioFrame(media::makeFrame())
{
    // The file is made here, so that an existing one is never written over.
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL fails when the path exists, and 0600 leaves the file to its owner; the descriptor is
    // closed at once, and avio_open2 later opens the now empty file.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EditError::system(errno, path);
    ::close(fd);

    // The file: prefix makes FFmpeg treat the path as a local file even when it contains a colon.
    const QByteArray url = "file:" + native;
    AVFormatContext *made = nullptr;
    if (avformat_alloc_output_context2(&made, nullptr, "mp4", url.constData()) < 0 || !made)
        throw cannotSave();
    m_output.reset(made);
    // The Writer itself is the opaque pointer, so it must stay at the same address while the
    // context lives.
    m_output->interrupt_callback = {&Writer::interrupted, this};

    const AVCodec *x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264)
        throw cannotSave();
    m_video.reset(avcodec_alloc_context3(x264));
    if (!m_video)
        throw std::bad_alloc();
    m_video->width = size.width();
    m_video->height = size.height();
    m_video->pix_fmt = AV_PIX_FMT_YUV420P;
    // Ticks as the time base let video() pass source ticks straight through as pts.
    m_video->time_base = tickBase;
    m_video->framerate = frameRate;
    m_video->sample_aspect_ratio = {1, 1};
    m_video->color_range = colors.range;
    m_video->colorspace = colors.matrix;
    m_video->color_primaries = colors.primaries;
    m_video->color_trc = colors.transfer;
    // For formats with global headers, the encoder puts its headers in extradata for the muxer.
    if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
        m_video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "preset", encoding.preset.constData(), 0);
    av_dict_set_int(&options, "crf", encoding.quality, 0);
    av_dict_set(&options, "x264-params", encoding.x264Parameters(size).constData(), 0);
    const int opened = avcodec_open2(m_video.get(), x264, &options);
    av_dict_free(&options);
    if (opened < 0) {
        qCDebug(lcEdit) << "libx264 refused" << size << media::errorText(opened);
        throw cannotSave();
    }
    m_videoStream = avformat_new_stream(m_output.get(), nullptr);
    if (!m_videoStream || avcodec_parameters_from_context(m_videoStream->codecpar, m_video.get()) < 0)
        throw cannotSave();
    // The muxer may change the stream's time base when the header is written; drain rescales each
    // packet to whatever it becomes.
    m_videoStream->time_base = tickBase;
    m_videoStream->avg_frame_rate = frameRate;

    if (audio) {
        const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac)
            throw cannotSave();
        m_audio.reset(avcodec_alloc_context3(aac));
        if (!m_audio)
            throw std::bad_alloc();
        m_audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_audio->sample_rate = RecordingEditExporter::audioSampleRate;
        m_audio->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        m_audio->bit_rate = RecordingEditExporter::audioBitRate;
        // Audio pts count output samples, matching the `at` given to audio().
        m_audio->time_base = {1, RecordingEditExporter::audioSampleRate};
        if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
            m_audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(m_audio.get(), aac, nullptr) < 0)
            throw cannotSave();
        m_audioStream = avformat_new_stream(m_output.get(), nullptr);
        if (!m_audioStream || avcodec_parameters_from_context(m_audioStream->codecpar, m_audio.get()) < 0)
            throw cannotSave();
        m_audioStream->time_base = m_audio->time_base;
    }

    AVDictionary *io = nullptr;
    // Only the file protocol may be opened.
    av_dict_set(&io, "protocol_whitelist", "file", 0);
    const int openedFile =
        avio_open2(&m_output->pb, url.constData(), AVIO_FLAG_WRITE, &m_output->interrupt_callback, &io);
    av_dict_free(&io);
    if (openedFile < 0)
        fail(openedFile, path, stop);
    AVDictionary *muxing = nullptr;
    // The index at the front, so that the copy plays while it downloads.
    av_dict_set(&muxing, "movflags", "+faststart", 0);
    // With faststart, av_write_trailer moves the index ahead of the media by rewriting the file,
    // the pass that interrupted reports as progress.
    const int header = avformat_write_header(m_output.get(), &muxing);
    av_dict_free(&muxing);
    if (header < 0)
        fail(header, path, stop);
}

Writer::~Writer() = default;

int Writer::interrupted(void *opaque)
{
    auto *writer = static_cast<Writer *>(opaque);
    if (writer->m_stop.stopped())
        return 1;
    // The final pass rewrites the file from the front to the end; how far
    // its writing has come is its progress.
    if (writer->m_finishing) {
        const AVIOContext *pb = writer->m_output->pb;
        if (pb && pb->buffer) {
            // Bytes already flushed plus bytes in the buffer; e.g. halfway through the file raises
            // progress halfway from encodingShare to 1.
            const int64_t at = pb->pos + (pb->buf_ptr - pb->buffer);
            const double part = double(at - writer->m_finishFrom) / double(writer->m_finishTo - writer->m_finishFrom);
            writer->m_control.raise(encodingShare + (1 - encodingShare) * std::clamp(part, 0.0, 1.0));
        }
    }
    return 0;
}

int Writer::audioFrameSize() const
{
    // 1024 samples when there is no audio encoder or it reports no fixed frame size.
    return m_audio && m_audio->frame_size > 0 ? m_audio->frame_size : 1024;
}

void Writer::video(AVFrame *frame, qint64 ticks, qint64 duration)
{
    frame->pts = ticks;
    // NONE leaves the choice of frame type to the encoder.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    // Kept by pts so that drain can attach the duration to the packet with the same pts.
    m_durations.insert(ticks, duration);
    const int sent = avcodec_send_frame(m_video.get(), frame);
    if (sent < 0)
        fail(sent, m_path, m_stop);
    drain(m_video.get(), m_videoStream, true);
}

void Writer::audio(const float *left, const float *right, int count, qint64 at)
{
    AVFrame *frame = m_audioFrame.get();
    // Unreffing gives each call a new buffer, since the encoder may still reference the previous
    // one.
    av_frame_unref(frame);
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = RecordingEditExporter::audioSampleRate;
    av_channel_layout_copy(&frame->ch_layout, &m_audio->ch_layout);
    frame->nb_samples = count;
    if (av_frame_get_buffer(frame, 0) < 0)
        throw std::bad_alloc();
    // FFmpeg's AAC encoder takes frames of audioFrameSize() samples, except the last one.
    std::memcpy(frame->data[0], left, std::size_t(count) * sizeof(float));
    std::memcpy(frame->data[1], right, std::size_t(count) * sizeof(float));
    frame->pts = at;
    const int sent = avcodec_send_frame(m_audio.get(), frame);
    if (sent < 0)
        fail(sent, m_path, m_stop);
    drain(m_audio.get(), m_audioStream, false);
}

void Writer::drain(AVCodecContext *encoder, AVStream *stream, bool isVideo)
{
    for (;;) {
        // Moves every ready packet to the muxer until the encoder needs more input or has
        // finished.
        const int received = avcodec_receive_packet(encoder, m_packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        if (received < 0)
            fail(received, m_path, m_stop);
        AVPacket *packet = m_packet.get();
        if (isVideo) {
            // H.264 packets come out without a duration, which would leave
            // the last frame out of the track's length.
            if (const auto found = m_durations.constFind(packet->pts); found != m_durations.constEnd()) {
                packet->duration = *found;
                m_durations.erase(found);
            }
        }
        // Converts timestamps from the encoder's base to the stream's, which the muxer may have
        // changed.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        const int written = av_interleaved_write_frame(m_output.get(), packet);
        av_packet_unref(packet);
        if (written < 0)
            fail(written, m_path, m_stop);
    }
}

void Writer::finish()
{
    // Null frames flush both encoders so their remaining packets go out before the trailer.
    avcodec_send_frame(m_video.get(), nullptr);
    drain(m_video.get(), m_videoStream, true);
    if (m_audio) {
        avcodec_send_frame(m_audio.get(), nullptr);
        drain(m_audio.get(), m_audioStream, false);
    }
    m_control.raise(encodingShare);
    m_finishFrom = 0;
    // At least 1, so the division in interrupted never divides by zero.
    m_finishTo = std::max<int64_t>(1, avio_tell(m_output->pb));
    m_finishing = true;
    const int trailer = av_write_trailer(m_output.get());
    m_finishing = false;
    if (trailer < 0)
        fail(trailer, m_path, m_stop);
    // An AVIO write error can sit in pb->error without being returned by the trailer.
    if (m_output->pb->error < 0)
        fail(m_output->pb->error, m_path, m_stop);
    const int closed = avio_closep(&m_output->pb);
    if (closed < 0)
        fail(closed, m_path, m_stop);
    // A stop during these last steps still ends as cancellation.
    m_stop.check();
    m_control.raise(1.0);
}

} // namespace veltrim::render
