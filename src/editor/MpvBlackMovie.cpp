/*
 * Writes a QuickTime file of uncompressed 8×8 RGB24 frames whose bytes are all zero, one key
 * packet per frame. The stream's time base is set to one recordingTimescale tick before the
 * header, then frame i is written at i·frame ticks lasting frame ticks, and the trailer finishes
 * the file.
 */
#include "editor/MpvBlackMovie.h"

#include "edit/RecordingEditMedia.h"
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <cstring>
#include <new>

namespace veltrim {

namespace {
// The frames' side in pixels: the view draws black over the whole picture
// there anyway, so the frames only need to exist.
constexpr int side = 8;
constexpr int bytesPerPixel = 3; // RGB, 0 is black
} // namespace

void writeBlackMovie(const QString &path, qint64 frame, int frames)
{
    media::OutputContext output = media::openOutput(path, "mov");
    AVStream *stream = avformat_new_stream(output.get(), nullptr);
    if (!stream)
        throw std::bad_alloc();
    AVCodecParameters *parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_RAWVIDEO;
    parameters->format = AV_PIX_FMT_RGB24;
    parameters->bits_per_coded_sample = 8 * bytesPerPixel;
    parameters->width = side;
    parameters->height = side;
    const AVRational ticks{1, int(recordingTimescale)};
    stream->time_base = ticks;
    // The muxer may change the stream's time base here, so packet times below are rescaled from
    // ticks into whatever it chose.
    if (const int error = avformat_write_header(output.get(), nullptr); error < 0)
        throw media::Failure(error, "Writing the movie of black's header");
    media::Packet packet = media::makePacket();
    for (int i = 0; i < frames; ++i) {
        if (const int error = av_new_packet(packet.get(), side * side * bytesPerPixel); error < 0)
            throw media::Failure(error, "Making a frame of black");
        // av_new_packet does not clear the payload; zeroing it is what makes each frame black.
        std::memset(packet->data, 0, std::size_t(packet->size));
        // Example: frame 2000, i 3 gives pts and dts 6000 ticks before rescaling.
        packet->pts = packet->dts = av_rescale_q(i * frame, ticks, stream->time_base);
        packet->duration = av_rescale_q(frame, ticks, stream->time_base);
        packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = stream->index;
        if (const int error = av_write_frame(output.get(), packet.get()); error < 0)
            throw media::Failure(error, "Writing a frame of black");
        // Releases this frame's buffer so that the next av_new_packet allocates into an empty
        // packet.
        av_packet_unref(packet.get());
    }
    if (const int error = av_write_trailer(output.get()); error < 0)
        throw media::Failure(error, "Finishing the movie of black");
}

} // namespace veltrim
