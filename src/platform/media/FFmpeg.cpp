/*
 * Implements the header's helpers. makeFrame and makePacket turn a null from FFmpeg into
 * std::bad_alloc. Failure builds its what() text from errorText's description. openOutput throws
 * Failure from either of its two steps.
 */
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavutil/error.h>
}

#include <QFile>

#include <new>

namespace veltrim::media {

Frame makeFrame()
{
    Frame frame(av_frame_alloc());
    if (!frame)
        throw std::bad_alloc();
    return frame;
}

Packet makePacket()
{
    Packet packet(av_packet_alloc());
    if (!packet)
        throw std::bad_alloc();
    return packet;
}

QString errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // av_strerror fails for a code it has no text for, and the number itself is shown instead.
    if (av_strerror(error, text, sizeof text) < 0)
        return QStringLiteral("Error %1").arg(error);
    return QString::fromUtf8(text);
}

Failure::Failure(int code, const char *doing)
    : m_code(code)
    , m_text(errorText(code))
    , m_what(QByteArray(doing) + ": " + m_text.toUtf8())
{}

OutputContext openOutput(const QString &path, const char *format)
{
    AVFormatContext *raw = nullptr;
    const QByteArray native = QByteArray("file:") + QFile::encodeName(path);
    if (int rc = avformat_alloc_output_context2(&raw, nullptr, format, native.constData()); rc < 0)
        throw Failure(rc, "Making the output");
    // The context is owned from here on, so a throw from avio_open frees it through the handle;
    // the closer skips pb while it is still null.
    OutputContext output(raw);
    if (int rc = avio_open(&output->pb, native.constData(), AVIO_FLAG_WRITE); rc < 0)
        throw Failure(rc, "Opening the output file");
    return output;
}

} // namespace veltrim::media
