#pragma once

// Drawing the camera inset into a picture whose rows run top to bottom (a
// recorded frame, a widget): the one place where the y-up geometry of
// RecordingCameraSettings is flipped.
//
//   QPainter painter(&frame);                       // frame: the output picture
//   const CameraInset inset = CameraInset::make(settings, frame.size());
//   if (auto picture = camera.latestImage())
//       inset.draw(painter, *picture);
//
// Why one rounding rule: the inset's edges are snapped to whole output
// pixels before anything is drawn (each edge rounded on its own, in y-up
// coordinates, then flipped), and both the shape's mask and the picture are
// built from that one snapped rectangle, so they always align to the pixel.
// The picture itself is never flipped: only rectangles and outlines are
// mapped, so the camera image stays upright.

#include "camera/RecordingCameraSettings.h"

#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include <optional>

class QPainter;

namespace veltrim {

// The flip from a y-up canvas of the given height to rows running down.
QTransform yUpToRows(double height);

// A rectangle of a y-up canvas of the given height, in rows running down.
QRectF yUpRectToRows(const QRectF &rect, double height);

// The inset's rectangle in whole output pixels of a y-up canvas
// (0, 0, width, height): each edge rounded to the nearest pixel.
QRectF snappedInsetFrame(const RecordingCameraSettings &settings, const QSize &output);

struct CameraInset {
    // The snapped inset, rows running down.
    QRect pixels;
    // The shape's outline in the same coordinates; none for the two
    // rectangles, which need no mask.
    std::optional<QPainterPath> mask;
    // The shape, kept for the picture's placement.
    RecordingCameraSettings settings;
    QSize output;

    static CameraInset make(const RecordingCameraSettings &settings, const QSize &output);

    // Where a picture of the given size is drawn (covering the inset with its
    // proportions kept), rows running down.
    QRectF pictureRect(const QSize &pictureSize) const;

    // Draws the picture covering the inset, cut to the shape (antialiased,
    // non-zero winding), smoothly scaled. Leaves the painter's state as it
    // found it.
    void draw(QPainter &painter, const QImage &picture) const;
};

} // namespace veltrim
