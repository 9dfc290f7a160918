#pragma once

// The small value types of a recording that callers outside the recorder
// pass in or read: the output size choice, the capture region, the stop
// shortcut, the codec and media time.

#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>

namespace veltrim {

// The output size choice, stored and offered as 0, 1, 2.
enum class RecordingResolution : int { fullHD = 0, fourK = 1, original = 2 };

// The output size for a capture of the given native pixel size: `original`
// keeps it (each side rounded down to even, at least 2); `fullHD` and
// `fourK` bound the long side by 1920 / 3840 and the short side by 1080 /
// 2160, keeping the proportions and never enlarging. Worked out on whole
// numbers, so that a bound that is met is met exactly (3804×2140 gives
// 1920×1080, not 1078 rows through a rounding error).
QSize recordingDimensions(RecordingResolution resolution, int nativeWidth, int nativeHeight);

// A capture region on one display, as fractions of that display's size,
// y measured from the top.
struct RecordingRegion {
    quint32 displayID = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // The region on a display of `size` (points, top-left origin): scaled,
    // made integral so that it contains the exact rectangle, and clipped to
    // the display. None when the fractions are not a valid region (not
    // finite, negative, empty, or past the far edge by more than one
    // millionth).
    std::optional<QRectF> sourceRect(QSizeF size) const;

    bool operator==(const RecordingRegion &) const = default;
};

// The stop shortcut, stored and offered as 0, 1, 2.
enum class RecordingStopKey : int { doubleEscape = 0, f8 = 1, commandEscape = 2 };

// The shortcut's title as the countdown status shows it (English; the
// Record page looks the same words up).
QString recordingStopKeyTitle(RecordingStopKey key);

// The codec of a segment's picture.
enum class VideoCodec { h264, hevc };

// Media time in ticks of 1/60000 s, the timescale of trim points and of the
// join's placement.
using MediaTicks = std::int64_t;
inline constexpr MediaTicks mediaTimescale = 60000;

// Seconds as media time, to the nearest tick.
MediaTicks mediaTicks(double seconds);
inline double mediaSeconds(MediaTicks ticks)
{
    return double(ticks) / double(mediaTimescale);
}

} // namespace veltrim
