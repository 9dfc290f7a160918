#include "platform/layers/LayerPainting.h"

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace veltrim::painting {

namespace {

std::atomic<std::uint64_t> pictureCount{0};
std::atomic<std::uint64_t> stepCount{0};
std::atomic<bool> stepsEnabled{true};

// Draws a picture made by drawPicture for `extent` at `resolution`.
bool drawPictureAt(QPainter &p, const QImage &picture, const QRectF &extent, const QPointF &fraction, double resolution)
{
    const QPointF origin = extent.topLeft() - (QPointF(1, 1) + fraction) / resolution;
    p.drawImage(QRectF(origin, QSizeF(picture.size()) / resolution), picture);
    return true;
}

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
        ++stepCount;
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

} // namespace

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
        ++pictureCount;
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

std::uint64_t pictureRenders()
{
    return pictureCount.load();
}

std::uint64_t stepPictureRenders()
{
    return stepCount.load();
}

qsizetype stepPictureBytes()
{
    StepCache &cache = stepCache();
    const QMutexLocker locked(&cache.lock);
    return cache.bytes;
}

void setStepPicturesEnabled(bool enabled)
{
    stepsEnabled.store(enabled);
}

} // namespace veltrim::painting
