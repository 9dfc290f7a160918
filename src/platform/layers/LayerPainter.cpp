// Painting a layer tree: the walk from the root down, which decides what is
// drawn where and skips what cannot be seen; what one layer draws comes from
// LayerContent.cpp, LayerShadows.cpp, LayerPictures.cpp and
// PolylineRaster.cpp (see LayerPainting.h).
#include "platform/layers/LayerPainter.h"

#include "platform/layers/LayerPainting.h"
#include "platform/layers/LayerTree.h"
#include "platform/layers/PoolDrawing.h"

#include <QPaintDevice>

#include <atomic>
#include <cstring>
#include <memory>

namespace veltrim {

using namespace painting;

LayerPaintCache &LayerTreeAccess::paintCache(const Layer &layer)
{
    if (!layer.m_paintCache)
        layer.m_paintCache = std::make_shared<LayerPaintCache>();
    return *layer.m_paintCache;
}

namespace {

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
    return shadowRenders();
}
std::uint64_t LayerPainter::pictureRenderCount()
{
    return pictureRenders();
}
std::uint64_t LayerPainter::pooledRenderCount()
{
    return pooledRenders.load();
}
std::uint64_t LayerPainter::stepPictureRenderCount()
{
    return stepPictureRenders();
}

qsizetype LayerPainter::stepPictureBytes()
{
    return painting::stepPictureBytes();
}

void LayerPainter::setStepPicturesEnabled(bool enabled)
{
    painting::setStepPicturesEnabled(enabled);
}

} // namespace veltrim
