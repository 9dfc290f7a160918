/*
 * Turns the y-up inset geometry of RecordingCameraSettings into rows running down: the settings'
 * frame is snapped to whole pixels, flipped into a pixel rectangle and, for shapes other than the
 * two rectangles, into a mask path. draw then clips to that mask or rectangle and draws the
 * picture covering it.
 */
#include "camera/CameraInsetDrawing.h"

#include <QPainter>

#include <cmath>

namespace veltrim {

QTransform yUpToRows(double height)
{
    // Maps y to height - y: a point at y = 0, the bottom, lands on row height.
    return QTransform(1, 0, 0, -1, 0, height);
}

QRectF yUpRectToRows(const QRectF &rect, double height)
{
    return QRectF(rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height());
}

QRectF snappedInsetFrame(const RecordingCameraSettings &settings, const QSize &output)
{
    const QRectF frame = settings.frame(QRectF(0, 0, output.width(), output.height()));
    const double left = std::round(frame.left());
    // Each edge is rounded separately, so the width and height are differences of rounded edges
    // rather than rounded sizes.
    const double bottom = std::round(frame.top()); // y up: top() is the lower edge
    const double right = std::round(frame.left() + frame.width());
    const double upper = std::round(frame.top() + frame.height());
    return QRectF(left, bottom, right - left, upper - bottom);
}

CameraInset CameraInset::make(const RecordingCameraSettings &settings, const QSize &output)
{
    CameraInset inset;
    inset.settings = settings;
    inset.output = output;
    const QRectF snapped = snappedInsetFrame(settings, output);
    // Example: output height 1080, snapped bottom 40 and height 300 give rows starting at 1080 -
    // 40 - 300 = 740.
    inset.pixels = yUpRectToRows(snapped, output.height()).toRect();
    const RecordingCameraShape shape = settings.shape();
    // The two rectangle shapes leave mask empty; draw then clips to pixels instead.
    if (shape != RecordingCameraShape::rectangle && shape != RecordingCameraShape::portrait)
        inset.mask = yUpToRows(output.height()).map(shape.path(snapped));
    return inset;
}

QRectF CameraInset::pictureRect(const QSize &pictureSize) const
{
    // Covering is symmetric about the centre, so it can be worked out on the
    // flipped rectangle directly.
    return RecordingCameraSettings::imageFrame(QSizeF(pictureSize), QRectF(pixels));
}

void CameraInset::draw(QPainter &painter, const QImage &picture) const
{
    if (pixels.isEmpty() || picture.isNull())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Both clips intersect whatever clip the caller already set on the painter.
    if (mask)
        painter.setClipPath(*mask, Qt::IntersectClip);
    else
        painter.setClipRect(pixels, Qt::IntersectClip);
    painter.drawImage(pictureRect(picture.size()), picture);
    painter.restore();
}

} // namespace veltrim
