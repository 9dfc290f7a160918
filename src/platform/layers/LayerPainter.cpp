#include "platform/layers/LayerPainter.h"

#include "platform/layers/LayerInternal.h"
#include "platform/layers/LayerTree.h"
#include "platform/layers/PoolDrawing.h"

#include <QHash>
#include <QMutex>
#include <QPaintDevice>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cmath>
#include <cstring>
#include <vector>

namespace veltrim {

namespace {

std::atomic<std::uint64_t> shadowRenders{0};
std::atomic<std::uint64_t> pictureRenders{0};

QPen strokePen(const ShapeLayer &shape, const QColor &color, double width)
{
    QPen pen(color, width);
    switch (shape.lineCap()) {
    case LineCap::Butt:
        pen.setCapStyle(Qt::FlatCap);
        break;
    case LineCap::Round:
        pen.setCapStyle(Qt::RoundCap);
        break;
    case LineCap::Square:
        pen.setCapStyle(Qt::SquareCap);
        break;
    }
    switch (shape.lineJoin()) {
    case LineJoin::Miter:
        pen.setJoinStyle(Qt::MiterJoin);
        break;
    case LineJoin::Round:
        pen.setJoinStyle(Qt::RoundJoin);
        break;
    case LineJoin::Bevel:
        pen.setJoinStyle(Qt::BevelJoin);
        break;
    }
    // Our limit is the miter's length over the line width; Qt measures from
    // the join point, in line widths.
    pen.setMiterLimit(shape.miterLimit() / 2);
    const auto &dashes = shape.lineDashPattern();
    double total = 0;
    for (double d : dashes)
        total += std::max(0.0, d);
    if (!dashes.empty() && total > 0) {
        // Qt's pattern counts in line widths; an odd pattern repeats once
        // more so that dashes and gaps alternate.
        QList<qreal> pattern;
        for (double d : dashes)
            pattern.append(std::max(0.0, d) / width);
        if (pattern.size() % 2)
            pattern.append(pattern);
        pen.setDashPattern(pattern);
        pen.setDashOffset(shape.lineDashPhase() / width);
    }
    return pen;
}

bool isPlainPolyline(const ShapeLayer &shape);
bool strokePolyline(QPainter &p, const ShapeLayer &shape, const QColor &color, double width);

// Draws what a layer itself shows (background, shape or text), without its
// shadow, in the painter's current state. `onScreen` allows the cached line
// raster, which belongs to the picture on screen.
void drawOwnContent(QPainter &p, const Layer &layer, const LayerState &s, double t, bool onScreen)
{
    const QColor background = LayerTreeAccess::presentedColor(layer, keys::backgroundColor, layer.backgroundColor(), t);
    if (isVisibleColor(background))
        p.fillRect(s.bounds, background);
    if (layer.kind() == Layer::Kind::Shape) {
        const auto &shape = static_cast<const ShapeLayer &>(layer);
        if (shape.path().isEmpty())
            return;
        const QPainterPath &path = LayerTreeAccess::drawPath(shape);
        const QColor fill = LayerTreeAccess::presentedColor(shape, keys::fillColor, shape.fillColor(), t);
        if (isVisibleColor(fill))
            p.fillPath(path, fill);
        const QColor stroke = LayerTreeAccess::presentedColor(shape, keys::strokeColor, shape.strokeColor(), t);
        const double width = LayerTreeAccess::presentedDouble(shape, keys::lineWidth, shape.lineWidth(), t);
        if (isVisibleColor(stroke) && width > 0) {
            if (!(onScreen && isPlainPolyline(shape) && strokePolyline(p, shape, stroke, width)))
                p.strokePath(path, strokePen(shape, stroke, width));
        }
    } else if (layer.kind() == Layer::Kind::Text) {
        const auto &text = static_cast<const TextLayer &>(layer);
        const QImage &image = text.textImage();
        if (!image.isNull())
            p.drawImage(QRectF(s.bounds.topLeft(), QSizeF(image.size()) / text.contentsScale()), image);
    }
}

// A separable Gaussian blur of an alpha plane; what spreads past the edges
// is lost, so the caller leaves room around the shape.
void blurAlpha(std::vector<float> &alpha, int width, int height, double sigma)
{
    if (sigma < 0.1)
        return;
    const int radius = int(std::ceil(3 * sigma));
    std::vector<float> kernel(std::size_t(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const float w = float(std::exp(-(i * i) / (2 * sigma * sigma)));
        kernel[std::size_t(i + radius)] = w;
        sum += w;
    }
    for (float &w : kernel)
        w /= sum;
    std::vector<float> temp(alpha.size(), 0.0f);
    auto pass = [&](const std::vector<float> &in, std::vector<float> &out, bool rows) {
        const int lines = rows ? height : width;
        const int length = rows ? width : height;
        const std::size_t step = rows ? 1 : std::size_t(width);
        for (int line = 0; line < lines; ++line) {
            const std::size_t base = rows ? std::size_t(line) * std::size_t(width) : std::size_t(line);
            for (int i = 0; i < length; ++i) {
                float v = 0;
                const int from = std::max(-radius, -i), to = std::min(radius, length - 1 - i);
                for (int k = from; k <= to; ++k)
                    v += kernel[std::size_t(k + radius)] * in[base + std::size_t(i + k) * step];
                out[base + std::size_t(i) * step] = v;
            }
        }
    };
    pass(alpha, temp, true);
    pass(temp, alpha, false);
}

double resolutionBucket(double scale)
{
    if (!(scale > 1))
        return 1;
    return std::min(16.0, std::exp2(std::ceil(std::log2(scale) - 1e-9)));
}

struct ShadowPicture {
    QImage image;
    QPointF origin; // layer coordinates of the image's top-left pixel
    double resolution = 1;
};

// Shadow pictures are shared between layers that look alike (every ring of
// the same size and colour), keyed by everything that shapes the picture.
QHash<QByteArray, std::weak_ptr<const ShadowPicture>> &sharedShadows()
{
    static QHash<QByteArray, std::weak_ptr<const ShadowPicture>> pictures;
    return pictures;
}

template <typename T>
void put(QByteArray &out, const T &value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof(T));
}

QByteArray shadowSignature(const Layer &layer, const LayerState &s, double t, double resolution)
{
    QByteArray key;
    put(key, int(layer.kind()));
    put(key, resolution);
    put(key, layer.shadowRadius());
    put(key, layer.shadowColor().rgba64());
    put(key, LayerTreeAccess::presentedColor(layer, keys::backgroundColor, layer.backgroundColor(), t).rgba64());
    put(key, s.bounds.x());
    put(key, s.bounds.y());
    put(key, s.bounds.width());
    put(key, s.bounds.height());
    if (layer.kind() == Layer::Kind::Shape) {
        const auto &shape = static_cast<const ShapeLayer &>(layer);
        put(key, LayerTreeAccess::presentedColor(shape, keys::fillColor, shape.fillColor(), t).rgba64());
        put(key, LayerTreeAccess::presentedColor(shape, keys::strokeColor, shape.strokeColor(), t).rgba64());
        put(key, LayerTreeAccess::presentedDouble(shape, keys::lineWidth, shape.lineWidth(), t));
        put(key, int(shape.lineCap()));
        put(key, int(shape.lineJoin()));
        put(key, int(shape.fillRule()));
        put(key, shape.miterLimit());
        put(key, shape.lineDashPhase());
        put(key, int(shape.lineDashPattern().size()));
        for (double d : shape.lineDashPattern())
            put(key, d);
        const QPainterPath &path = shape.path();
        for (int i = 0; i < path.elementCount(); ++i) {
            const auto e = path.elementAt(i);
            put(key, int(e.type));
            put(key, e.x);
            put(key, e.y);
        }
    } else if (layer.kind() == Layer::Kind::Text) {
        const auto &text = static_cast<const TextLayer &>(layer);
        key.append(text.text().toUtf8());
        key.append('\0');
        key.append(text.font().key().toUtf8());
        key.append('\0');
        put(key, text.fontSize());
        put(key, int(text.alignment()));
        put(key, text.foregroundColor().rgba64());
        put(key, text.contentsScale());
    }
    return key;
}

std::shared_ptr<const ShadowPicture> makeShadow(const Layer &layer, const LayerState &s, double t, double resolution)
{
    const QRectF extent = bareExtent(layer, t);
    if (extent.isEmpty())
        return nullptr;
    const double radius = layer.shadowRadius();
    const int pad = int(std::ceil(shadowReach(radius) * resolution));
    const int width = int(std::ceil(extent.width() * resolution)) + 2 * pad;
    const int height = int(std::ceil(extent.height() * resolution)) + 2 * pad;
    if (width <= 0 || height <= 0 || double(width) * height > 64.0 * 1024 * 1024)
        return nullptr;

    QImage shape(width, height, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(pad, pad);
        p.scale(resolution, resolution);
        p.translate(-extent.topLeft());
        drawOwnContent(p, layer, s, t, false);
    }
    std::vector<float> alpha(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(shape.constScanLine(y));
        for (int x = 0; x < width; ++x)
            alpha[std::size_t(y) * std::size_t(width) + std::size_t(x)] = float(qAlpha(line[x])) / 255.0f;
    }
    blurAlpha(alpha, width, height, radius / 2 * resolution);

    const QColor color = layer.shadowColor().toRgb();
    const float r = float(color.redF()), g = float(color.greenF()), b = float(color.blueF());
    const float a = float(color.alphaF());
    auto picture = std::make_shared<ShadowPicture>();
    picture->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(picture->image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float k = std::clamp(alpha[std::size_t(y) * std::size_t(width) + std::size_t(x)] * a, 0.0f, 1.0f);
            line[x] = qRgba(int(std::lround(r * k * 255)), int(std::lround(g * k * 255)), int(std::lround(b * k * 255)),
                            int(std::lround(k * 255)));
        }
    }
    picture->origin = extent.topLeft() - QPointF(pad, pad) / resolution;
    picture->resolution = resolution;
    ++shadowRenders;
    return picture;
}

constexpr int kTile = 32;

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

