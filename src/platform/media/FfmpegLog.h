#pragma once

// FFmpeg's own messages ("moov atom not found", decoder warnings, …) go to
// Qt's logging, category "veltrim.ffmpeg", instead of straight to stderr.
//
//   installFfmpegLogRouting();   // at program start; later calls change nothing
//
// FFmpeg's levels map to Qt's: panic, fatal and error to warning, warning to
// info, info and the chattier levels to debug (off unless turned on with
// QT_LOGGING_RULES="veltrim.ffmpeg.debug=true"). Why warnings and not
// critical: every FFmpeg error also comes back as a return code, which the
// caller handles and reports in its own words; the log only adds detail.
// Messages may come from any thread; a line FFmpeg writes in pieces is
// logged once it is complete.

#include <QLoggingCategory>

namespace veltrim {

Q_DECLARE_LOGGING_CATEGORY(lcFfmpeg)

void installFfmpegLogRouting();

} // namespace veltrim
