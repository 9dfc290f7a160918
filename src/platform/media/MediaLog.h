#pragma once

#include <QLoggingCategory>

namespace veltrim::media {

// The media helpers and FFmpeg's own messages ("veltrim.media").
Q_DECLARE_LOGGING_CATEGORY(lcMedia)

// Sends FFmpeg's log (av_log) to lcMedia instead of stderr, a line at a
// time: FFmpeg's errors at info level (the code that called FFmpeg reports
// the failure itself), warnings and notes at debug level, FFmpeg's verbose
// levels not at all. Safe to call any number of times from any thread.
void routeFFmpegLog();

} // namespace veltrim::media
