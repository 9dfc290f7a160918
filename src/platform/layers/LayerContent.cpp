/*
 * Draws what one layer shows by itself: a background fill, then either a shape's filled and
 * stroked path or a text layer's prepared image. Strokes go through the cached polyline raster
 * when drawing on screen and it accepts them; otherwise they use a QPen built from the shape's
 * cap, join, miter and dash settings. drawShadowAndContent blends the layer's blurred shadow
 * picture first, then the content.
 */
#include "platform/layers/LayerPainting.h"

#include <QPaintDevice>

#include <algorithm>
#include <cmath>

namespace veltrim::painting {

namespace {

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
    // Negative dash lengths count as zero; an empty pattern, or one summing to zero, leaves the
    // line solid.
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

double deviceScale(const QPainter &p)
{
    const QTransform m = p.worldTransform();
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // The square root of the determinant's magnitude is the uniform scale, e.g. a 2x scale
    // (determinant 4) on a device pixel ratio of 1.5 gives 3.
    return std::sqrt(std::abs(m.determinant())) * dpr;
}

// Shadows are pictured at powers of two of the scale on screen, so a
// growing shape reuses its shadow picture until the scale doubles.
double resolutionBucket(double scale)
{
    // Scales up to 1, and NaN, share the bucket 1.
    if (!(scale > 1))
        return 1;
    // Scale 3 gives ceil(1.58) = 2, so bucket 4; the epsilon keeps an exact 2 at bucket 2 instead
    // of rounding log2 up to 4. Buckets stop at 16.
    return std::min(16.0, std::exp2(std::ceil(std::log2(scale) - 1e-9)));
}

} // namespace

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
            // strokePolyline is only tried on screen for plain polylines; if it returns false, the
            // path is stroked with a pen instead.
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

void drawShadowAndContent(QPainter &p, const Layer &layer, const LayerState &s, double t, double opacity, bool onScreen)
{
    const double shadowOpacity = LayerTreeAccess::presentedDouble(layer, keys::shadowOpacity, layer.shadowOpacity(), t);
    if (shadowOpacity > 0 && isVisibleColor(layer.shadowColor())) {
        const double resolution = resolutionBucket(deviceScale(p));
        if (const auto *shadow = shadowPicture(layer, s, t, resolution)) {
            // Shadow opacity is capped at 1 and multiplied by the layer's opacity.
            p.setOpacity(opacity * std::min(1.0, shadowOpacity));
            // The picture was made at `resolution` pixels per unit, so dividing its size by it
            // returns layer units.
            p.drawImage(QRectF(shadow->origin + layer.shadowOffset(), QSizeF(shadow->image.size()) / resolution),
                        shadow->image);
        }
    }
    // The opacity is reset because the shadow branch may have lowered it.
    p.setOpacity(opacity);
    drawOwnContent(p, layer, s, t, onScreen);
}

} // namespace veltrim::painting
