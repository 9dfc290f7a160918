/*
 * Routes FFmpeg's av_log output into lcMedia. The callback formats each piece into a per-thread
 * buffer and keeps the most severe level seen. It hands the finished line to emitLine once the
 * line ends in a newline or grows past 4096 bytes. routeFFmpegLog sets FFmpeg's level and installs
 * the callback once per process.
 */
#include "platform/media/MediaLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace veltrim::media {

Q_LOGGING_CATEGORY(lcMedia, "veltrim.media")

namespace {

// FFmpeg writes a line in several calls; each thread collects its own.
struct PendingLine {
    std::string text;
    int level = AV_LOG_INFO;
    int printPrefix = 1;
};
thread_local PendingLine pending;

void emitLine(int level, const std::string &line)
{
    // Trimming drops the trailing newline, and a line of only whitespace is not logged.
    const QByteArray text = QByteArray::fromStdString(line).trimmed();
    if (text.isEmpty())
        return;
    if (level <= AV_LOG_ERROR)
        qCInfo(lcMedia).noquote() << text;
    else
        qCDebug(lcMedia).noquote() << text;
}

void callback(void *object, int level, const char *format, va_list arguments)
{
    if (level > AV_LOG_INFO)
        return;
    char piece[1024];
    va_list copy;
    // Formatting works on a copy, so the caller's va_list is left untouched.
    va_copy(copy, arguments);
    av_log_format_line2(object, level, format, copy, piece, sizeof piece, &pending.printPrefix);
    va_end(copy);
    // A new line takes the first piece's level; later pieces can only lower the number, which
    // means more severe. An error piece followed by an info piece still logs at error.
    if (pending.text.empty())
        pending.level = level;
    else
        pending.level = std::min(pending.level, level);
    pending.text += piece;
    // A line ends with its newline; keep a runaway line from growing.
    if (!pending.text.empty() && (pending.text.back() == '\n' || pending.text.size() > 4096)) {
        emitLine(pending.level, pending.text);
        pending.text.clear();
    }
}

} // namespace

void routeFFmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_INFO);
        av_log_set_callback(callback);
    });
}

} // namespace veltrim::media
