/*
 * Builds blurred drop-shadow images for layers and shares them between layers that look alike.
 * shadowPicture first checks the layer's own paint cache against the look generation, resolution,
 * bounds and presented colours and line width. On a miss it builds a byte key with shadowSignature
 * and looks it up, under a mutex, in a process-wide table of weak pointers. Only when no live
 * picture matches does makeShadow draw the layer's content offscreen, blur its alpha with
 * blurAlpha and tint it with the shadow colour. shadowRenders reports how many pictures makeShadow
 * has finished.
 */
#include "platform/layers/LayerPainting.h"

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace veltrim::painting {

namespace {

// Raised once for each picture makeShadow returns. It is atomic because trees may be drawn on
// other threads, and shadowRenders reads it.
std::atomic<std::uint64_t> shadowCount{0};

// A separable Gaussian blur of an alpha plane; what spreads past the edges
// is lost, so the caller leaves room around the shape.
void blurAlpha(std::vector<float> &alpha, int width, int height, double sigma)
{
    // A sigma below 0.1 leaves the alpha unchanged.
    if (sigma < 0.1)
        return;
    // The kernel reaches three sigmas each way; for example, sigma 2 gives radius 6 and 13 taps.
    const int radius = int(std::ceil(3 * sigma));
    std::vector<float> kernel(std::size_t(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const float w = float(std::exp(-(i * i) / (2 * sigma * sigma)));
        kernel[std::size_t(i + radius)] = w;
        sum += w;
    }
    // Normalising to a sum of one keeps a wide flat interior at its original alpha.
    for (float &w : kernel)
        w /= sum;
    std::vector<float> temp(alpha.size(), 0.0f);
    // One 1-D pass. Rows walk each row with step 1 and base row*width; columns walk each column
    // with step width and base equal to the column index.
    auto pass = [&](const std::vector<float> &in, std::vector<float> &out, bool rows) {
        const int lines = rows ? height : width;
        const int length = rows ? width : height;
        const std::size_t step = rows ? 1 : std::size_t(width);
        for (int line = 0; line < lines; ++line) {
            const std::size_t base = rows ? std::size_t(line) * std::size_t(width) : std::size_t(line);
            for (int i = 0; i < length; ++i) {
                float v = 0;
                // Taps that fall outside the line are dropped, not clamped, so the weights sum
                // below one near an edge and the alpha fades there.
                const int from = std::max(-radius, -i), to = std::min(radius, length - 1 - i);
                for (int k = from; k <= to; ++k)
                    v += kernel[std::size_t(k + radius)] * in[base + std::size_t(i + k) * step];
                out[base + std::size_t(i) * step] = v;
            }
        }
    };
    // A horizontal pass into temp, then a vertical pass back into alpha, together make a 2-D
    // Gaussian.
    pass(alpha, temp, true);
    pass(temp, alpha, false);
}

// Shadow pictures are shared between layers that look alike (every ring of
// the same size and colour), keyed by everything that shapes the picture.
QHash<QByteArray, std::weak_ptr<const ShadowPicture>> &sharedShadows()
{
    // The table never keeps a picture alive, since the paint caches hold the strong references.
    // Expired entries stay until the sweep in shadowPicture.
    static QHash<QByteArray, std::weak_ptr<const ShadowPicture>> pictures;
    return pictures;
}

// Returns null for an empty extent, a non-positive size or more than 64 Mi pixels.
std::shared_ptr<const ShadowPicture> makeShadow(const Layer &layer, const LayerState &s, double t, double resolution)
{
    const QRectF extent = bareExtent(layer, t);
    if (extent.isEmpty())
        return nullptr;
    const double radius = layer.shadowRadius();
    // Padding in pixels on every side, so the blur has room to spread.
    const int pad = int(std::ceil(shadowReach(radius) * resolution));
    // For example, an extent 100 wide at resolution 2 with pad 10 gives 200 + 20 = 220 pixels.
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
        // Maps layer coordinates to pixels: the extent's top-left lands at (pad, pad) and each
        // unit becomes resolution pixels.
        p.translate(pad, pad);
        p.scale(resolution, resolution);
        p.translate(-extent.topLeft());
        drawOwnContent(p, layer, s, t, false);
    }
    // The painter has ended with its scope, so the image is complete; only its alpha is kept from
    // here on.
    std::vector<float> alpha(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(shape.constScanLine(y));
        for (int x = 0; x < width; ++x)
            alpha[std::size_t(y) * std::size_t(width) + std::size_t(x)] = float(qAlpha(line[x])) / 255.0f;
    }
    // Sigma is half the shadow radius, in pixels; for example, radius 8 at resolution 2 gives
    // sigma 8.
    blurAlpha(alpha, width, height, radius / 2 * resolution);

    const QColor color = layer.shadowColor().toRgb();
    const float r = float(color.redF()), g = float(color.greenF()), b = float(color.blueF());
    const float a = float(color.alphaF());
    auto picture = std::make_shared<ShadowPicture>();
    picture->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(picture->image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Blurred coverage times the shadow colour's alpha, kept in [0, 1].
            const float k = std::clamp(alpha[std::size_t(y) * std::size_t(width) + std::size_t(x)] * a, 0.0f, 1.0f);
            // Each colour channel is scaled by k as well, because the image format is
            // premultiplied.
            line[x] = qRgba(int(std::lround(r * k * 255)), int(std::lround(g * k * 255)), int(std::lround(b * k * 255)),
                            int(std::lround(k * 255)));
        }
    }
    // The image's top-left in layer coordinates. For example, an extent at (5, 5) with pad 10 at
    // resolution 2 gives (0, 0).
    picture->origin = extent.topLeft() - QPointF(pad, pad) / resolution;
    picture->resolution = resolution;
    ++shadowCount;
    return picture;
}

} // namespace

