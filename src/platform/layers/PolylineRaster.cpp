/*
 * Draws plain polyline strokes through a CapsuleRaster kept in each shape's paint cache.
 * strokePolyline accepts only translation and uniform positive scaling, maps the path's points to
 * device pixels and adds one capsule per LineTo; when the path only gained elements under an
 * unchanged style, just the new ones are rasterised. touch() clears each tile on its first use,
 * and runs() merges the touched tiles into row runs, which are the only parts copied to the
 * painter.
 */
#include "platform/layers/PolylineRaster.h"

#include "platform/layers/LayerPainting.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace veltrim {

void CapsuleRaster::capsule(QPointF a, QPointF b, double radius)
{
    // Coverage runs from full at radius - 0.5 to none at radius + 0.5; for radius 2, reach is 2.5
    // and inner 1.5, and a pixel centre 2 away gets (2.5 - 2) * 256 = 128, half alpha.
    const double reach = radius + 0.5;
    const double left = std::min(a.x(), b.x()) - reach, right = std::max(a.x(), b.x()) + reach;
    const double top = std::min(a.y(), b.y()) - reach, bottom = std::max(a.y(), b.y()) + reach;
    // The capsule's bounding box in image pixels, clipped to the raster; an empty result means the
    // capsule misses the area.
    const int y0 = std::max(0, int(std::floor(top)) - m_area.y());
    const int y1 = std::min(m_area.height() - 1, int(std::ceil(bottom)) - m_area.y());
    const int xMin = std::max(0, int(std::floor(left)) - m_area.x());
    const int xMax = std::min(m_area.width() - 1, int(std::ceil(right)) - m_area.x());
    if (y0 > y1 || xMin > xMax)
        return;
    // Work in the image's pixel space from here on.
    a -= QPointF(m_area.topLeft());
    b -= QPointF(m_area.topLeft());
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double lengthSquared = dx * dx + dy * dy;
    const double reach2 = reach * reach;
    const double inner = std::max(0.0, reach - 1);
    const double inner2 = inner * inner;
    const int fullAlpha = qAlpha(m_color);
    for (int y = y0; y <= y1; ++y) {
        const double py = y + 0.5;
        // The part of the segment within reach of this row, widened by
        // the reach, bounds the pixels worth testing.
        int xa = xMin, xb = xMax;
        // For a slanted or vertical segment, the parameters s0..s1 where the segment lies within
        // reach of the row's centre give the x span; a near-horizontal one keeps the whole clipped
        // width.
        if (std::abs(dy) > 1e-9) {
            double s0 = (py - reach - a.y()) / dy, s1 = (py + reach - a.y()) / dy;
            if (s0 > s1)
                std::swap(s0, s1);
            s0 = std::clamp(s0, 0.0, 1.0);
            s1 = std::clamp(s1, 0.0, 1.0);
            const double x0 = a.x() + s0 * dx, x1 = a.x() + s1 * dx;
            xa = std::max(xMin, int(std::floor(std::min(x0, x1) - reach)));
            xb = std::min(xMax, int(std::ceil(std::max(x0, x1) + reach)));
        }
        if (xa > xb)
            continue;
        QRgb *line = m_bits + std::ptrdiff_t(y) * m_stride;
        const unsigned char *tileRow = m_touched.data() + std::size_t(y / kTile) * std::size_t(m_tilesX);
        for (int x = xa; x <= xb; ++x) {
            // Already fully covered by an earlier segment: nothing to add.
            if (tileRow[x / kTile] && qAlpha(line[x]) == fullAlpha)
                continue;
            const double px = x + 0.5;
            // Projecting the pixel centre onto the segment and clamping to [0, 1] makes the ends
            // round caps; a zero-length segment becomes a disc around a.
            double s = lengthSquared > 0 ? ((px - a.x()) * dx + (py - a.y()) * dy) / lengthSquared : 0;
            s = std::clamp(s, 0.0, 1.0);
            const double ex = px - (a.x() + s * dx), ey = py - (a.y() + s * dy);
            const double d2 = ex * ex + ey * ey;
            if (d2 >= reach2)
                continue;
            // The tile is cleared before its first pixel is written, so stale memory never mixes
            // with new coverage.
            touch(x, y);
            QRgb &pixel = line[x];
            // Inside, full coverage; on the rim, coverage falls off over
            // one pixel.
            const QRgb value = d2 <= inner2 ? m_color : scaled(int((reach - std::sqrt(d2)) * 256));
            // Keeping the larger alpha makes overlapping capsules order-independent and lets later
            // capsules be added without redrawing.
            if (qAlpha(value) > qAlpha(pixel))
                pixel = value;
        }
    }
}

// A run of touched tiles is clipped to the area, since the last tile can overhang; with width 70,
// tilesX is 3 and the third tile's 64..96 becomes 64..70.
std::vector<QRect> CapsuleRaster::runs() const
{
    std::vector<QRect> result;
    for (int ty = 0; ty < m_tilesY; ++ty) {
        int tx = 0;
        while (tx < m_tilesX) {
            if (!m_touched[std::size_t(ty * m_tilesX + tx)]) {
                ++tx;
                continue;
            }
            const int start = tx;
            while (tx < m_tilesX && m_touched[std::size_t(ty * m_tilesX + tx)])
                ++tx;
            result.push_back(QRect(start * kTile, ty * kTile, (tx - start) * kTile, kTile) &
                             QRect(QPoint(0, 0), m_area.size()));
        }
    }
    return result;
}

