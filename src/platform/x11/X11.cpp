#include "platform/x11/X11.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace veltrim::x11 {

namespace {
QNativeInterface::QX11Application *native()
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
}
} // namespace

bool available()
{
    auto *n = native();
    return n && n->connection() && !xcb_connection_has_error(n->connection());
}

xcb_connection_t *qtConnection()
{
    auto *n = native();
    return n ? n->connection() : nullptr;
}

int screenNumber()
{
    auto *n = native();
    if (n && n->display())
        return DefaultScreen(n->display());
    return 0;
}

quint32 rootWindow()
{
    xcb_connection_t *c = qtConnection();
    if (!c)
        return 0;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem && i < screenNumber(); ++i)
        xcb_screen_next(&it);
    return it.rem ? it.data->root : 0;
}

QByteArray displayName()
{
    auto *n = native();
    if (n && n->display())
        return QByteArray(DisplayString(n->display()));
    return qgetenv("DISPLAY");
}

} // namespace veltrim::x11