    void capsule(QPointF a, QPointF b, double radius)
    {
        const double reach = radius + 0.5;
        const double left = std::min(a.x(), b.x()) - reach, right = std::max(a.x(), b.x()) + reach;
        const double top = std::min(a.y(), b.y()) - reach, bottom = std::max(a.y(), b.y()) + reach;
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
                double s = lengthSquared > 0 ? ((px - a.x()) * dx + (py - a.y()) * dy) / lengthSquared : 0;
                s = std::clamp(s, 0.0, 1.0);
                const double ex = px - (a.x() + s * dx), ey = py - (a.y() + s * dy);
                const double d2 = ex * ex + ey * ey;
                if (d2 >= reach2)
                    continue;
                touch(x, y);
                QRgb &pixel = line[x];
                // Inside, full coverage; on the rim, coverage falls off over
                // one pixel.
                const QRgb value = d2 <= inner2 ? m_color : scaled(int((reach - std::sqrt(d2)) * 256));
                if (qAlpha(value) > qAlpha(pixel))
                    pixel = value;
            }
        }
    }

    QImage &image() { return m_image; }
    QRect area() const { return m_area; }

    // The touched tiles, merged along each row of tiles.
    std::vector<QRect> runs() const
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

private:
    QRgb scaled(int alpha) const
    {
        return qRgba((qRed(m_color) * alpha) >> 8, (qGreen(m_color) * alpha) >> 8, (qBlue(m_color) * alpha) >> 8,
                     (qAlpha(m_color) * alpha) >> 8);
    }

    // A tile is cleared the first time something is drawn into it, so only
    // the tiles the line crosses cost anything.
    void touch(int x, int y)
    {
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

    QRect m_area;
    QRgb m_color;
    int m_tilesX, m_tilesY;
    std::vector<unsigned char> m_touched;
    QImage m_image;
    QRgb *m_bits = nullptr;
    int m_stride = 0;
};

} // namespace

