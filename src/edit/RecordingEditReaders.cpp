/*
 * Decodes one stream of a recording for an export's render. VideoReader turns video packets into
 * upright, even-sized 4:2:0 frames, and AudioReader turns one audio stream into stereo planar
 * float at the export's sample rate, laid out by a composition track. Each reader opens its own
 * input through openStream, which discards every other stream, and pulls packets through the
 * shared readPacket, which fails when the file ends before its index says it should. FFmpeg
 * failures go through fail, which reports a stopped render as cancellation, and Stop's interrupt
 * callback lets blocking opens and reads end early. VideoReader is used as seek followed by
 * repeated next calls; AudioReader is driven only by addTo, with growing positions.
 */
#include "edit/RecordingEditReaders.h"

#include "common/AppLanguage.h"
#include "edit/RecordingEditExportSession.h"
#include "edit/RecordingEditLog.h"
#include "edit/RecordingMediaInput.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace veltrim::render {

namespace {

// One tick of source time as an FFmpeg rational, so that av_rescale_q can convert between stream
// time bases and ticks.
constexpr AVRational tickBase{1, int(recordingTimescale)};
// One output audio sample; sampleAt and decodeSome rescale into this base.
constexpr AVRational sampleBase{1, RecordingEditExporter::audioSampleRate};

// Audio is decoded from this long before the first sample a piece needs, so
// that the decoder has settled (AAC frames overlap their neighbours).
constexpr double audioPreroll = 0.2;
// A jump in audio timestamps larger than this is a gap or an overlap in the
// source rather than rounding.
constexpr double audioJumpTolerance = 0.001;
// Streams or frames with more channels than this are refused as not a movie.
constexpr int maximumAudioChannels = 8;

// The single error for files, streams and codecs this code cannot use, in the app's language.
EditError notAMovie()
{
    return RecordingEditExporter::error(AppLanguage::text("This file is not a movie that Veltrim can open."));
}

// FFmpeg polls this callback during blocking I/O and aborts once the Stop is stopped; the
// const_cast only fits the void* opaque slot, and interrupted reads it back as const.
AVIOInterruptCB interruptOf(const Stop &stop)
{
    return {&Stop::interrupted, const_cast<Stop *>(&stop)};
}

// The largest decode timestamp the stream's index lists: a read that ends
// before it met a file cut short or changed underneath.
int64_t lastIndexedTimestamp(const AVStream *stream)
{
    // Stays AV_NOPTS_VALUE for a stream without index entries, which turns off readPacket's
    // early-end check.
    int64_t last = AV_NOPTS_VALUE;
    const int count = avformat_index_get_entries_count(const_cast<AVStream *>(stream));
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry *entry = avformat_index_get_entry(const_cast<AVStream *>(stream), i);
        if (last == AV_NOPTS_VALUE || entry->timestamp > last)
            last = entry->timestamp;
    }
    return last;
}

// `stream` receives the chosen stream, which the returned context owns, so the pointer is valid
// only while that context lives.
media::InputContext openStream(const QString &path, int index, const Stop &stop, AVStream *&stream)
{
    const AVIOInterruptCB interrupt = interruptOf(stop);
    media::InputContext input;
    try {
        input = openRecordingMedia(path, &interrupt);
    } catch (const EditError &) {
        // An open cut off by the stop fails as whatever FFmpeg made of it.
        stop.check();
        throw;
    }
    // Probing fills in codec parameters that the header alone may leave out, which openDecoder and
    // the size checks rely on.
    if (const int error = avformat_find_stream_info(input.get(), nullptr); error < 0)
        fail(error, path, stop);
    // A negative or too large index, a track the file does not have, counts as an unusable file.
    if (index < 0 || unsigned(index) >= input->nb_streams)
        throw notAMovie();
    // Every other stream is set to AVDISCARD_ALL so the demuxer skips it.
    for (unsigned i = 0; i < input->nb_streams; ++i)
        input->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    stream = input->streams[index];
    return input;
}

