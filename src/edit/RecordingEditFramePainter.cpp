/*
 * Draws timed overlay images and black mask boxes into decoded YUV420P frames. The constructor
 * turns each piece's edited-time range into ticks, finds the whole pixels it covers and records
 * every time at which the drawing changes. draw() gathers the pieces active at t, joins their
 * pixel areas into aligned parts, converts each part to BGRA with swscale contexts cached by size,
 * paints overlays and then masks with QPainter, and converts the part back into the frame in
 * place. Each graphic's faded, fitted layer is cached within a byte budget and freed once its last
 * range has passed. Conversion coefficients and range come from RecordingVideoColors.
 */
#include "edit/RecordingEditFramePainter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace veltrim {

namespace {

// Conversions of the drawn parts: bilinear chroma, full chroma resolution
// on the RGB side so that edges stay where they are. (Exact rounding costs
// more than the whole round trip and changes no value by more than one.)
constexpr int scaleFlags = SWS_BILINEAR | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

// Column alignment of the converted part: keeps the plane pointers that
// swscale reads and writes aligned for its vector code.
constexpr int columnAlignment = 32;

bool isFinite(const RecordingRect &r)
{
    // Pieces with NaN or infinite geometry are skipped by the callers.
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// Edited seconds as ticks, as the composition converts times.
qint64 ticks(double seconds)
{
    return recordingMediaTime(seconds);
}

} // namespace

RecordingVideoColors RecordingVideoColors::of(const AVCodecParameters *stream, AVPixelFormat decoded)
{
    RecordingVideoColors colors;
    // Either dimension is enough: 1280x720 guesses BT709, while 640x480 guesses SMPTE170M.
    const bool hd = stream->height >= 720 || stream->width >= 1280;
    colors.matrix = stream->color_space;
    if (colors.matrix == AVCOL_SPC_UNSPECIFIED || colors.matrix == AVCOL_SPC_RESERVED || colors.matrix == AVCOL_SPC_RGB)
        colors.matrix = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    const bool jpegFormat = decoded == AV_PIX_FMT_YUVJ420P || decoded == AV_PIX_FMT_YUVJ422P ||
                            decoded == AV_PIX_FMT_YUVJ444P || decoded == AV_PIX_FMT_YUVJ440P;
    // Full-range decoded formats force full range even when the stream states otherwise.
    colors.range = stream->color_range == AVCOL_RANGE_JPEG || jpegFormat ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    // Missing primaries and transfer are guessed from the resolved matrix, not from the size.
    const bool standardDefinition = colors.matrix == AVCOL_SPC_SMPTE170M || colors.matrix == AVCOL_SPC_BT470BG;
    colors.primaries = stream->color_primaries;
    if (colors.primaries == AVCOL_PRI_UNSPECIFIED || colors.primaries == AVCOL_PRI_RESERVED ||
        colors.primaries == AVCOL_PRI_RESERVED0)
        colors.primaries = standardDefinition ? AVCOL_PRI_SMPTE170M : AVCOL_PRI_BT709;
    colors.transfer = stream->color_trc;
    if (colors.transfer == AVCOL_TRC_UNSPECIFIED || colors.transfer == AVCOL_TRC_RESERVED ||
        colors.transfer == AVCOL_TRC_RESERVED0)
        colors.transfer = standardDefinition ? AVCOL_TRC_SMPTE170M : AVCOL_TRC_BT709;
    return colors;
}

RecordingEditFramePainter::RecordingEditFramePainter(QList<RecordingEditExporter::ExportGraphic> overlays,
                                                     QList<RecordingEditExporter::ExportMask> masks, QSize frameSize,
                                                     RecordingVideoColors colors)
    : m_size(frameSize)
    , m_colors(colors)
{
    const RecordingRect frame{0, 0, double(frameSize.width()), double(frameSize.height())};
    const QRect inside(QPoint(0, 0), frameSize);
    for (const RecordingEditExporter::ExportGraphic &piece : overlays) {
        const RecordingGraphic &graphic = piece.graphic;
        // Pieces with no image, a null image, an opacity that is not above 0 (NaN included) or
        // non-finite geometry are dropped.
        if (!graphic.image || graphic.image->isNull() || !(graphic.opacity > 0) || !isFinite(graphic.rect))
            continue;
        Overlay overlay{ticks(piece.range.start), ticks(piece.range.end), 0, {}, {}};
        if (overlay.end <= overlay.start)
            continue;
        // The pieces of one overlay follow each other and share one
        // graphic, so one picture.
        if (m_graphics.empty() || !(m_graphics.back().graphic == graphic))
            m_graphics.push_back({graphic, {}, 0});
        overlay.source = int(m_graphics.size()) - 1;
        overlay.fit = graphic.frame(frame).toQtRect(frame.height);
        const QRectF &f = overlay.fit;
        // Rounded outward with an inclusive right edge: a fit from 10.3 to 20.6 covers columns 10
        // to 20, then the area is clipped to the frame.
        overlay.footprint = QRect(QPoint(int(std::floor(f.left())), int(std::floor(f.top()))),
                                  QPoint(int(std::ceil(f.right())) - 1, int(std::ceil(f.bottom())) - 1))
                                .intersected(inside);
        if (overlay.footprint.isEmpty())
            continue;
        m_overlays.push_back(overlay);
        Graphic &owner = m_graphics.back();
        // lastEnd, the latest end among the graphic's kept pieces, decides when its layer can be
        // freed.
        owner.lastEnd = std::max(owner.lastEnd, overlay.end);
    }
    for (const RecordingEditExporter::ExportMask &piece : masks) {
        Mask mask{ticks(piece.range.start), ticks(piece.range.end), piece.rect, maskPixels(piece.rect, frameSize)};
        if (mask.end <= mask.start || mask.pixels.isEmpty())
            continue;
        m_masks.push_back(mask);
    }
    // Sorted, distinct start and end ticks of all kept pieces.
    for (const Overlay &overlay : m_overlays)
        m_changes << overlay.start << overlay.end;
    for (const Mask &mask : m_masks)
        m_changes << mask.start << mask.end;
    std::sort(m_changes.begin(), m_changes.end());
    m_changes.erase(std::unique(m_changes.begin(), m_changes.end()), m_changes.end());
}

RecordingEditFramePainter::~RecordingEditFramePainter() = default;

QRect RecordingEditFramePainter::maskPixels(const RecordingRect &rect, QSize size)
{
    if (!isFinite(rect))
        return {};
    const double width = size.width();
    const double height = size.height();
    // The box in the frame, lower-left origin, rounded outward to whole
    // pixels and cut to the frame.
    const double left = std::max(0.0, std::floor(width * rect.minX()));
    const double right = std::min(width, std::ceil(width * rect.maxX()));
    const double bottom = std::max(0.0, std::floor(height * rect.minY()));
    const double top = std::min(height, std::ceil(height * rect.maxY()));
    if (!(right > left) || !(top > bottom))
        return {};
    // y-down: the top edge lies height - top rows from the frame's top.
    return QRect(int(left), int(height - top), int(right - left), int(top - bottom));
}

void RecordingEditFramePainter::paintMasks(QPainter &painter, const QList<RecordingRect> &masks, QSize size,
                                           const QRectF &target)
{
    if (size.isEmpty() || target.isEmpty())
        return;
    // Boxes are rounded to frame pixels first and only then scaled to the target; drawing a
    // 1920-wide frame into 960 gives sx 0.5.
    const double sx = target.width() / size.width();
    const double sy = target.height() / size.height();
    painter.save();
    // Without antialiasing, box edges are filled rather than blended.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const RecordingRect &mask : masks) {
        const QRect pixels = maskPixels(mask, size);
        if (!pixels.isEmpty())
            painter.fillRect(QRectF(target.x() + pixels.x() * sx, target.y() + pixels.y() * sy, pixels.width() * sx,
                                    pixels.height() * sy),
                             Qt::black);
    }
    painter.restore();
}