struct LayerPaintCache {
    // The picture of a shape's shadow and content (see drawPicture).
    struct PictureKey {
        std::uint64_t generation = 0;
        double resolution = 0;
        QPointF fraction;
        QRectF extent;
        double lineWidth = 0;
        QRgba64 fill{}, stroke{}, background{};
        double shadowOpacity = 0;
        bool operator==(const PictureKey &) const = default;
    };
    PictureKey candidateKey, pictureKey;
    std::shared_ptr<const QImage> picture;

    // The shadow picture and what it was made for.
    bool shadowChecked = false;
    std::uint64_t shadowGeneration = 0;
    double shadowResolution = 0;
    QRectF shadowBounds;
    double lineWidth = -1;
    QRgb fill = 0, stroke = 0, background = 0;
    std::shared_ptr<const ShadowPicture> shadow;

    // A rasterised round-capped polyline (see strokePolyline): the raster,
    // the path drawn into it and what it was drawn for.
    std::unique_ptr<CapsuleRaster> line;
    QPainterPath linePath;
    QTransform lineTransform;
    double lineScale = 0;
    QRgb lineColor = 0;
    double lineWidthUsed = 0;
    QRect lineDevice;
    std::vector<QRect> lineRuns; // parts of the raster that hold ink
};

LayerPaintCache &LayerTreeAccess::paintCache(const Layer &layer)
{
    if (!layer.m_paintCache)
        layer.m_paintCache = std::make_shared<LayerPaintCache>();
    return *layer.m_paintCache;
}

