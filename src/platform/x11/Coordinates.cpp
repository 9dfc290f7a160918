/*
 * Converts between X's device-pixel root coordinates and Qt's logical global coordinates. Each
 * screen is reduced to a ScreenMapping. A point is converted with the mapping of the screen whose
 * area holds it, or else the nearest one. The conversion keeps the screen's top-left fixed and
 * scales the offset from it.
 */
#include "platform/x11/Coordinates.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <limits>

namespace veltrim {

QRectF ScreenMapping::nativeGeometry() const
{
    // Example: logical (1920,0 1280x720) at ratio 2 gives native (1920,0 2560x1440).
    return QRectF(logicalGeometry.topLeft(), QSizeF(logicalGeometry.size()) * devicePixelRatio);
}

ScreenMapping screenMapping(const QScreen *screen)
{
    return ScreenMapping{screen->geometry(), screen->devicePixelRatio()};
}

QList<ScreenMapping> currentScreenMappings()
{
    QList<ScreenMapping> list;
    for (QScreen *s : QGuiApplication::screens())
        list.append(screenMapping(s));
    return list;
}

namespace {

double distanceTo(const QRectF &r, QPointF p)
{
    // The largest of the three terms is the gap outside the rect along x, or 0 when p lies between
    // left and right.
    const double dx = std::max({r.left() - p.x(), 0.0, p.x() - r.right()});
    const double dy = std::max({r.top() - p.y(), 0.0, p.y() - r.bottom()});
    return std::hypot(dx, dy);
}

bool holds(const QRectF &r, QPointF p)
{
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

template <typename Area>
const ScreenMapping *pick(const QList<ScreenMapping> &screens, QPointF p, Area area)
{
    const ScreenMapping *best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const ScreenMapping &s : screens) {
        const QRectF r = area(s);
        // The first screen holding the point wins; otherwise the nearest does, with ties going to
        // the earlier screen, and an empty list gives null.
        if (holds(r, p))
            return &s;
        const double d = distanceTo(r, p);
        if (d < bestDistance) {
            bestDistance = d;
            best = &s;
        }
    }
    return best;
}

} // namespace

QPointF nativeToLogical(QPointF native, const QList<ScreenMapping> &screens)
{
    const ScreenMapping *s = pick(screens, native, [](const ScreenMapping &m) { return m.nativeGeometry(); });
    // Guards the division; with the example screen, native (3200,400) becomes (1920,0) +
    // (1280,400)/2 = (2560,200).
    if (!s || s->devicePixelRatio <= 0)
        return native;
    const QPointF origin = s->logicalGeometry.topLeft();
    return origin + (native - origin) / s->devicePixelRatio;
}

QPointF nativeToLogical(QPointF native)
{
    return nativeToLogical(native, currentScreenMappings());
}

QPointF logicalToNative(QPointF logical, const QList<ScreenMapping> &screens)
{
    const ScreenMapping *s = pick(screens, logical, [](const ScreenMapping &m) { return QRectF(m.logicalGeometry); });
    if (!s)
        return logical;
    const QPointF origin = s->logicalGeometry.topLeft();
    return origin + (logical - origin) * s->devicePixelRatio;
}

QPointF logicalToNative(QPointF logical)
{
    return logicalToNative(logical, currentScreenMappings());
}

QRect logicalToNative(const QRectF &logical, const QScreen *screen)
{
    const ScreenMapping m = screenMapping(screen);
    const QPointF origin = m.logicalGeometry.topLeft();
    const QPointF a = origin + (logical.topLeft() - origin) * m.devicePixelRatio;
    const QPointF b = origin + (logical.bottomRight() - origin) * m.devicePixelRatio;
    // QRect's bottom-right is inclusive, so the far corner is ceiled and stepped back one pixel:
    // logical x 10.25 to 20.25 at origin 0 and ratio 1.5 covers device pixels 15 through 30.
    return QRect(QPoint(int(std::floor(a.x())), int(std::floor(a.y()))),
                 QPoint(int(std::ceil(b.x())) - 1, int(std::ceil(b.y())) - 1));
}

bool panelContains(QRectF frame, QPointF p)
{
    return holds(frame, p);
}

} // namespace veltrim
