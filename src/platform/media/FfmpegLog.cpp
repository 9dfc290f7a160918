#include "platform/media/FfmpegLog.h"

#include <QByteArray>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <mutex>

namespace veltrim {

Q_LOGGING_CATEGORY(lcFfmpeg, "veltrim.ffmpeg", QtInfoMsg)

namespace {

void logLine(int level, const QByteArray &line)
{
    if (level <= AV_LOG_ERROR)
        qCWarning(lcFfmpeg).noquote() << line;
    else if (level <= AV_LOG_WARNING)
        qCInfo(lcFfmpeg).noquote() << line;
    else
        qCDebug(lcFfmpeg).noquote() << line;
}

void route(void *context, int level, const char *format, va_list arguments)
{
    // FFmpeg builds a line from several calls; each thread keeps its own.
    thread_local QByteArray pending;
    thread_local int pendingLevel = AV_LOG_QUIET;
    thread_local int printPrefix = 1;
    if (level > AV_LOG_DEBUG)
        return; // trace output: far too much for a log
    // Chatter nobody asked for is not even formatted.
    if (level > AV_LOG_WARNING && pending.isEmpty() && !lcFfmpeg().isDebugEnabled())
        return;
    char text[1024];
    av_log_format_line2(context, level, format, arguments, text, sizeof text, &printPrefix);
    pendingLevel = pending.isEmpty() ? level : std::min(pendingLevel, level);
    pending += text;
    if (!pending.endsWith('\n'))
        return;
    pending.chop(1);
    if (!pending.trimmed().isEmpty())
        logLine(pendingLevel, pending);
    pending.clear();
}

} // namespace

void installFfmpegLogRouting()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(route); });
}

} // namespace veltrim
