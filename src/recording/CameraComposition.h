#pragma once

// Draws the camera inset into the screen picture of a recording.
//
//   CameraInsetGeometry inset{frameInCanvas, circleOutline, aspectFill};   // y up
//   CameraComposition composition({1920, 1080}, inset, [camera] { return camera->latestImage(); });
//   QImage out = composition.compose(screenImage);   // with or without a camera picture
//
// The inset's rectangle, outline and picture placement come from the camera
// settings, which measure y upward from the bottom of the canvas; they are
// flipped once, here, into the picture's rows. Only shapes that are not
// rectangles (circle, heart, star) come with an outline: those get a mask,
// drawn once, that blends the camera picture into the screen with soft
// edges; a rectangle or portrait inset is laid straight over the screen.

#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSize>

#include <cstdint>
#include <functional>
#include <optional>

namespace veltrim {

// The camera's latest picture, or none (no frame yet, or a stale one). Called
// from any thread (the video writer asks on the capture's thread).
using CameraImageSource = std::function<std::optional<QImage>()>;

struct CameraInsetGeometry {
    // The inset's rectangle in canvas pixels, y measured from the bottom.
    QRectF frame;
    // The shape's outline filling `frame` (same coordinates), for the shapes
    // that are masked; none lays the picture over the screen within `frame`.
    std::optional<QPainterPath> outline;
    // Where a picture of the given size is drawn so that it covers the given
    // rectangle with its proportions kept (both y up).
    std::function<QRectF(const QSizeF &picture, const QRectF &in)> imageFrame;
};

// A shape mask: 8-bit coverage (Format_Alpha8, 255 inside the shape) over
// the smallest whole-pixel rectangle `area` containing the inset, in the
// picture's coordinates (y down).
struct CameraMask {
    QImage coverage;
    QRect area;
};

class CameraComposition
{
public:
    // Throws RecordingMediaError (domain "VeltrimVideo", code 5) when the
    // mask cannot be drawn.
    CameraComposition(QSize canvas, CameraInsetGeometry inset, CameraImageSource cameraImage);

    // The mask of `outline` (y up, in a canvas `canvasHeight` pixels high)
    // filling the exact rectangle `frame`, over the integral rectangle of
    // `frame`. Throws RecordingMediaError code 5 when it cannot be made.
    static CameraMask makeMask(const QPainterPath &outline, const QRectF &frame, int canvasHeight);

    // The camera's picture now, placed over `screen`; `screen` itself (no
    // copy) when the camera has no picture. The screen picture must be the
    // canvas size.
    QImage compose(const QImage &screen) const;
    // The same with a given camera picture.
    QImage compose(const QImage &screen, const QImage &picture) const;

    // The inset's rectangle in the picture's coordinates (y down).
    const QRectF &frameInPicture() const { return m_frameDown; }
    const std::optional<CameraMask> &mask() const { return m_mask; }

private:
    QRectF flipped(const QRectF &up) const;

    QSize m_canvas;
    CameraInsetGeometry m_inset;
    CameraImageSource m_cameraImage;
    QRectF m_frameDown;
    std::optional<CameraMask> m_mask;
};

} // namespace veltrim
