#pragma once

// The capture region of region mode: made from a rectangle the user drags
// on one display, stored as JSON under "recordingRegion", and read back.
//
//   std::optional<RecordingRegion> r = RecordingRegions::make(displayID, dragged, QRectF(QPointF(), screenSize));
//   if (r) RecordingRegions::store(defaults, *r);
//   std::optional<RecordingRegion> stored = RecordingRegions::load(defaults);
//
// Coordinates here are Qt's: origin at the display's top-left corner, y
// downward, in points (logical pixels), like the region's own fractions.
// A region made here lies within the display and covers at least 32 × 32
// points of it, so a stray click never becomes a region.

#include "recording/RecordingTypes.h"

#include <QByteArray>
#include <QRectF>

#include <optional>

namespace veltrim {

class UserDefaults;

namespace RecordingRegions {

inline constexpr double minimumSide = 32;

// The dragged rectangle (either direction) clipped to the display's
// `bounds`, as fractions of it; none when the clipped rectangle is narrower
// or lower than 32 points.
std::optional<RecordingRegion> make(quint32 displayID, const QRectF &drag, const QRectF &bounds);

// One compact JSON object with "displayID", "x", "y", "width", "height".
QByteArray encode(const RecordingRegion &region);
// All five keys are needed: "displayID" a whole number from 0 to 2^32 − 1,
// the others numbers; other keys are ignored. Anything else is no region.
std::optional<RecordingRegion> decode(const QByteArray &json);

std::optional<RecordingRegion> load(const UserDefaults &defaults);
void store(UserDefaults &defaults, const RecordingRegion &region);

} // namespace RecordingRegions
} // namespace veltrim
