/*
 * Draws a click style's white icon into a transparent square image whose pixel size follows the
 * device pixel ratio. The painter works in 22-point logical units centred on (11, 11). The left
 * button gets solid outlines and the right button dashed ones.
 */
#include "settings/ClickStyleImage.h"

#include "settings/SettingsBuilders.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace veltrim {

QImage clickStyleImage(ClickEffect effect, bool right, qreal devicePixelRatio)
{
    // The pixel side is rounded up so the drawing is never cut off: at ratio 1.5 it is 33 pixels,
    // and at 1.25 it is 27.5 rounded to 28.
    const int side = int(std::ceil(22 * devicePixelRatio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painter's coordinates are points, so every size below is in points
    // at any ratio.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    if (effect == ClickEffect::none)
        return image;

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(11, 11);
    auto square = [&](double diameter) {
        return QRectF(c.x() - diameter / 2, c.y() - diameter / 2, diameter, diameter);
    };
    auto outline = [&](double width) {
        QPen pen(Qt::white, width, Qt::SolidLine, Qt::FlatCap);
        if (right) {
            // Dash lengths are in points, not in line widths.
            pen.setDashPattern({3 / width, 2 / width});
            pen.setDashOffset(0);
        }
        return pen;
    };

    switch (effect) {
    // A 19-point ring around a 9-point translucent dot.
    case ClickEffect::ripple:
        p.setPen(outline(1.8));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(square(19));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(1, 1, 1, 0.45f));
        p.drawEllipse(square(9));
        break;
    case ClickEffect::circle:
    // Both styles draw the same 17-point translucent disc and ring; only labeledCircle adds the
    // letter.
    case ClickEffect::labeledCircle: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(1, 1, 1, 0.35f));
        p.drawEllipse(square(17));
        p.setPen(outline(1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(square(17));
        if (effect == ClickEffect::labeledCircle) {
            const QString letter = right ? QStringLiteral("R") : QStringLiteral("L");
            const QFont font = systemFont(10, QFont::ExtraBold);
            const QFontMetricsF fm(font);
            // The ink box is measured from the baseline origin, and its top is negative above the
            // baseline. Subtracting left and top centres the visible glyph, not its advance box.
            const QRectF box = fm.tightBoundingRect(letter);
            p.setFont(font);
            p.setPen(Qt::white);
            // Centred on c by the letter's measured ink box.
            p.drawText(QPointF(c.x() - box.width() / 2 - box.left(), c.y() - box.height() / 2 - box.top()), letter);
        }
        break;
    }
    case ClickEffect::none:
        break;
    }
    return image;
}

} // namespace veltrim