// `threads` above 1 decodes frames on that many threads at once (FFmpeg's
// frame threads), each a frame further behind the packets.
media::CodecContext openDecoder(const AVStream *stream, int threads)
{
    // Every failure here, from an unknown codec to a refused open, is reported as not a movie;
    // only a failed allocation is bad_alloc.
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        throw notAMovie();
    media::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder)
        throw std::bad_alloc();
    if (avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        throw notAMovie();
    // With the packet time base set, best_effort_timestamp comes out in stream units, which next()
    // and decodeSome() convert.
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = threads;
    // With one thread, thread_type 0 keeps decoding on the calling thread.
    decoder->thread_type = threads > 1 ? FF_THREAD_FRAME : 0;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        throw notAMovie();
    return decoder;
}

// Reads the next packet of `stream` into `packet`; false at the end of the
// file. A packet flagged as cut short, or an end of file before the last
// packet the index lists, is a file that changed or was cut short.
bool readPacket(AVFormatContext *input, const AVStream *stream, AVPacket *packet, int64_t lastIndexed,
                int64_t &lastRead, const QString &path, const Stop &stop)
{
    // Packets of other streams are unreffed and skipped, so the packet can be reused.
    for (;;) {
        const int result = av_read_frame(input, packet);
        if (result == AVERROR_EOF) {
            // Example: the index's largest dts is 9000 but the largest read was 6000, so the file
            // shrank and the end is an error; it is also an error when nothing was read although
            // the index lists packets.
            if (lastIndexed != AV_NOPTS_VALUE && (lastRead == AV_NOPTS_VALUE || lastRead < lastIndexed)) {
                qCDebug(lcEdit) << "stream" << stream->index << "ended before its indexed end";
                fail(AVERROR_INVALIDDATA, path, stop);
            }
            return false;
        }
        if (result < 0)
            fail(result, path, stop);
        if (packet->stream_index != stream->index) {
            av_packet_unref(packet);
            continue;
        }
        // The packet is unreffed before fail throws, so the reused packet holds no data.
        if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            av_packet_unref(packet);
            fail(AVERROR_INVALIDDATA, path, stop);
        }
        // lastRead keeps the largest dts seen, to compare with the index's largest.
        if (packet->dts != AV_NOPTS_VALUE && (lastRead == AV_NOPTS_VALUE || packet->dts > lastRead))
            lastRead = packet->dts;
        return true;
    }
}

// Copies a plane turned clockwise by `turns` quarter turns.
void rotatePlane(const uint8_t *from, int fromStride, int width, int height, uint8_t *to, int toStride, int turns)
{
    // Source pixel (x, y) goes to its turned place; for one turn a width×height plane becomes
    // height×width, so (0, 0) lands at (height-1, 0), the top-right corner. Any `turns` other than
    // 1 to 3 copies the plane unturned.
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = from + std::ptrdiff_t(y) * fromStride;
        for (int x = 0; x < width; ++x) {
            int tx = x, ty = y;
            switch (turns) {
            case 1:
                tx = height - 1 - y;
                ty = x;
                break;
            case 2:
                tx = width - 1 - x;
                ty = height - 1 - y;
                break;
            case 3:
                tx = y;
                ty = width - 1 - x;
                break;
            }
            to[std::ptrdiff_t(ty) * toStride + tx] = row[x];
        }
    }
}

} // namespace

void Stop::check() const
{
    if (stopped())
        throw RecordingEditExporter::cancellationError();
}

// Nonzero tells FFmpeg to abort the blocking call, which then returns AVERROR_EXIT.
int Stop::interrupted(void *stop)
{
    return static_cast<const Stop *>(stop)->stopped() ? 1 : 0;
}

void fail(int error, const QString &path, const Stop &stop)
{
    // Checked first, so that a call cut short by the interrupt callback reports cancellation
    // rather than the error FFmpeg returned.
    stop.check();
    if (error == AVERROR_EXIT)
        throw RecordingEditExporter::cancellationError();
    // AVERROR(e) of a system error is -e.
    if (error < 0 && error > -4096)
        throw EditError::system(-error, path);
    // Other codes get FFmpeg's text, prefixed by the quoted file name without its folder.
    const QString name = QFileInfo(path).fileName();
    throw EditError(QStringLiteral("FFmpeg"), error,
                    QStringLiteral("\u201C%1\u201D: %2").arg(name, media::errorText(error)));
}

