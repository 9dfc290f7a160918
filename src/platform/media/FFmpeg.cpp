#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavutil/error.h>
}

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
    if (av_strerror(error, text, sizeof text) < 0)
        return QStringLiteral("Error %1").arg(error);
    return QString::fromUtf8(text);
}

} // namespace veltrim::media