namespace {

const ShadowPicture *shadowPicture(const Layer &layer, const LayerState &s, double t, double resolution)
{
    auto &cache = LayerTreeAccess::paintCache(layer);
    double lineWidth = -1;
    QRgb fill = 0, stroke = 0;
    if (layer.kind() == Layer::Kind::Shape) {
        const auto &shape = static_cast<const ShapeLayer &>(layer);
        lineWidth = LayerTreeAccess::presentedDouble(shape, keys::lineWidth, shape.lineWidth(), t);
        fill = LayerTreeAccess::presentedColor(shape, keys::fillColor, shape.fillColor(), t).rgba();
        stroke = LayerTreeAccess::presentedColor(shape, keys::strokeColor, shape.strokeColor(), t).rgba();
    }
    const QRgb background =
        LayerTreeAccess::presentedColor(layer, keys::backgroundColor, layer.backgroundColor(), t).rgba();
    const std::uint64_t generation = LayerTreeAccess::lookGeneration(layer);
    if (cache.shadowChecked && cache.shadowGeneration == generation && cache.shadowResolution == resolution &&
        cache.shadowBounds == s.bounds && cache.lineWidth == lineWidth && cache.fill == fill &&
        cache.stroke == stroke && cache.background == background)
        return cache.shadow.get();

    cache.shadowChecked = true;
    cache.shadowGeneration = generation;
    cache.shadowResolution = resolution;
    cache.shadowBounds = s.bounds;
    cache.lineWidth = lineWidth;
    cache.fill = fill;
    cache.stroke = stroke;
    cache.background = background;

    auto &shared = sharedShadows();
    const QByteArray key = shadowSignature(layer, s, t, resolution);
    // Trees may be drawn on other threads (renderLayerTree into a frame).
    static QMutex sharedLock;
    const QMutexLocker locked(&sharedLock);
    std::shared_ptr<const ShadowPicture> picture = shared.value(key).lock();
    if (!picture) {
        picture = makeShadow(layer, s, t, resolution);
        if (shared.size() > 256) {
            for (auto it = shared.begin(); it != shared.end();)
                it = it->expired() ? shared.erase(it) : std::next(it);
        }
        if (picture)
            shared.insert(key, picture);
    }
    cache.shadow = std::move(picture);
    return cache.shadow.get();
}

// Round-capped, round-joined polylines (drag trails) are common and long;
// QPainter's general stroker is slow on thousands of tiny segments. Their
// outline is exactly the union of one capsule per segment, so they are
// rasterised here directly: each pixel takes the largest coverage of any
// capsule near it. Used only where that union is the exact shape and the
// transform is a plain scale and move.
bool isPlainPolyline(const ShapeLayer &shape)
{
    if (shape.lineCap() != LineCap::Round || shape.lineJoin() != LineJoin::Round)
        return false;
    for (double d : shape.lineDashPattern())
        if (d > 0)
            return false;
    const QPainterPath &path = shape.path();
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto type = path.elementAt(i).type;
        if (type != QPainterPath::MoveToElement && type != QPainterPath::LineToElement)
            return false;
    }
    return true;
}

// Whether `path` begins with the first `count` elements of `drawn`.
bool startsWith(const QPainterPath &path, const QPainterPath &drawn, int count)
{
    if (count > path.elementCount())
        return false;
    for (int i = 0; i < count; ++i) {
        const auto a = path.elementAt(i), b = drawn.elementAt(i);
        if (a.type != b.type || a.x != b.x || a.y != b.y)
            return false;
    }
    return true;
}

// A device's size in painter units: a widget counts in them, an image or a
// pixmap in its pixels.
QSizeF deviceSize(const QPaintDevice &device)
{
    const QSizeF size(device.width(), device.height());
    switch (device.devType()) {
    case QInternal::Image:
    case QInternal::Pixmap:
        return size / device.devicePixelRatioF();
    default:
        return size;
    }
}

