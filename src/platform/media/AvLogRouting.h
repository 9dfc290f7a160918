#pragma once

// Sends FFmpeg's own log (and that of the encoders it wraps, such as x264's
// statistics) into a Qt logging category instead of stderr.
//
//   routeAvLog(lcRecording);   // once, where a program starts; later calls change nothing
//
// Library code does not call it: which category FFmpeg's messages go to is
// the program's choice, made once at its start.
// FFmpeg's errors become warnings, its warnings info messages and the rest
// debug messages; lines are only formatted when their level is enabled.

extern "C" {
#include <libavutil/log.h>
}

#include <QLoggingCategory>

#include <cstdarg>
#include <cstring>
#include <mutex>

namespace veltrim {

namespace avlog {
inline const QLoggingCategory &(*category)() = nullptr;

inline void callback(void *object, int level, const char *format, va_list arguments)
{
    if (level > av_log_get_level() || !category)
        return;
    const QLoggingCategory &to = category();
    const QtMsgType type = level <= AV_LOG_ERROR ? QtWarningMsg : level <= AV_LOG_WARNING ? QtInfoMsg : QtDebugMsg;
    if (!to.isEnabled(type))
        return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &prefix);
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        line[--length] = '\0';
    if (length == 0)
        return;
    switch (type) {
    case QtWarningMsg:
        qCWarning(to, "ffmpeg: %s", line);
        break;
    case QtInfoMsg:
        qCInfo(to, "ffmpeg: %s", line);
        break;
    default:
        qCDebug(to, "ffmpeg: %s", line);
        break;
    }
}
} // namespace avlog

inline void routeAvLog(const QLoggingCategory &(*category)())
{
    static std::once_flag once;
    std::call_once(once, [category] {
        avlog::category = category;
        av_log_set_callback(avlog::callback);
    });
}

} // namespace veltrim
