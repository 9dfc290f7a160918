#include "platform/layers/LayerPainter.h"

#include "platform/layers/LayerInternal.h"
#include "platform/layers/LayerTree.h"

#include <QPaintDevice>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace veltrim {

namespace {

std::atomic<std::uint64_t> shadowRenders{0};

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

// Draws what a layer itself shows (background, shape or text), without its
// shadow, in the painter's current state.
void drawOwnContent(QPainter &p, const Layer &layer, const LayerState &s, double t)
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
        if (isVisibleColor(stroke) && width > 0)
            p.strokePath(path, strokePen(shape, stroke, width));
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

// The layer's blurred shadow picture for the resolution, made when its look
// changed since the last one and reused otherwise.
const Layer::ShadowCache *shadowPicture(const Layer &layer, const LayerState &s, double t, double resolution)
{
    auto &cache = LayerTreeAccess::shadowCache(layer);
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
    if (cache.generation == generation && cache.resolution == resolution && cache.lineWidth == lineWidth &&
        cache.fill == fill && cache.stroke == stroke && cache.background == background)
        return cache.image.isNull() ? nullptr : &cache;

    cache.generation = generation;
    cache.resolution = resolution;
    cache.lineWidth = lineWidth;
    cache.fill = fill;
    cache.stroke = stroke;
    cache.background = background;
    cache.image = QImage();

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
        drawOwnContent(p, layer, s, t);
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
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float k = std::clamp(alpha[std::size_t(y) * std::size_t(width) + std::size_t(x)] * a, 0.0f, 1.0f);
            line[x] = qRgba(int(std::lround(r * k * 255)), int(std::lround(g * k * 255)), int(std::lround(b * k * 255)),
                            int(std::lround(k * 255)));
        }
    }
    cache.image = std::move(image);
    cache.origin = extent.topLeft() - QPointF(pad, pad) / resolution;
    ++shadowRenders;
    return &cache;
}

struct Painting {
    QPainter &painter;
    double t;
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
    if (!extent.isEmpty() && m.mapRect(extent).intersects(clip)) {
        p.setTransform(m);
        const double shadowOpacity =
            LayerTreeAccess::presentedDouble(layer, keys::shadowOpacity, layer.shadowOpacity(), ctx.t);
        if (shadowOpacity > 0 && isVisibleColor(layer.shadowColor())) {
            const double scale = std::sqrt(std::abs(m.determinant()));
            const double resolution = resolutionBucket(scale);
            if (const auto *shadow = shadowPicture(layer, s, ctx.t, resolution)) {
                p.setOpacity(opacity * std::min(1.0, shadowOpacity));
                p.drawImage(QRectF(shadow->origin + layer.shadowOffset(), QSizeF(shadow->image.size()) / resolution),
                            shadow->image);
            }
        }
        p.setOpacity(opacity);
        drawOwnContent(p, layer, s, ctx.t);
    }

    const auto &order = LayerTreeAccess::drawOrder(layer);
    for (std::size_t index : order)
        paintNode(ctx, *layer.sublayers()[index], m, opacity, clip, false);

    if (masks)
        p.restore();
}

} // namespace

void paintLayerTree(QPainter &painter, const Layer &root, double mediaTime)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QTransform base = painter.worldTransform();
    QRectF clip;
    if (const QPaintDevice *device = painter.device())
        clip = QRectF(0, 0, device->width(), device->height());
    if (painter.hasClipping()) {
        const QRectF clipRect = base.mapRect(painter.clipBoundingRect());
        clip = clip.isEmpty() ? clipRect : (clip & clipRect);
    }
    if (!clip.isEmpty()) {
        Painting ctx{painter, mediaTime};
        paintNode(ctx, root, base, painter.opacity(), clip, true);
    }
    painter.restore();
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

std::uint64_t LayerPainter::shadowRenderCount() { return shadowRenders.load(); }

} // namespace veltrim