// Draws the stroke of a plain polyline through the capsule raster; false
// when the painter's transform does not allow it (the caller strokes).
// Since every pixel keeps the largest coverage of any capsule, a path that
// only grew since the last frame (a trail being drawn) needs only its new
// segments rasterised.
bool strokePolyline(QPainter &p, const ShapeLayer &shape, const QColor &color, double width)
{
    const QTransform m = p.worldTransform();
    if (m.type() > QTransform::TxScale || std::abs(m.m11() - m.m22()) > 1e-9 || m.m11() <= 0)
        return false;
    const QPaintDevice *device = p.device();
    if (!device)
        return false;
    const double dpr = device->devicePixelRatioF();
    const double scale = m.m11() * dpr;
    const QSizeF units = deviceSize(*device);
    const QRect deviceRect(0, 0, int(std::ceil(units.width() * dpr)), int(std::ceil(units.height() * dpr)));
    if (deviceRect.isEmpty())
        return true;

    auto &cache = LayerTreeAccess::paintCache(shape);
    const QRgb rgba = color.rgba();
    const QPainterPath &path = shape.path();
    const bool sameStyle = cache.line && cache.lineTransform == m && cache.lineScale == scale &&
                           cache.lineColor == rgba && cache.lineWidthUsed == width && cache.lineDevice == deviceRect;
    int from = 0;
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
        QPointF last =
            from > 0 ? m.map(QPointF(path.elementAt(from - 1).x, path.elementAt(from - 1).y)) * dpr : QPointF();
        for (int i = from; i < path.elementCount(); ++i) {
            const auto e = path.elementAt(i);
            const QPointF point = m.map(QPointF(e.x, e.y)) * dpr;
            if (e.type == QPainterPath::LineToElement)
                cache.line->capsule(last, point, radius);
            last = point;
        }
        cache.linePath = path;
        cache.lineRuns = cache.line->runs();
    }
    if (cache.lineRuns.empty())
        return true;
    QImage &image = cache.line->image();
    image.setDevicePixelRatio(dpr);
    p.save();
    p.setWorldTransform(QTransform());
    const QPoint origin = cache.line->area().topLeft();
    for (const QRect &run : cache.lineRuns)
        p.drawImage(QPointF(origin + run.topLeft()) / dpr, image, run);
    p.restore();
    return true;
}

double deviceScale(const QPainter &p)
{
    const QTransform m = p.worldTransform();
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    return std::sqrt(std::abs(m.determinant())) * dpr;
}

// The layer's shadow and content with the painter's transform; `opacity` is
// the layer's, applied to both.
void drawShadowAndContent(QPainter &p, const Layer &layer, const LayerState &s, double t, double opacity, bool onScreen)
{
    const double shadowOpacity = LayerTreeAccess::presentedDouble(layer, keys::shadowOpacity, layer.shadowOpacity(), t);
    if (shadowOpacity > 0 && isVisibleColor(layer.shadowColor())) {
        const double resolution = resolutionBucket(deviceScale(p));
        if (const auto *shadow = shadowPicture(layer, s, t, resolution)) {
            p.setOpacity(opacity * std::min(1.0, shadowOpacity));
            p.drawImage(QRectF(shadow->origin + layer.shadowOffset(), QSizeF(shadow->image.size()) / resolution),
                        shadow->image);
        }
    }
    p.setOpacity(opacity);
    drawOwnContent(p, layer, s, t, onScreen);
}

// Draws a picture made by drawPicture for `extent` at `resolution`.
bool drawPictureAt(QPainter &p, const QImage &picture, const QRectF &extent, const QPointF &fraction, double resolution)
{
    const QPointF origin = extent.topLeft() - (QPointF(1, 1) + fraction) / resolution;
    p.drawImage(QRectF(origin, QSizeF(picture.size()) / resolution), picture);
    return true;
}

std::atomic<std::uint64_t> stepRenders{0};
std::atomic<bool> stepsEnabled{true};

// A picture scaled once to one size step, placed with its centre at a
// given eighth of a pixel.
struct StepPicture {
    // The picture it was made from, kept alive with its steps: layers that
    // look alike find it again (and with it these steps) after the layers
    // that used it are gone.
    std::shared_ptr<const QImage> source;
    QImage image;
    QPoint centre; // pixel of the image holding the extent's centre (plus the fraction)
    std::uint64_t lastUse = 0;
};

struct StepKey {
    const QImage *source;
    int step;
    int fractionX, fractionY;
    bool operator==(const StepKey &o) const
    {
        return source == o.source && step == o.step && fractionX == o.fractionX && fractionY == o.fractionY;
    }
};

size_t qHash(const StepKey &k, size_t seed = 0)
{
    return qHashMulti(seed, quintptr(k.source), k.step, k.fractionX, k.fractionY);
}

constexpr qsizetype kStepBudget = 32 * 1024 * 1024;

struct StepCache {
    QMutex lock;
    QHash<StepKey, std::shared_ptr<StepPicture>> pictures;
    qsizetype bytes = 0;
    std::uint64_t clock = 0;

    void trim()
    {
        while (bytes > kStepBudget && !pictures.isEmpty()) {
            auto oldest = pictures.begin();
            for (auto it = pictures.begin(); it != pictures.end(); ++it) {
                if (it.value()->lastUse < oldest.value()->lastUse)
                    oldest = it;
            }
            bytes -= oldest.value()->image.sizeInBytes();
            pictures.erase(oldest);
        }
    }
};

StepCache &stepCache()
{
    static StepCache cache;
    return cache;
}

