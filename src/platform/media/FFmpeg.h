#pragma once

// Owning handles for FFmpeg's objects, FFmpeg's error texts and a failed
// FFmpeg call as an exception, for every subsystem's media code, so that
// every path out of it, an exception included, frees what it made.
//
//   media::CodecContext encoder(avcodec_alloc_context3(codec));
//   media::Frame frame = media::makeFrame();
//   media::OutputContext output = media::openOutput(path, "mp4");   // throws media::Failure
//   if (int rc = avcodec_open2(encoder.get(), codec, &options); rc < 0)
//       throw media::Failure(rc, "Opening the encoder");
//
// A handle is a std::unique_ptr with FFmpeg's own free function, so .get()
// passes the raw pointer to FFmpeg and .reset() frees early. An output
// context also closes the file it writes; writing the trailer stays the
// owner's job, because only the owner knows whether the file is complete.
// The deleters are inline, so whoever includes this header calls each of
// the five FFmpeg libraries it names (the platform_media target links them).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QByteArray>
#include <QString>

#include <exception>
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

// A failed FFmpeg call: its code, FFmpeg's description and what was being
// done (for the log; the description is what a user sees). Thrown inside
// media code and turned into the subsystem's own error where the work was
// started.
class Failure : public std::exception
{
public:
    Failure(int code, const char *doing);
    int code() const { return m_code; }
    const QString &text() const { return m_text; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    int m_code;
    QString m_text;
    QByteArray m_what;
};

// An output context of the named format writing to the local file `path`
// (truncated if it exists; "file:" keeps a colon in the path from being
// taken for a protocol). Throws Failure.
OutputContext openOutput(const QString &path, const char *format);

} // namespace veltrim::media