qint64 streamTicks(int64_t timestamp, AVRational timeBase)
{
    // Rounds to the nearest tick, halves away from zero; PASS_MINMAX lets INT64_MIN and INT64_MAX
    // through unchanged. Example: 45000 in base 1/90000 is half a second, so half of
    // recordingTimescale ticks.
    return av_rescale_q_rnd(timestamp, timeBase, tickBase, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// ---------------------------------------------------------------------------

VideoReader::VideoReader(const QString &path, int stream, int quarterTurns, int threads, const Stop &stop)
    : m_path(path)
    , m_stop(stop)
    , m_packet(media::makePacket())
    , m_turns(quarterTurns)
{
    m_input = openStream(path, stream, stop, m_stream);
    const AVCodecParameters *parameters = m_stream->codecpar;
    // Only a video stream with a positive size no larger than maximumSide on either side is
    // accepted.
    if (parameters->codec_type != AVMEDIA_TYPE_VIDEO || parameters->width <= 0 || parameters->height <= 0 ||
        parameters->width > RecordingEditMedia::maximumSide || parameters->height > RecordingEditMedia::maximumSide)
        throw notAMovie();
    // At least one decoding thread, whatever the caller passes.
    m_decoder = openDecoder(m_stream, std::max(1, threads));
    m_natural = QSize(parameters->width, parameters->height);
    // An odd number of quarter turns swaps width and height.
    const QSize shown = m_turns % 2 ? m_natural.transposed() : m_natural;
    // Rounded down to even because 4:2:0 chroma halves each side; e.g. a 1081×1921 stream turned
    // once shows 1920×1080.
    m_size = QSize(shown.width() & ~1, shown.height() & ~1);
    // A side of 1 pixel would round down to 0.
    if (m_size.width() < 2 || m_size.height() < 2)
        throw notAMovie();
    m_colors = RecordingVideoColors::of(parameters, AVPixelFormat(parameters->format));
    m_frameRate = videoFrameRate(m_stream);
    m_lastIndexed = lastIndexedTimestamp(m_stream);
}

void VideoReader::seek(qint64 ticks)
{
    // Rounded down into the stream's time base and sought backward, so decoding starts at the key
    // frame at or before `ticks` and next() may return earlier frames first.
    const int64_t timestamp = av_rescale_q_rnd(ticks, tickBase, m_stream->time_base, AV_ROUND_DOWN);
    const int result = av_seek_frame(m_input.get(), m_stream->index, timestamp, AVSEEK_FLAG_BACKWARD);
    if (result < 0)
        fail(result, m_path, m_stop);
    // Flushing drops frames the decoder still holds from before the seek.
    avcodec_flush_buffers(m_decoder.get());
    m_drained = false;
    m_flushing = false;
    // m_previous is the base for frames that carry no timestamp.
    m_previous = ticks;
}

bool VideoReader::readPacket()
{
    return render::readPacket(m_input.get(), m_stream, m_packet.get(), m_lastIndexed, m_lastRead, m_path, m_stop);
}

media::Frame VideoReader::next(qint64 &ticks)
{
    media::Frame frame = media::makeFrame();
    for (;;) {
        m_stop.check();
        // Frames are pulled first; packets are fed only when the decoder answers EAGAIN, and at
        // the end of the file one null packet starts the flush.
        const int received = avcodec_receive_frame(m_decoder.get(), frame.get());
        if (received == 0) {
            const int64_t timestamp =
                frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            // A frame without a timestamp is placed one tick after the previous one, so times keep
            // rising.
            ticks = timestamp == AV_NOPTS_VALUE ? m_previous + 1 : streamTicks(timestamp, m_stream->time_base);
            m_previous = ticks;
            return normalised(std::move(frame));
        }
        if (received == AVERROR_EOF) {
            m_drained = true;
            return nullptr;
        }
        if (received != AVERROR(EAGAIN))
            fail(received, m_path, m_stop);
        // After the flush packet no more input can be given, so the stream counts as ended.
        if (m_flushing)
            return nullptr;
        if (!readPacket()) {
            m_flushing = true;
            avcodec_send_packet(m_decoder.get(), nullptr);
            continue;
        }
        const int sent = avcodec_send_packet(m_decoder.get(), m_packet.get());
        // Unreffed right after sending, so m_packet is empty for the next read.
        av_packet_unref(m_packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN))
            fail(sent, m_path, m_stop);
    }
}

// Returns the frame as 4:2:0 at the stream's natural size, turned by m_turns and cut to the even
// size m_size.
media::Frame VideoReader::normalised(media::Frame decoded)
{
    const auto format = AVPixelFormat(decoded->format);
    const bool planar420 = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
    if (!planar420 || decoded->width != m_natural.width() || decoded->height != m_natural.height()) {
        // Another layout or a size change inside the stream: converted to
        // the stream's size in 4:2:0 with its own matrix and range.
        m_scaler.reset(sws_getCachedContext(m_scaler.release(), decoded->width, decoded->height, format,
                                            m_natural.width(), m_natural.height(), AV_PIX_FMT_YUV420P,
                                            SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
        // sws_getCachedContext reuses the old context when the parameters match and frees it
        // otherwise; null means the conversion is unsupported.
        if (!m_scaler)
            throw notAMovie();
        const int *coefficients = sws_getCoefficients(m_colors.matrix);
        const int full = m_colors.range == AVCOL_RANGE_JPEG ? 1 : 0;
        // The same matrix and range on both sides, so only layout and size change; brightness 0
        // and contrast and saturation of 1 << 16, which is 1.0 in 16.16 fixed point, leave levels
        // alone.
        sws_setColorspaceDetails(m_scaler.get(), coefficients, full, coefficients, full, 0, 1 << 16, 1 << 16);
        media::Frame converted = media::makeFrame();
        converted->format = AV_PIX_FMT_YUV420P;
        converted->width = m_natural.width();
        converted->height = m_natural.height();
        if (av_frame_get_buffer(converted.get(), 0) < 0)
            throw std::bad_alloc();
        sws_scale(m_scaler.get(), decoded->data, decoded->linesize, 0, decoded->height, converted->data,
                  converted->linesize);
        decoded = std::move(converted);
    }
    // YUVJ420P frames are relabelled YUV420P; the range travels separately in m_colors.
    decoded->format = AV_PIX_FMT_YUV420P;

    if (m_turns) {
        media::Frame turned = media::makeFrame();
        turned->format = AV_PIX_FMT_YUV420P;
        const bool swap = m_turns % 2;
        turned->width = swap ? decoded->height : decoded->width;
        turned->height = swap ? decoded->width : decoded->height;
        if (av_frame_get_buffer(turned.get(), 0) < 0)
            throw std::bad_alloc();
        for (int plane = 0; plane < 3; ++plane) {
            // Chroma planes are half size rounded up, e.g. 1081 wide gives 541.
            const int width = plane ? (decoded->width + 1) / 2 : decoded->width;
            const int height = plane ? (decoded->height + 1) / 2 : decoded->height;
            rotatePlane(decoded->data[plane], decoded->linesize[plane], width, height, turned->data[plane],
                        turned->linesize[plane], m_turns);
        }
        decoded = std::move(turned);
    }
    // Even size: the last column or row of an odd picture is left out.
    decoded->width = m_size.width();
    decoded->height = m_size.height();
    return decoded;
}

// ---------------------------------------------------------------------------

AudioReader::AudioReader(const QString &path, const RecordingEditComposition::Track &track, const Stop &stop)
    : m_path(path)
    , m_stop(stop)
    , m_packet(media::makePacket())
    , m_frame(media::makeFrame())
{
    m_input = openStream(path, track.sourceTrack, stop, m_stream);
    // Only an audio stream with at most maximumAudioChannels channels is accepted.
    if (m_stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO ||
        m_stream->codecpar->ch_layout.nb_channels > maximumAudioChannels)
        throw notAMovie();
    m_decoder = openDecoder(m_stream, 1);
    m_lastIndexed = lastIndexedTimestamp(m_stream);
    // Holds stereo planar float, with room for one second of samples at first; av_audio_fifo_write
    // grows it as needed.
    m_fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, RecordingEditExporter::audioSampleRate));
    if (!m_fifo)
        throw std::bad_alloc();
    for (const RecordingEditComposition::Segment &segment : track.segments) {
        if (segment.isEmpty())
            continue;
        // Target start and end and the source start are converted from ticks to samples; a segment
        // that rounds to no samples is dropped.
        const Piece piece{sampleAt(segment.target.start), sampleAt(segment.target.end()), sampleAt(*segment.source)};
        if (piece.to > piece.from)
            m_pieces.append(piece);
    }
}

AudioReader::~AudioReader() = default;

qint64 AudioReader::sampleAt(qint64 ticks)
{
    // Same nearest rounding and min and max pass-through as streamTicks.
    return av_rescale_q_rnd(ticks, tickBase, sampleBase, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

void AudioReader::addTo(qint64 from, int count, float *left, float *right)
{
    const qint64 end = from + count;
    std::vector<float> scratchLeft, scratchRight;
    // Starts at the current piece, since calls come with growing `from`; pieces already passed are
    // not visited again.
    for (int i = std::max(0, m_current); i < m_pieces.size(); ++i) {
        const Piece &piece = m_pieces[i];
        // The break relies on pieces being in rising output order, as the track's segments give
        // them.
        if (piece.from >= end)
            break;
        const qint64 x = std::max(from, piece.from);
        const qint64 y = std::min(end, piece.to);
        if (x >= y)
            continue;
        // Only moving to another piece seeks; later calls within the same piece keep decoding
        // forward from the buffer.
        if (m_current != i)
            position(piece), m_current = i;
        // Example: piece from 1000, to 5000, source 20000, and a call with from 3000 and count
        // 1024 give x 3000, y 4024, sourceStart 22000, sourceEnd 23024.
        const qint64 sourceStart = piece.source + (x - piece.from);
        const qint64 sourceEnd = sourceStart + (y - x);
        fill(sourceStart, sourceEnd);
        // What the buffer holds of [sourceStart, sourceEnd); a source that
        // starts late or ends early leaves silence.
        const qint64 have = av_audio_fifo_size(m_fifo.get());
        // lead counts samples at the range's start that the buffer lacks; the taken samples are
        // shifted by it, so silence stays in front.
        const qint64 lead = std::max<qint64>(0, m_first - sourceStart);
        const qint64 take = std::clamp<qint64>(sourceEnd - std::max(m_first, sourceStart), 0, have);
        if (take <= 0)
            continue;
        scratchLeft.resize(std::size_t(take));
        scratchRight.resize(std::size_t(take));
        void *planes[2] = {scratchLeft.data(), scratchRight.data()};
        av_audio_fifo_read(m_fifo.get(), planes, int(take));
        // Reading moves the buffer's first source sample along.
        m_first += take;
        const qint64 at = x - from + lead;
        // The bound on at + k keeps writes inside the caller's count.
        for (qint64 k = 0; k < take && at + k < count; ++k) {
            left[at + k] += scratchLeft[std::size_t(k)];
            right[at + k] += scratchRight[std::size_t(k)];
        }
    }
}

void AudioReader::position(const Piece &piece)
{
    // Example: source sample 96000 at 48 kHz is 2 s, so the seek aims at 1.8 s.
    const double seconds = double(piece.source) / RecordingEditExporter::audioSampleRate - audioPreroll;
    const int64_t timestamp =
        av_rescale_q_rnd(int64_t(std::floor(seconds * 1e6)), AV_TIME_BASE_Q, m_stream->time_base, AV_ROUND_DOWN);
    const int result = av_seek_frame(m_input.get(), m_stream->index, timestamp, AVSEEK_FLAG_BACKWARD);
    if (result < 0)
        fail(result, m_path, m_stop);
    avcodec_flush_buffers(m_decoder.get());
    // All decoding state is reset; the next decoded frame anchors m_first again from its own
    // timestamp.
    av_audio_fifo_reset(m_fifo.get());
    m_resampler.reset();
    m_anchored = false;
    m_ended = false;
    m_skip = 0;
    m_expected = AV_NOPTS_VALUE;
    m_first = 0;
}

void AudioReader::fill(qint64 keepFrom, qint64 until)
{
    for (;;) {
        // Samples before what is needed go as soon as they arrive.
        const qint64 have = av_audio_fifo_size(m_fifo.get());
        // Only once anchored does m_first stand for a real source position.
        if (m_anchored && m_first < keepFrom) {
            const qint64 drop = std::min(have, keepFrom - m_first);
            av_audio_fifo_drain(m_fifo.get(), int(drop));
            m_first += drop;
        }
        // Stops at the end of the stream or once the buffer reaches `until`; otherwise one more
        // frame is decoded.
        if (m_ended || (m_anchored && m_first + av_audio_fifo_size(m_fifo.get()) >= until))
            return;
        decodeSome();
    }
}

void AudioReader::resetResampler()
{
    // Built lazily by decodeSome whenever m_resampler was cleared, from the current frame's
    // layout, format and rate.
    const AVFrame *frame = m_frame.get();
    AVChannelLayout input{};
    // An unspecified or empty layout becomes the default layout for its channel count, at least
    // one.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&input, std::max(1, frame->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&input, &frame->ch_layout);
    // A frame needs at most maximumAudioChannels channels and a rate above 0 and up to 768000 Hz.
    if (input.nb_channels > maximumAudioChannels || frame->sample_rate <= 0 || frame->sample_rate > 768000) {
        av_channel_layout_uninit(&input);
        throw notAMovie();
    }
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext *made = nullptr;
    const int result = swr_alloc_set_opts2(&made, &stereo, AV_SAMPLE_FMT_FLTP, RecordingEditExporter::audioSampleRate,
                                           &input, AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    m_resampler.reset(made);
    // Read before the layout is uninitialised.
    const bool mono = input.nb_channels == 1;
    av_channel_layout_uninit(&input);
    if (result < 0 || !m_resampler)
        throw std::bad_alloc();
    if (mono) {
        // A single channel plays on both sides at its own level.
        const double matrix[2] = {1.0, 1.0};
        // With a stride of 1, the two matrix entries send the one input to left and right at gain
        // 1.0.
        swr_set_matrix(m_resampler.get(), matrix, 1);
    }
    if (swr_init(m_resampler.get()) < 0)
        throw notAMovie();
}

void AudioReader::append(const float *const *planes, int count)
{
    // Drops the first m_skip samples across calls; e.g. m_skip 300 with 1024 samples writes 724
    // and leaves m_skip at 0.
    const int skipped = int(std::min<qint64>(m_skip, count));
    m_skip -= skipped;
    if (count - skipped <= 0)
        return;
    const float *shifted[2] = {planes[0] + skipped, planes[1] + skipped};
    // A short write means the FIFO could not grow.
    if (av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void **>(const_cast<float **>(shifted)), count - skipped) <
        count - skipped)
        throw std::bad_alloc();
}

// Decodes one frame, places it on the source timeline and appends its resampled samples; returns
// false at the end of the stream, after draining the resampler.
bool AudioReader::decodeSome()
{
    std::vector<float> outLeft, outRight;
    // Hands everything still inside the resampler to the buffer.
    const auto drainResampler = [&] {
        if (!m_resampler)
            return;
        for (;;) {
            // With no input, swr_get_out_samples gives what is still buffered; at least 1, so the
            // loop asks once more and stops when nothing comes out.
            const int room = std::max(1, swr_get_out_samples(m_resampler.get(), 0));
            outLeft.resize(std::size_t(room));
            outRight.resize(std::size_t(room));
            uint8_t *out[2] = {reinterpret_cast<uint8_t *>(outLeft.data()),
                               reinterpret_cast<uint8_t *>(outRight.data())};
            const int made = swr_convert(m_resampler.get(), out, room, nullptr, 0);
            if (made <= 0)
                break;
            const float *planes[2] = {outLeft.data(), outRight.data()};
            append(planes, made);
        }
        // A drained resampler is dropped; the next frame builds a fresh one.
        m_resampler.reset();
    };

    for (;;) {
        m_stop.check();
        const int received = avcodec_receive_frame(m_decoder.get(), m_frame.get());
        if (received == AVERROR_EOF) {
            drainResampler();
            m_ended = true;
            return false;
        }
        if (received == AVERROR(EAGAIN)) {
            if (!readPacket(m_input.get(), m_stream, m_packet.get(), m_lastIndexed, m_lastRead, m_path, m_stop)) {
                // The null packet starts the decoder's flush, after which receive answers EOF.
                avcodec_send_packet(m_decoder.get(), nullptr);
                continue;
            }
            const int sent = avcodec_send_packet(m_decoder.get(), m_packet.get());
            av_packet_unref(m_packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                fail(sent, m_path, m_stop);
            continue;
        }
        if (received < 0)
            fail(received, m_path, m_stop);
        break;
    }

    AVFrame *frame = m_frame.get();
    const AVRational base = m_stream->time_base;
    int64_t timestamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (timestamp == AV_NOPTS_VALUE)
        timestamp = m_expected != AV_NOPTS_VALUE ? m_expected : 0;
    const qint64 index = av_rescale_q_rnd(timestamp, base, sampleBase, AV_ROUND_NEAR_INF);

    // Only an existing resampler and a positive rate are checked, so a frame with an unknown rate
    // forces a rebuild.
    const bool sameFormat = m_resampler && frame->sample_rate > 0;
    const int64_t tolerance =
        std::max<int64_t>(1, av_rescale_q(int64_t(audioJumpTolerance * 1e6), AV_TIME_BASE_Q, base));
    const bool jumped = m_expected != AV_NOPTS_VALUE && std::llabs(timestamp - m_expected) > tolerance;
    if (!m_anchored) {
        // The first frame after positioning anchors the buffer at its own start; fill then drops
        // what lies before the needed range.
        m_first = index;
        m_anchored = true;
        m_resampler.reset();
    } else if (jumped || !sameFormat) {
        // A gap or an overlap in the source (or a change of format): what
        // came before is finished, and the new run starts where its
        // timestamps put it.
        drainResampler();
        // end is the source sample just past the buffer. Example: m_first 1000 with 500 buffered
        // gives end 1500; index 1600 pads 100 samples of silence, while index 1400 sets m_skip to
        // 100 so the overlap is dropped.
        const qint64 end = m_first + av_audio_fifo_size(m_fifo.get());
        if (index > end) {
            const std::vector<float> silence(std::size_t(RecordingEditExporter::audioSampleRate), 0.0f);
            const float *planes[2] = {silence.data(), silence.data()};
            // Longer gaps than a minute are taken for broken timestamps.
            for (qint64 missing = std::min<qint64>(index - end, 60LL * RecordingEditExporter::audioSampleRate);
                 missing > 0;) {
                // Silence is written at most one second at a time, the size of the zero buffer.
                const int part = int(std::min<qint64>(missing, qint64(silence.size())));
                append(planes, part);
                missing -= part;
            }
        } else {
            m_skip = end - index;
        }
    }
    if (!m_resampler)
        resetResampler();
    // The next frame's expected timestamp, this one's plus its length; e.g. 1024 samples at 48000
    // Hz in base 1/48000 adds 1024.
    m_expected = timestamp + av_rescale_q(frame->nb_samples, AVRational{1, std::max(1, frame->sample_rate)}, base);

    // Room for this frame's output plus what the resampler still holds.
    const int room = swr_get_out_samples(m_resampler.get(), frame->nb_samples);
    outLeft.resize(std::size_t(std::max(1, room)));
    outRight.resize(std::size_t(std::max(1, room)));
    uint8_t *out[2] = {reinterpret_cast<uint8_t *>(outLeft.data()), reinterpret_cast<uint8_t *>(outRight.data())};
    const int made = swr_convert(m_resampler.get(), out, std::max(1, room),
                                 const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
    // Released before the possible throw, so m_frame is free for the next frame.
    av_frame_unref(frame);
    if (made < 0)
        throw notAMovie();
    const float *planes[2] = {outLeft.data(), outRight.data()};
    append(planes, made);
    return true;
}

} // namespace veltrim::render