void CapsuleRaster::touch(int x, int y)
{
    // Only the first touch of a tile clears it; edge tiles clear just the part inside the image.
    const int tx = x / kTile, ty = y / kTile;
    auto &flag = m_touched[std::size_t(ty * m_tilesX + tx)];
    if (flag)
        return;
    flag = 1;
    const int x0 = tx * kTile, w = std::min(kTile, m_area.width() - x0);
    const int y0 = ty * kTile, h = std::min(kTile, m_area.height() - y0);
    for (int row = y0; row < y0 + h; ++row)
        std::fill_n(m_bits + std::ptrdiff_t(row) * m_stride + x0, w, QRgb(0));
}

namespace painting {

namespace {

// Whether `path` begins with the first `count` elements of `drawn`.
bool startsWith(const QPainterPath &path, const QPainterPath &drawn, int count)
{
    // A prefix longer than the path cannot match; elements must agree in type and exact
    // coordinates.
    if (count > path.elementCount())
        return false;
    for (int i = 0; i < count; ++i) {
        const auto a = path.elementAt(i), b = drawn.elementAt(i);
        if (a.type != b.type || a.x != b.x || a.y != b.y)
            return false;
    }
    return true;
}

} // namespace

// The capsules are the exact shape only with round caps and joins, no
// dashes and straight segments.
bool isPlainPolyline(const ShapeLayer &shape)
{
    // Any positive dash length disqualifies the shape; an all-zero pattern counts as solid.
    if (shape.lineCap() != LineCap::Round || shape.lineJoin() != LineJoin::Round)
        return false;
    for (double d : shape.lineDashPattern())
        if (d > 0)
            return false;
    const QPainterPath &path = shape.path();
    // Curves disqualify it, since capsules follow straight segments only.
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto type = path.elementAt(i).type;
        if (type != QPainterPath::MoveToElement && type != QPainterPath::LineToElement)
            return false;
    }
    return true;
}

// Since every pixel keeps the largest coverage of any capsule, a path that
// only grew since the last frame (a trail being drawn) needs only its new
// segments rasterised.
bool strokePolyline(QPainter &p, const ShapeLayer &shape, const QColor &color, double width)
{
    const QTransform m = p.worldTransform();
    // Rotation, shear, mirroring and unequal x and y scaling are refused, leaving the stroke to
    // the caller.
    if (m.type() > QTransform::TxScale || std::abs(m.m11() - m.m22()) > 1e-9 || m.m11() <= 0)
        return false;
    const QPaintDevice *device = p.device();
    if (!device)
        return false;
    const double dpr = device->devicePixelRatioF();
    // Device pixels per path unit: a scale of 2 at a device pixel ratio of 1.5 gives 3.
    const double scale = m.m11() * dpr;
    const QSizeF units = deviceSize(*device);
    const QRect deviceRect(0, 0, int(std::ceil(units.width() * dpr)), int(std::ceil(units.height() * dpr)));
    // A device with no pixels has nothing to draw, yet the stroke counts as handled.
    if (deviceRect.isEmpty())
        return true;

    auto &cache = LayerTreeAccess::paintCache(shape);
    const QRgb rgba = color.rgba();
    const QPainterPath &path = shape.path();
    // The cached raster stays valid only while transform, scale, colour, width and device size all
    // match.
    const bool sameStyle = cache.line && cache.lineTransform == m && cache.lineScale == scale &&
                           cache.lineColor == rgba && cache.lineWidthUsed == width && cache.lineDevice == deviceRect;
    int from = 0;
    // Rasterising resumes after the elements already drawn.
    if (sameStyle && startsWith(path, cache.linePath, cache.linePath.elementCount())) {
        from = cache.linePath.elementCount();
    } else {
        // Start afresh, on the old raster's memory when there is one.
        QImage previous = cache.line ? std::move(cache.line->image()) : QImage();
        cache.line = std::make_unique<CapsuleRaster>(deviceRect, qPremultiply(rgba), std::move(previous));
        cache.lineTransform = m;
        cache.lineScale = scale;
        cache.lineColor = rgba;
        cache.lineWidthUsed = width;
        cache.lineDevice = deviceRect;
        cache.linePath = QPainterPath();
        cache.lineRuns.clear();
    }
    if (from < path.elementCount()) {
        const double radius = width * scale / 2;
        // The last drawn point becomes the pen position, so the first new LineTo joins the
        // existing trail.
        QPointF last =
            from > 0 ? m.map(QPointF(path.elementAt(from - 1).x, path.elementAt(from - 1).y)) * dpr : QPointF();
        for (int i = from; i < path.elementCount(); ++i) {
            const auto e = path.elementAt(i);
            const QPointF point = m.map(QPointF(e.x, e.y)) * dpr;
            // A MoveTo only moves the pen; each LineTo adds one capsule from the previous point.
            if (e.type == QPainterPath::LineToElement)
                cache.line->capsule(last, point, radius);
            last = point;
        }
        cache.linePath = path;
        // Runs are recomputed only when capsules were added.
        cache.lineRuns = cache.line->runs();
    }
    // Nothing touched means nothing to draw, yet the stroke still counts as handled.
    if (cache.lineRuns.empty())
        return true;
    QImage &image = cache.line->image();
    image.setDevicePixelRatio(dpr);
    p.save();
    // The raster is in device pixels, so it is drawn untransformed at a device pixel ratio that
    // maps one image pixel to one device pixel.
    p.setWorldTransform(QTransform());
    const QPoint origin = cache.line->area().topLeft();
    for (const QRect &run : cache.lineRuns)
        p.drawImage(QPointF(origin + run.topLeft()) / dpr, image, run);
    p.restore();
    return true;
}

} // namespace painting
} // namespace veltrim
