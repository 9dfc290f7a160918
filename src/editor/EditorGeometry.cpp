/*
 * The preview's arithmetic: the window size, the aspect-fit video rectangle, conversions between
 * normalised and view coordinates, hit tests, and the clamped move, resize and span of a frame
 * during a drag. Every rectangle here is y-up, with minX and minY at its lower-left, and each drag
 * result is kept within the video rectangle v passed in.
 */
#include "editor/EditorGeometry.h"

#include <algorithm>
#include <cmath>

namespace veltrim::EditorGeometry {

QSize windowSize(const std::optional<QSizeF> &visibleFrame)
{
    // E.g. a 1920 × 1080 usable area gives 1880 × 1032, clamped to 1080 × 760; without a screen,
    // 1160 × 752 becomes 1080 × 752.
    const QSizeF size =
        visibleFrame ? QSizeF(visibleFrame->width() - 40, visibleFrame->height() - 48) : QSizeF(1160, 752);
    return QSize(int(std::clamp(size.width(), 850.0, 1080.0)), int(std::clamp(size.height(), 560.0, 760.0)));
}

RecordingRect videoRect(QSizeF bounds, QSizeF videoSize)
{
    return aspectFit(videoSize.width(), videoSize.height(), {0, 0, bounds.width(), bounds.height()});
}

RecordingRect toView(const RecordingRect &n, const RecordingRect &v)
{
    return {v.x + n.x * v.width, v.y + n.y * v.height, n.width * v.width, n.height * v.height};
}

QPointF toView(QPointF n, const RecordingRect &v)
{
    return {v.x + n.x() * v.width, v.y + n.y() * v.height};
}

RecordingRect toNormalised(const RecordingRect &r, const RecordingRect &v)
{
    return {(r.x - v.x) / v.width, (r.y - v.y) / v.height, r.width / v.width, r.height / v.height};
}

QPointF toNormalised(QPointF p, const RecordingRect &v)
{
    return {(p.x() - v.x) / v.width, (p.y() - v.y) / v.height};
}

QPointF toModelPoint(QPointF qtPoint, double height)
{
    return {qtPoint.x(), height - qtPoint.y()};
}

bool contains(const RecordingRect &r, QPointF p)
{
    // Half-open, so points on the max edges are outside and two touching rectangles never both
    // contain a point.
    return p.x() >= r.minX() && p.x() < r.maxX() && p.y() >= r.minY() && p.y() < r.maxY();
}

bool isEmpty(const RecordingRect &r)
{
    // Written as !(> 0) so that a NaN side also counts as empty.
    return !(std::abs(r.width) > 0) || !(std::abs(r.height) > 0);
}

bool grabsHandle(QPointF p, const RecordingRect &frame)
{
    return std::hypot(p.x() - frame.maxX(), p.y() - frame.maxY()) <= handleReach;
}

RecordingRect moved(const RecordingRect &f, QPointF d, const RecordingRect &v)
{
    // The min edge is clamped first and the max edge last, so a frame wider than the video ends
    // flush with its max edge and overhangs the min edge.
    double x = std::max(f.x + d.x(), v.minX());
    double y = std::max(f.y + d.y(), v.minY());
    x = std::min(x, v.maxX() - f.width);
    y = std::min(y, v.maxY() - f.height);
    return {x, y, f.width, f.height};
}

RecordingRect resized(const RecordingRect &f, QPointF d, const RecordingRect &v, bool keepsAspectRatio)
{
    if (!keepsAspectRatio) {
        const double width = std::min(std::max(f.width + d.x(), 4.0), v.maxX() - f.x);
        const double height = std::min(std::max(f.height + d.y(), 4.0), v.maxY() - f.y);
        return {f.x, f.y, width, height};
    }
    // upper is the largest scale that keeps the top-right corner inside the video; lower makes the
    // longer side reach 10, and the scale at least 0.01, but never exceeds upper.
    const double upper = std::min((v.maxX() - f.x) / f.width, (v.maxY() - f.y) / f.height);
    const double lower = std::min(std::max(10 / std::max(f.width, f.height), 0.01), upper);
    // The drag projected onto the diagonal: a 100 × 50 frame dragged by (10, 5) gives s = 1 + 1250
    // / 12500 = 1.1.
    double s = 1 + (f.width * d.x() + f.height * d.y()) / (f.width * f.width + f.height * f.height);
    s = std::min(std::max(s, lower), upper);
    return {f.x, f.y, f.width * s, f.height * s};
}

RecordingRect spanned(QPointF o, QPointF p, const RecordingRect &v)
{
    double x0 = std::min(o.x(), p.x()), x1 = std::max(o.x(), p.x());
    double y0 = std::min(o.y(), p.y()), y1 = std::max(o.y(), p.y());
    x0 = std::max(x0, v.minX());
    y0 = std::max(y0, v.minY());
    x1 = std::min(x1, v.maxX());
    y1 = std::min(y1, v.maxY());
    // A span wholly outside the video gives an all-zero rectangle.
    if (x1 < x0 || y1 < y0)
        return {0, 0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace veltrim::EditorGeometry