bool RecordingEditFramePainter::drawsAt(qint64 t) const
{
    // Ranges are half-open: a piece is not shown at its end tick.
    const auto shows = [t](const auto &piece) { return piece.start <= t && t < piece.end; };
    return std::any_of(m_overlays.begin(), m_overlays.end(), shows) ||
           std::any_of(m_masks.begin(), m_masks.end(), shows);
}

RecordingEditFramePainter::Converters &RecordingEditFramePainter::converters(QSize size)
{
    // Width in the high 32 bits and height in the low ones, so each size has its own key.
    const quint64 key = (quint64(quint32(size.width())) << 32) | quint32(size.height());
    if (auto found = m_converters.constFind(key); found != m_converters.constEnd())
        return **found;
    // At most 16 sizes are kept; when full, the whole cache is dropped rather than one entry.
    if (m_converters.size() >= 16)
        m_converters.clear();
    auto made = std::make_shared<Converters>();
    made->toRgb.reset(sws_getContext(size.width(), size.height(), AV_PIX_FMT_YUV420P, size.width(), size.height(),
                                     AV_PIX_FMT_BGRA, scaleFlags, nullptr, nullptr, nullptr));
    made->toYuv.reset(sws_getContext(size.width(), size.height(), AV_PIX_FMT_BGRA, size.width(), size.height(),
                                     AV_PIX_FMT_YUV420P, scaleFlags, nullptr, nullptr, nullptr));
    // A null context is reported as bad_alloc, which the export worker turns into ENOMEM.
    if (!made->toRgb || !made->toYuv)
        throw std::bad_alloc();
    const int *coefficients = sws_getCoefficients(m_colors.matrix);
    const int yuvFull = m_colors.range == AVCOL_RANGE_JPEG ? 1 : 0;
    // YUV in the stream's range to full-range RGB, and back again in the next call; brightness 0
    // and contrast and saturation of 1 in 16.16 fixed point.
    sws_setColorspaceDetails(made->toRgb.get(), coefficients, yuvFull, coefficients, 1, 0, 1 << 16, 1 << 16);
    sws_setColorspaceDetails(made->toYuv.get(), coefficients, 1, coefficients, yuvFull, 0, 1 << 16, 1 << 16);
    m_converters.insert(key, made);
    return *made;
}

