#pragma once

// Round-capped, round-joined polylines (drag trails) are common and long;
// QPainter's general stroker is slow on thousands of tiny segments. Their
// outline is exactly the union of one capsule per segment, so they are
// rasterised directly: each pixel takes the largest coverage of any capsule
// near it.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>

#include <vector>

class QPainter;

namespace veltrim {

class ShapeLayer;

inline constexpr int kTile = 32;

// Coverage of a set of capsules (round-capped segments) in one colour, over
// an area of device pixels: every pixel keeps the largest coverage of any
// capsule, so the order of drawing does not matter and more capsules can be
// added later. Work and memory traffic stay with the 32-pixel tiles the
// capsules touch.
class CapsuleRaster
{
public:
    // `reuse` lends its memory when it has the right size (no new pages to
    // fault in on every frame of a growing trail).
    CapsuleRaster(const QRect &area, QRgb premultiplied, QImage reuse)
        : m_area(area)
        , m_color(premultiplied)
        , m_tilesX((area.width() + kTile - 1) / kTile)
        , m_tilesY((area.height() + kTile - 1) / kTile)
        , m_touched(std::size_t(m_tilesX) * std::size_t(m_tilesY), 0)
        , m_image(reuse.size() == area.size() && reuse.format() == QImage::Format_ARGB32_Premultiplied
                      ? std::move(reuse)
                      : QImage(area.size(), QImage::Format_ARGB32_Premultiplied))
    {
        m_image.setDevicePixelRatio(1);
        m_bits = reinterpret_cast<QRgb *>(m_image.bits()); // detaches once, here
        m_stride = m_image.bytesPerLine() / int(sizeof(QRgb));
    }

    void capsule(QPointF a, QPointF b, double radius);

    QImage &image() { return m_image; }
    QRect area() const { return m_area; }

    // The touched tiles, merged along each row of tiles.
    std::vector<QRect> runs() const;

private:
    QRgb scaled(int alpha) const
    {
        return qRgba((qRed(m_color) * alpha) >> 8, (qGreen(m_color) * alpha) >> 8, (qBlue(m_color) * alpha) >> 8,
                     (qAlpha(m_color) * alpha) >> 8);
    }

    // A tile is cleared the first time something is drawn into it, so only
    // the tiles the line crosses cost anything.
    void touch(int x, int y);

    QRect m_area;
    QRgb m_color;
    int m_tilesX, m_tilesY;
    std::vector<unsigned char> m_touched;
    QImage m_image;
    QRgb *m_bits = nullptr;
    int m_stride = 0;
};

namespace painting {

// Whether the shape's stroke is exactly the union of its capsules.
bool isPlainPolyline(const ShapeLayer &shape);
// Draws the stroke of a plain polyline through the capsule raster; false
// when the painter's transform does not allow it (the caller strokes).
bool strokePolyline(QPainter &p, const ShapeLayer &shape, const QColor &color, double width);

} // namespace painting
} // namespace veltrim
