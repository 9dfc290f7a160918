#pragma once

// Geometry of the editor window and its preview, free of widgets.
//
// The preview works in the edit model's convention: rectangles with their
// origin at the lower-left, y upwards (RecordingRect). Qt widgets measure y
// downwards from the top; the preview flips once, at its mouse events and its
// painting (toModelPoint / RecordingRect::toQtRect), and everything in
// between stays y-up, so a normalised rectangle means the same area in the
// preview as in the exported video.
//
//   RecordingRect video = EditorGeometry::videoRect({960, 720}, {1920, 1080});
//   // (0, 90, 960, 540)
//   RecordingRect r = EditorGeometry::toView({0.5, 0.5, 0.25, 0.25}, video);
//   // (480, 360, 240, 135): lower-left corner at x 480, 360 up from the bottom

#include "edit/RecordingEdit.h"

#include <QPointF>
#include <QSize>
#include <QSizeF>

#include <optional>

namespace veltrim::EditorGeometry {

// The editor window's content size for a screen whose usable area has the
// given size (none: no screen): 40 narrower and 48 lower than the screen,
// width within 850…1080, height within 560…760; without a screen 1160 × 752
// before clamping.
QSize windowSize(const std::optional<QSizeF> &visibleFrame);

// The largest rectangle of the video's aspect that fits, centred, inside
// bounds of the given size (origin 0, 0).
RecordingRect videoRect(QSizeF bounds, QSizeF videoSize);

// A normalised rectangle or point in view coordinates (y-up) and back.
RecordingRect toView(const RecordingRect &normalised, const RecordingRect &video);
QPointF toView(QPointF normalised, const RecordingRect &video);
RecordingRect toNormalised(const RecordingRect &view, const RecordingRect &video);
QPointF toNormalised(QPointF view, const RecordingRect &video);

// A point of a widget of the given height (y-down) in the y-up convention.
QPointF toModelPoint(QPointF qtPoint, double height);

bool contains(const RecordingRect &rect, QPointF point);
bool isEmpty(const RecordingRect &rect);

// The grab distance of the resize handle, which sits on the top-right corner.
inline constexpr double handleReach = 12;
bool grabsHandle(QPointF point, const RecordingRect &frame);

// A frame moved by (dx, dy) from where it was at the press, kept wholly
// inside the video rectangle; its size never changes.
RecordingRect moved(const RecordingRect &frame, QPointF delta, const RecordingRect &video);

// A frame resized by dragging its top-right corner by (dx, dy); the
// lower-left corner stays. Without the aspect ratio each side is at least 4
// and ends at the video's edge; keeping it, the drag is projected onto the
// diagonal and the longer side stays at least 10 unless the video leaves no
// room.
RecordingRect resized(const RecordingRect &frame, QPointF delta, const RecordingRect &video, bool keepsAspectRatio);

// The rectangle spanned by the press point and the pointer, cut to the video.
RecordingRect spanned(QPointF origin, QPointF point, const RecordingRect &video);

} // namespace veltrim::EditorGeometry
