/*
 * Finds the class name of the window that the window manager reports as active, over Qt's own XCB
 * connection. It reads _NET_ACTIVE_WINDOW from the root window to get a window id, then reads that
 * window's WM_CLASS. It prefers the class part over the instance part. Any failed step gives an
 * empty text.
 */
#include "effects/FrontmostApplication.h"

#include "platform/x11/X11.h"

#include <QList>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace veltrim {

namespace {

// Interns without creating (only_if_exists is 1), so a name the server does not know, or a failed
// request, yields XCB_ATOM_NONE; the reply is allocated by XCB and freed here.
xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}

} // namespace

QString frontmostApplicationName()
{
    xcb_connection_t *connection = x11::qtConnection();
    if (!connection || !x11::available())
        return {};
    // Looked up only on the first call and cached for the process, so a lookup that failed then
    // keeps every later call returning empty.
    static const xcb_atom_t activeWindow = atom(connection, "_NET_ACTIVE_WINDOW");
    if (activeWindow == XCB_ATOM_NONE)
        return {};

    xcb_get_property_reply_t *active = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, x11::rootWindow(), activeWindow, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (!active)
        return {};
    xcb_window_t window = XCB_WINDOW_NONE;
    // The id is read only from a WINDOW-typed value at least one id long; an empty or differently
    // typed property leaves NONE.
    if (active->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(active) >= int(sizeof(xcb_window_t)))
        window = *static_cast<xcb_window_t *>(xcb_get_property_value(active));
    std::free(active);
    if (window == XCB_WINDOW_NONE)
        return {};

    // WM_CLASS holds the instance name and the class name, each ending in NUL.
    // The window may have gone away meanwhile: take the error here rather
    // than have it reported as a fault of the program.
    xcb_generic_error_t *error = nullptr;
    xcb_get_property_reply_t *wmClass = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), &error);
    std::free(error);
    if (!wmClass)
        return {};
    const int length = xcb_get_property_value_length(wmClass);
    const QByteArray value(static_cast<const char *>(xcb_get_property_value(wmClass)), length);
    std::free(wmClass);
    // For instance "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty last part, giving
    // "XTerm"; a value with no class part falls back to the instance name.
    const QList<QByteArray> parts = value.split('\0');
    if (parts.size() >= 2 && !parts[1].isEmpty())
        return QString::fromLocal8Bit(parts[1]);
    if (!parts.isEmpty())
        return QString::fromLocal8Bit(parts[0]);
    return {};
}

} // namespace veltrim
