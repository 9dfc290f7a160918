#pragma once

// Owning handles for FFmpeg's objects, so that every path out of media code,
// an exception included, frees what it made.
//
//   media::CodecContext decoder(avcodec_alloc_context3(codec));
//   media::Frame frame = media::makeFrame();
//   media::Packet packet = media::makePacket();
//   if (int error = avcodec_send_packet(decoder.get(), packet.get()); error < 0)
//       qCDebug(lcMedia) << media::errorText(error);
//
// A handle is a std::unique_ptr with FFmpeg's own free function, so .get()
// passes the raw pointer to FFmpeg and .reset() frees early. An output
// context also closes the file it writes (without writing a trailer).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QString>

#include <memory>

namespace veltrim::media {

struct InputContextCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
// A demuxer opened with avformat_open_input.
using InputContext = std::unique_ptr<AVFormatContext, InputContextCloser>;

struct OutputContextCloser {
    void operator()(AVFormatContext *context) const
    {
        if (context && context->pb && !(context->oformat->flags & AVFMT_NOFILE))
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
// A muxer made with avformat_alloc_output_context2, with its file if opened.
using OutputContext = std::unique_ptr<AVFormatContext, OutputContextCloser>;

struct CodecContextFree {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;

struct FrameFree {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

struct PacketFree {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

struct ScaleContextFree {
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};
using ScaleContext = std::unique_ptr<SwsContext, ScaleContextFree>;

struct ResampleContextFree {
    void operator()(SwrContext *context) const { swr_free(&context); }
};
using ResampleContext = std::unique_ptr<SwrContext, ResampleContextFree>;

struct AudioFifoFree {
    void operator()(AVAudioFifo *fifo) const { av_audio_fifo_free(fifo); }
};
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoFree>;

// Throw std::bad_alloc when FFmpeg could not allocate.
Frame makeFrame();
Packet makePacket();

// FFmpeg's description of an AVERROR code ("End of file", "Invalid data
// found when processing input", or the system's text for AVERROR(errno)).
QString errorText(int error);

} // namespace veltrim::media
