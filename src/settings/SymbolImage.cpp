/*
 * Renders the program's SVG symbols into square pixmaps tinted with one colour, and loads the
 * program icon. `symbolImage` first renders the SVG in its own colours. It then recomputes each
 * pixel so that dark areas take the tint and light or empty areas stay transparent. The pixmap
 * carries the device pixel ratio so it lays out at `pointSize`.
 */
#include "settings/SymbolImage.h"

#include <QFile>
#include <algorithm>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace veltrim {
namespace {
QString pathOf(const QString &name)
{
    // For example, the name "record" becomes ":/icons/record.svg" in the compiled-in resources.
    return QStringLiteral(":/icons/%1.svg").arg(name);
}
} // namespace

bool hasSymbol(const QString &name)
{
    // Checked first, so an empty name never builds a resource path.
    return !name.isEmpty() && QFile::exists(pathOf(name));
}

QPixmap symbolImage(const QString &name, double pointSize, const QColor &tint, qreal devicePixelRatio)
{
    // A zero or negative size gives a null pixmap, just as an unknown name does.
    if (!hasSymbol(name) || pointSize <= 0)
        return {};
    QSvgRenderer renderer(pathOf(name));
    if (!renderer.isValid())
        return {};
    // For example, 16 points at ratio 2 gives ceil(32) = 32 pixels per side, and 10.5 points at
    // ratio 1.5 gives ceil(15.75) = 16.
    const int side = int(std::ceil(pointSize * devicePixelRatio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
    }
    // Black is ink, white is a hole: alpha = (1 - lightness) x coverage.
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    const double tr = tint.redF(), tg = tint.greenF(), tb = tint.blueF(), ta = tint.alphaF();
    for (int y = 0; y < side; ++y) {
        const QRgb *src = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        QRgb *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int a = qAlpha(src[x]);
            // Fully transparent pixels stay transparent, which also avoids dividing by zero below.
            if (a == 0) {
                dst[x] = 0;
                continue;
            }
            // Un-premultiply the grey level, then weigh it.
            const double lightness = double(qGray(src[x])) / a;
            const double alpha = std::clamp((1.0 - lightness) * a / 255.0 * ta, 0.0, 1.0);
            dst[x] = qRgba(int(std::lround(tr * alpha * 255)), int(std::lround(tg * alpha * 255)),
                           int(std::lround(tb * alpha * 255)), int(std::lround(alpha * 255)));
        }
    }
    QPixmap pixmap = QPixmap::fromImage(out);
    // Without the ratio a 32-pixel image would lay out at 32 points instead of 16.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon programIcon()
{
    return QIcon(QStringLiteral(":/icons/veltrim.svg"));
}

} // namespace veltrim