// The overlay's picture fitted into its box and faded by its opacity, over
// the whole pixels it touches; made on first use and kept within the budget.
const QImage *RecordingEditFramePainter::layer(Graphic &graphic, const Overlay &overlay)
{
    // A made layer is reused on later frames until draw frees it.
    if (!graphic.layer.isNull())
        return &graphic.layer;
    const qint64 bytes = qint64(overlay.footprint.width()) * overlay.footprint.height() * 4;
    // E.g. a 400x300 footprint needs 480000 bytes; over budget, nullptr is returned and the caller
    // draws the image directly on every frame.
    if (m_layerBytes + bytes > layerBudgetBytes)
        return nullptr;
    QImage layer(overlay.footprint.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(std::min(1.0, graphic.graphic.opacity));
    // Shifted so the footprint's top-left corner is the layer's origin.
    painter.drawImage(overlay.fit.translated(-overlay.footprint.topLeft()), *graphic.graphic.image);
    painter.end();
    graphic.layer = std::move(layer);
    m_layerBytes += bytes;
    return &graphic.layer;
}

void RecordingEditFramePainter::draw(AVFrame *frame, qint64 t)
{
    // Only YUV420P frames of the size given at construction are accepted.
    if (frame->format != AV_PIX_FMT_YUV420P || frame->width != m_size.width() || frame->height != m_size.height())
        throw std::logic_error("frame painter: unexpected frame format");

    std::vector<const Overlay *> overlays;
    QList<RecordingRect> masks;
    std::vector<QRect> parts;
    // The converted parts: whole chroma samples and aligned columns around
    // each drawing, joined where they overlap, so that each part holds
    // whatever is drawn across it.
    const auto add = [&](const QRect &drawn) {
        // With alignment 32, columns 40 to 100 widen to 32 to 127, and rows 5 to 10 widen to 4 to
        // 11; the even top row and the even left column keep the chroma offsets exact.
        const int left = drawn.left() / columnAlignment * columnAlignment;
        const int right =
            std::min(m_size.width(), (drawn.right() + columnAlignment) / columnAlignment * columnAlignment);
        const int top = drawn.top() & ~1;
        const int bottom = std::min(m_size.height(), (drawn.bottom() + 2) & ~1);
        QRect part(QPoint(left, top), QPoint(right - 1, bottom - 1));
        // After each merge the scan restarts, since the grown part may now overlap parts already
        // passed.
        for (auto other = parts.begin(); other != parts.end();) {
            if (other->intersects(part)) {
                part |= *other;
                parts.erase(other);
                other = parts.begin();
            } else {
                ++other;
            }
        }
        parts.push_back(part);
    };
    for (const Overlay &overlay : m_overlays) {
        if (overlay.start <= t && t < overlay.end) {
            overlays.push_back(&overlay);
            add(overlay.footprint);
        }
    }
    for (const Mask &mask : m_masks) {
        if (mask.start <= t && t < mask.end) {
            masks.append(mask.rect);
            add(mask.pixels);
        }
    }
    // Layers of overlays that will not show again are let go.
    for (Graphic &graphic : m_graphics) {
        // Graphics whose last range ended at or before t give their bytes back to the budget.
        if (!graphic.layer.isNull() && graphic.lastEnd <= t) {
            m_layerBytes -= qint64(graphic.layer.sizeInBytes());
            graphic.layer = QImage();
        }
    }

    for (const QRect &part : parts) {
        Converters &convert = converters(part.size());
        // The RGB buffer is reused while the part size stays the same.
        if (m_rgb.size() != part.size())
            m_rgb = QImage(part.size(), QImage::Format_RGB32);
        const int left = part.left(), top = part.top();
        // Plane pointers start at the part; the chroma planes use half coordinates, which are
        // exact because top is even and left is a multiple of 32.
        uint8_t *const yuv[3] = {frame->data[0] + top * frame->linesize[0] + left,
                                 frame->data[1] + top / 2 * frame->linesize[1] + left / 2,
                                 frame->data[2] + top / 2 * frame->linesize[2] + left / 2};
        uint8_t *rgb[1] = {m_rgb.bits()};
        const int rgbStride[1] = {int(m_rgb.bytesPerLine())};
        sws_scale(convert.toRgb.get(), yuv, frame->linesize, 0, part.height(), rgb, rgbStride);

        QPainter painter(&m_rgb);
        // Painting happens in frame coordinates, shifted onto the part.
        painter.translate(-left, -top);
        for (const Overlay *overlay : overlays) {
            if (!part.intersects(overlay->footprint))
                continue;
            Graphic &graphic = m_graphics[std::size_t(overlay->source)];
            if (const QImage *made = layer(graphic, *overlay)) {
                painter.drawImage(overlay->footprint.topLeft(), *made);
            } else {
                painter.save();
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.setOpacity(std::min(1.0, graphic.graphic.opacity));
                painter.setClipRect(overlay->footprint);
                painter.drawImage(overlay->fit, *graphic.graphic.image);
                painter.restore();
            }
        }
        // Masks are painted after the overlays so that they cover them; with the frame rect as
        // target the scale is 1.
        paintMasks(painter, masks, m_size, QRectF(QPointF(0, 0), m_size));
        painter.end();

        const uint8_t *from[1] = {m_rgb.constBits()};
        // Writes the part back into the frame's own planes, leaving pixels outside every part
        // untouched.
        sws_scale(convert.toYuv.get(), from, rgbStride, 0, part.height(), yuv, frame->linesize);
    }
}

} // namespace veltrim