// A growing or shrinking shape's picture is not scaled on every frame:
// scales are rounded to the step at which the extent's larger side changes
// by half a device pixel (so each edge moves by at most an eighth), the
// picture is scaled once per step and kept, and frames only blend it onto
// whole pixels. The centre keeps its placement to an eighth of a pixel.
bool drawStepped(QPainter &p, const std::shared_ptr<const QImage> &picture, const QRectF &extent, const QTransform &m,
                 double dpr, double resolution)
{
    if (!stepsEnabled.load(std::memory_order_relaxed) || !picture)
        return false;
    const double scale = m.m11() * dpr;
    const double side = std::max(extent.width(), extent.height());
    if (!(side > 0))
        return false;
    const int step = int(std::lround(scale * side * 2));
    if (step < 1 || step > 4096)
        return false;
    const double stepScale = step / (side * 2);
    const QPointF centre = m.map(extent.center()) * dpr;
    QPoint whole(int(std::floor(centre.x())), int(std::floor(centre.y())));
    int fx = int(std::lround((centre.x() - whole.x()) * 8));
    int fy = int(std::lround((centre.y() - whole.y()) * 8));
    if (fx == 8) {
        fx = 0;
        whole.rx() += 1;
    }
    if (fy == 8) {
        fy = 0;
        whole.ry() += 1;
    }

    StepCache &cache = stepCache();
    const StepKey key{picture.get(), step, fx, fy};
    std::shared_ptr<StepPicture> found;
    {
        const QMutexLocker locked(&cache.lock);
        auto it = cache.pictures.find(key);
        if (it != cache.pictures.end()) {
            found = it.value();
            found->lastUse = ++cache.clock;
        }
    }
    if (!found) {
        const int halfWidth = int(std::ceil(extent.width() * stepScale / 2)) + 2;
        const int halfHeight = int(std::ceil(extent.height() * stepScale / 2)) + 2;
        auto made = std::make_shared<StepPicture>();
        made->source = picture;
        made->centre = QPoint(halfWidth, halfHeight);
        made->image = QImage(2 * halfWidth + 1, 2 * halfHeight + 1, QImage::Format_ARGB32_Premultiplied);
        made->image.fill(Qt::transparent);
        {
            QPainter painter(&made->image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.translate(QPointF(made->centre) + QPointF(fx / 8.0, fy / 8.0));
            painter.scale(stepScale, stepScale);
            painter.translate(-extent.center());
            drawPictureAt(painter, *picture, extent, QPointF(), resolution);
        }
        ++stepRenders;
        const QMutexLocker locked(&cache.lock);
        made->lastUse = ++cache.clock;
        auto it = cache.pictures.find(key);
        if (it != cache.pictures.end()) {
            cache.bytes -= it.value()->image.sizeInBytes();
            cache.pictures.erase(it);
        }
        cache.pictures.insert(key, made);
        cache.bytes += made->image.sizeInBytes();
        cache.trim();
        found = std::move(made);
    }
    QImage image = found->image; // shares the pixels
    image.setDevicePixelRatio(dpr);
    p.save();
    p.setWorldTransform(QTransform());
    p.drawImage(QPointF(whole - found->centre) / dpr, image);
    p.restore();
    return true;
}

// Shapes whose look stays the same from frame to frame (a ring growing, a
// disc fading, the spotlight moving) are drawn from a picture of their
// shadow and content, made at a power-of-two resolution near the one on
// screen and reused while only position, scale or opacity change. At 1:1 the
// picture is made for the exact sub-pixel placement, so it lands on whole
// pixels and looks as sharp as drawing the shape itself. A look is pictured
// only once it has been drawn twice the same way, so shapes that change on
// every frame are simply drawn.
bool drawPicture(QPainter &p, const Layer &layer, const LayerState &s, double t, const QRectF &extent)
{
    if (layer.kind() != Layer::Kind::Shape)
        return false;
    const auto &shape = static_cast<const ShapeLayer &>(layer);
    const QTransform m = p.worldTransform();
    if (m.type() > QTransform::TxScale || std::abs(m.m11() - m.m22()) > 1e-9 || m.m11() <= 0)
        return false;
    const double stroke = LayerTreeAccess::presentedDouble(shape, keys::lineWidth, shape.lineWidth(), t);
    const QColor strokeColor = LayerTreeAccess::presentedColor(shape, keys::strokeColor, shape.strokeColor(), t);
    if (isPlainPolyline(shape) && isVisibleColor(strokeColor) && stroke > 0)
        return false; // has its own raster
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const double scale = m.m11() * dpr;
    const double resolution = std::clamp(std::exp2(std::ceil(std::log2(scale) - 1e-9)), 0.125, 16.0);
    const bool exact = std::abs(resolution - scale) < 1e-9;
    // Sub-pixel placement of the extent's corner, in eighths of a pixel.
    QPointF fraction;
    if (exact) {
        const QPointF device = m.map(extent.topLeft()) * dpr;
        fraction = QPointF(std::round((device.x() - std::floor(device.x())) * 8) / 8,
                           std::round((device.y() - std::floor(device.y())) * 8) / 8);
    }
    const QSize size(int(std::ceil(extent.width() * resolution + fraction.x())) + 2,
                     int(std::ceil(extent.height() * resolution + fraction.y())) + 2);
    if (size.width() * qint64(size.height()) > 4 * 1024 * 1024)
        return false;

    auto &cache = LayerTreeAccess::paintCache(layer);
    LayerPaintCache::PictureKey key;
    key.generation = LayerTreeAccess::lookGeneration(layer);
    key.resolution = resolution;
    key.fraction = fraction;
    key.extent = extent;
    key.lineWidth = stroke;
    key.fill = LayerTreeAccess::presentedColor(shape, keys::fillColor, shape.fillColor(), t).rgba64();
    key.stroke = strokeColor.rgba64();
    key.background = LayerTreeAccess::presentedColor(layer, keys::backgroundColor, layer.backgroundColor(), t).rgba64();
    key.shadowOpacity = LayerTreeAccess::presentedDouble(layer, keys::shadowOpacity, layer.shadowOpacity(), t);
    if (!(cache.pictureKey == key) || !cache.picture) {
        // Layers that look alike (the rings of every click of one colour and
        // size) share their pictures.
        QByteArray signature = shadowSignature(layer, s, t, resolution);
        put(signature, key.shadowOpacity);
        put(signature, layer.shadowOffset().x());
        put(signature, layer.shadowOffset().y());
        put(signature, fraction.x());
        put(signature, fraction.y());
        put(signature, extent.x());
        put(signature, extent.y());
        put(signature, extent.width());
        put(signature, extent.height());
        static QMutex sharedLock;
        const QMutexLocker locked(&sharedLock);
        static QHash<QByteArray, std::weak_ptr<const QImage>> shared;
        if (auto found = shared.value(signature).lock()) {
            cache.picture = std::move(found);
            cache.pictureKey = key;
            cache.candidateKey = key;
            if (!exact && drawStepped(p, cache.picture, extent, m, dpr, resolution))
                return true;
            return drawPictureAt(p, *cache.picture, extent, fraction, resolution);
        }
        if (!(cache.candidateKey == key)) {
            cache.candidateKey = key;
            cache.picture.reset();
            return false;
        }
        QImage picture(size, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.translate(QPointF(1, 1) + fraction);
            painter.scale(resolution, resolution);
            painter.translate(-extent.topLeft());
            drawShadowAndContent(painter, layer, s, t, 1.0, false);
        }
        cache.picture = std::make_shared<const QImage>(std::move(picture));
        cache.pictureKey = key;
        ++pictureRenders;
        if (shared.size() > 256) {
            for (auto it = shared.begin(); it != shared.end();)
                it = it->expired() ? shared.erase(it) : std::next(it);
        }
        shared.insert(signature, cache.picture);
    }
    if (!exact && drawStepped(p, cache.picture, extent, m, dpr, resolution))
        return true;
    return drawPictureAt(p, *cache.picture, extent, fraction, resolution);
}

struct Painting {
    QPainter &painter;
    double t;
    // When only a region is wanted (painter coordinates after the world
    // transform): what lies outside it may be drawn or not.
    const QRegion *region = nullptr;
};

void paintNode(Painting &ctx, const Layer &layer, const QTransform &toParent, double parentOpacity, QRectF clip,
               bool isRoot)
{
    const LayerState s = LayerTreeAccess::state(layer, ctx.t);
    if (s.hidden || !(s.opacity > 0))
        return;
    const double opacity = parentOpacity * s.opacity;
    if (!(opacity > 0))
        return;
    const QTransform m = isRoot ? toParent : layerToSuperlayer(s.bounds, s.position, s.anchorPoint, s.scale) * toParent;
    QPainter &p = ctx.painter;
    const bool masks = layer.masksToBounds();
    if (masks) {
        clip &= m.mapRect(s.bounds);
        if (clip.isEmpty())
            return;
        p.save();
        p.setTransform(m);
        p.setClipRect(s.bounds, Qt::IntersectClip);
    }

    const QRectF extent = layer.contentExtent(ctx.t);
    const QRectF onScreen = extent.isEmpty() ? QRectF() : m.mapRect(extent);
    if (!onScreen.isEmpty() && onScreen.intersects(clip)) {
        // With a region, layers that miss it are skipped and the others are
        // drawn whole: a clip would move where Qt starts its filtered spans,
        // and with it the rounding of some pixels. (What is drawn outside the
        // region is not wanted, and costs little: what animates is in it.)
        if (!ctx.region || ctx.region->intersects(onScreen.toAlignedRect().adjusted(-1, -1, 1, 1))) {
            p.setTransform(m);
            p.setOpacity(opacity);
            if (!drawPicture(p, layer, s, ctx.t, extent))
                drawShadowAndContent(p, layer, s, ctx.t, opacity, true);
        }
    }

    const auto &order = LayerTreeAccess::drawOrder(layer);
    for (std::size_t index : order)
        paintNode(ctx, *layer.sublayers()[index], m, opacity, clip, false);

    if (masks)
        p.restore();
}

} // namespace

