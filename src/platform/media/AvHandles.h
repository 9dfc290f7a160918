#pragma once

// Owning handles for FFmpeg's objects, and FFmpeg's error texts, for code
// that encodes, muxes or remuxes. Header only: whoever includes it links
// FFmpeg itself.
//
//   AvFramePtr frame(av_frame_alloc());
//   AvCodecContextPtr encoder(avcodec_alloc_context3(codec));
//   AvOutputPtr output = openAvOutput(path, "mp4");   // throws AvFailure
//   if (int rc = avcodec_open2(encoder.get(), codec, &options); rc < 0)
//       throw AvFailure(rc, "Opening the encoder");
//
// Each handle frees its object with FFmpeg's own function, so a failure
// anywhere between allocation and use leaks nothing. An output context
// closes its file when the handle goes; writing the trailer stays the
// owner's job, because only the owner knows whether the file is complete.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QByteArray>
#include <QFile>
#include <QString>

#include <exception>
#include <memory>

namespace veltrim {

// FFmpeg's description of an error code ("No space left on device",
// "Invalid data found when processing input").
inline QString avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0)
        return QStringLiteral("Error %1").arg(code);
    return QString::fromUtf8(text);
}

// A failed FFmpeg call: its code, FFmpeg's description and what was being
// done (for the log; the description is what a user sees).
class AvFailure : public std::exception
{
public:
    AvFailure(int code, const char *doing)
        : m_code(code)
        , m_text(avErrorText(code))
        , m_what(QByteArray(doing) + ": " + m_text.toUtf8())
    {}
    int code() const { return m_code; }
    const QString &text() const { return m_text; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    int m_code;
    QString m_text;
    QByteArray m_what;
};

struct AvFrameFree {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct AvPacketFree {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct AvCodecContextFree {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct AvSwsFree {
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};
struct AvSwrFree {
    void operator()(SwrContext *context) const { swr_free(&context); }
};
struct AvAudioFifoFree {
    void operator()(AVAudioFifo *fifo) const { av_audio_fifo_free(fifo); }
};
// An output format context whose file (if opened) is closed with it.
struct AvOutputFree {
    void operator()(AVFormatContext *context) const
    {
        if (!context)
            return;
        if (context->pb && !(context->oformat->flags & AVFMT_NOFILE))
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
// An input format context, closed with avformat_close_input.
struct AvInputFree {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};

using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextFree>;
using AvSwsPtr = std::unique_ptr<SwsContext, AvSwsFree>;
using AvSwrPtr = std::unique_ptr<SwrContext, AvSwrFree>;
using AvAudioFifoPtr = std::unique_ptr<AVAudioFifo, AvAudioFifoFree>;
using AvOutputPtr = std::unique_ptr<AVFormatContext, AvOutputFree>;
using AvInputPtr = std::unique_ptr<AVFormatContext, AvInputFree>;

// An output context of the named format writing to the local file `path`
// (which is truncated if it exists). Throws AvFailure.
inline AvOutputPtr openAvOutput(const QString &path, const char *format)
{
    AVFormatContext *raw = nullptr;
    const QByteArray native = QByteArray("file:") + QFile::encodeName(path);
    if (int rc = avformat_alloc_output_context2(&raw, nullptr, format, native.constData()); rc < 0)
        throw AvFailure(rc, "Making the output");
    AvOutputPtr output(raw);
    if (int rc = avio_open(&output->pb, native.constData(), AVIO_FLAG_WRITE); rc < 0)
        throw AvFailure(rc, "Opening the output file");
    return output;
}

} // namespace veltrim