// Fields are appended in a fixed order: the common look first, then the kind's own content. So two
// layers share a key only when all of these inputs agree.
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
        // The dash count goes in before the values, so patterns of different lengths cannot line
        // up as the same sequence.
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
        // Each string ends with a zero byte, so "ab" then "c" and "a" then "bc" give different
        // keys.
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

// The returned pointer is owned by the layer's paint cache and stays valid until a later call
// replaces cache.shadow.
const ShadowPicture *shadowPicture(const Layer &layer, const LayerState &s, double t, double resolution)
{
    auto &cache = LayerTreeAccess::paintCache(layer);
    // Non-shape layers keep -1 and 0 here, so the cache comparison below works for every kind.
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
    // This fast path needs no key and no lock. It also returns a remembered null when no picture
    // could be made.
    if (cache.shadowChecked && cache.shadowGeneration == generation && cache.shadowResolution == resolution &&
        cache.shadowBounds == s.bounds && cache.lineWidth == lineWidth && cache.fill == fill &&
        cache.stroke == stroke && cache.background == background)
        return cache.shadow.get();

    // The inputs are recorded before building, so a null result is remembered too and is not
    // retried until an input changes.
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
    // The lock stays held through makeShadow, so two threads cannot build the same key twice at
    // once.
    const QMutexLocker locked(&sharedLock);
    // A missing key gives an empty weak pointer, so lock() returns null for both a missing and an
    // expired entry.
    std::shared_ptr<const ShadowPicture> picture = shared.value(key).lock();
    if (!picture) {
        picture = makeShadow(layer, s, t, resolution);
        // Past 256 entries, expired entries are swept out. Live ones stay, so the table can stay
        // above 256.
        if (shared.size() > 256) {
            for (auto it = shared.begin(); it != shared.end();)
                it = it->expired() ? shared.erase(it) : std::next(it);
        }
        // A null picture is not stored, so the next miss for this key tries again.
        if (picture)
            shared.insert(key, picture);
    }
    // The cache's strong reference is what keeps the shared picture alive.
    cache.shadow = std::move(picture);
    return cache.shadow.get();
}

std::uint64_t shadowRenders()
{
    return shadowCount.load();
}

} // namespace veltrim::painting
