/*
 * Builds the monitor list from the X server's RandR monitors when it offers RandR 1.5 or later,
 * and otherwise from Qt's screens. It also converts rectangles between points and device pixels
 * for one monitor. Each entry carries a display number hashed from its name, its rectangle in
 * root-window pixels, the device pixel ratio of Qt's screen with the same name, and a primary
 * flag. monitors() queries the server again on every call, and monitorForDisplayNumber searches
 * that fresh list.
 */
#include "platform/x11/Monitors.h"

#include "platform/x11/Coordinates.h"
#include "platform/x11/EventConnection.h"
#include "platform/x11/Screens.h"

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>

namespace veltrim {

QRect Monitor::pixelsOf(const QRectF &points) const
{
    // Each edge is rounded on its own, so two rectangles that touch in points also touch in
    // pixels, with no gap or overlap. Example at scale 1.5, x 10 and width 3: x0 = lround(15) =
    // 15, x1 = lround(19.5) = 20, so the width is 5.
    const int x0 = int(std::lround(points.left() * scale)), y0 = int(std::lround(points.top() * scale));
    const int x1 = int(std::lround((points.left() + points.width()) * scale));
    const int y1 = int(std::lround((points.top() + points.height()) * scale));
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

QRect Monitor::rootArea(const QRect &monitorPixels) const
{
    // Example: with pixels (1920,0 2560x1440), a local rect (100,50 4000x100) moves to x 2020 and
    // is clipped at the monitor's right edge, 4479, which leaves a width of 2460.
    return monitorPixels.translated(pixels.topLeft()).intersected(pixels);
}

namespace {

double scaleOf(const QString &name)
{
    // A monitor that has no Qt screen of the same name gets the scale 1.0.
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen->devicePixelRatio();
    return 1.0;
}

QList<Monitor> randrMonitors()
{
    QList<Monitor> list;
    auto *c = x11::EventConnection::shared();
    if (!c)
        return list;
    Display *dpy = c->display();
    int event = 0, error = 0, major = 0, minor = 0;
    // RandR versions 1.0 to 1.4 have no monitor list; the empty result makes monitors() fall back
    // to Qt's screens.
    if (!XRRQueryExtension(dpy, &event, &error) || !XRRQueryVersion(dpy, &major, &minor) || (major == 1 && minor < 5))
        return list;
    int count = 0;
    // The True argument limits the list to active monitors.
    XRRMonitorInfo *info = XRRGetMonitors(dpy, c->root(), True, &count);
    for (int i = 0; info && i < count; ++i) {
        char *atomName = XGetAtomName(dpy, info[i].name);
        Monitor m;
        m.name = QString::fromLatin1(atomName ? atomName : "");
        if (atomName)
            XFree(atomName);
        // Qt names its screens after these same monitors, so this matches displayNumber(QScreen
        // *).
        m.displayNumber = displayNumber(m.name);
        m.pixels = QRect(info[i].x, info[i].y, info[i].width, info[i].height);
        m.scale = scaleOf(m.name);
        m.primary = info[i].primary;
        list << m;
    }
    if (info)
        XRRFreeMonitors(info);
    c->drainLater();
    // Without a primary one, the first counts (as it does for Qt).
    if (!list.isEmpty() && std::none_of(list.begin(), list.end(), [](const Monitor &m) { return m.primary; }))
        list.first().primary = true;
    return list;
}

} // namespace

QList<Monitor> monitors()
{
    QList<Monitor> list = randrMonitors();
    if (!list.isEmpty())
        return list;
    // Qt's screens: the same monitors as Qt sees them.
    for (QScreen *screen : QGuiApplication::screens()) {
        Monitor m;
        m.name = screen->name();
        m.displayNumber = displayNumber(screen);
        m.pixels = screenMapping(screen).nativeGeometry().toRect();
        m.scale = screen->devicePixelRatio();
        m.primary = screen == QGuiApplication::primaryScreen();
        list << m;
    }
    return list;
}

std::optional<Monitor> monitorForDisplayNumber(quint32 number)
{
    for (const Monitor &m : monitors())
        if (m.displayNumber == number)
            return m;
    return std::nullopt;
}

} // namespace veltrim