namespace {

void paintTree(QPainter &painter, const Layer &root, double mediaTime, const QRegion *region)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QTransform base = painter.worldTransform();
    const QRegion mapped = region ? base.map(*region) : QRegion();
    QRectF clip;
    if (const QPaintDevice *device = painter.device())
        clip = QRectF(QPointF(0, 0), deviceSize(*device));
    if (painter.hasClipping()) {
        const QRectF clipRect = base.mapRect(painter.clipBoundingRect());
        clip = clip.isEmpty() ? clipRect : (clip & clipRect);
    }
    if (!clip.isEmpty()) {
        Painting ctx{painter, mediaTime, region ? &mapped : nullptr};
        paintNode(ctx, root, base, painter.opacity(), clip, true);
    }
    painter.restore();
}

// Text pictures are made with the fonts of the thread that asks for them
// first; make them here, before the painting moves to another thread.
void prepareText(const Layer &layer)
{
    if (layer.kind() == Layer::Kind::Text)
        static_cast<const TextLayer &>(layer).textImage();
    for (const auto &child : layer.sublayers())
        prepareText(*child);
}

// The device pixels a rectangle of logical units covers.
QRect devicePixels(const QRect &rect, double dpr, const QRect &limit)
{
    if (dpr == 1)
        return rect & limit;
    return QRectF(QPointF(rect.topLeft()) * dpr, QSizeF(rect.size()) * dpr).toAlignedRect() & limit;
}

void clearPixels(QImage &image, const QRect &rect)
{
    const qsizetype bytes = qsizetype(rect.width()) * qsizetype(sizeof(QRgb));
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        std::memset(image.scanLine(y) + qsizetype(rect.left()) * qsizetype(sizeof(QRgb)), 0, size_t(bytes));
}

void renderRegion(QImage &frame, const Layer &root, double mediaTime, const QRegion &region)
{
    const QRect pixels = frame.rect();
    const double dpr = frame.devicePixelRatio();
    for (const QRect &rect : region)
        clearPixels(frame, devicePixels(rect, dpr, pixels));
    QPainter painter(&frame);
    paintTree(painter, root, mediaTime, &region);
}

std::atomic<std::uint64_t> pooledRenders{0};

} // namespace

void paintLayerTree(QPainter &painter, const Layer &root, double mediaTime)
{
    paintTree(painter, root, mediaTime, nullptr);
}

void renderLayerTree(QImage &frame, const Layer &root, double mediaTime, const QRegion &region)
{
    if (frame.isNull() || region.isEmpty())
        return;
    Q_ASSERT(frame.format() == QImage::Format_ARGB32_Premultiplied);
    frame.bits(); // detach here, not on the other thread
    prepareText(root);
    if (drawOnPoolThread([&] { renderRegion(frame, root, mediaTime, region); }))
        ++pooledRenders;
}

QImage renderLayerTree(const Layer &root, const QSize &size, double mediaTime, double devicePixelRatio)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    painter.scale(devicePixelRatio, devicePixelRatio);
    paintLayerTree(painter, root, mediaTime);
    painter.end();
    return image;
}

std::uint64_t LayerPainter::shadowRenderCount()
{
    return shadowRenders.load();
}
std::uint64_t LayerPainter::pictureRenderCount()
{
    return pictureRenders.load();
}
std::uint64_t LayerPainter::pooledRenderCount()
{
    return pooledRenders.load();
}
std::uint64_t LayerPainter::stepPictureRenderCount()
{
    return stepRenders.load();
}

qsizetype LayerPainter::stepPictureBytes()
{
    StepCache &cache = stepCache();
    const QMutexLocker locked(&cache.lock);
    return cache.bytes;
}

void LayerPainter::setStepPicturesEnabled(bool enabled)
{
    stepsEnabled.store(enabled);
}

} // namespace veltrim
