/*
 * Reads EWMH workspace numbers as single CARDINAL properties over Qt's xcb connection. It asks the
 * window manager, by a client message sent to the root, to move a window to the workspace shown
 * now.
 */
#include "platform/x11/Desktops.h"

#include "platform/x11/X11.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace veltrim::x11 {

namespace {

constexpr quint32 allDesktops = 0xFFFFFFFF;

std::optional<quint32> cardinal(xcb_connection_t *c, quint32 window, const char *name)
{
    const xcb_atom_t property = atom(name, true);
    if (property == XCB_ATOM_NONE)
        return std::nullopt; // nobody ever named it: no window manager set it
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    std::optional<quint32> value;
    // Only one 32-bit item is requested; a missing property, a wrong type or format, or a failed
    // request leaves the value empty.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<const quint32 *>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

} // namespace

std::optional<quint32> currentDesktop()
{
    xcb_connection_t *c = qtConnection();
    if (!c || !available())
        return std::nullopt;
    return cardinal(c, rootWindow(), "_NET_CURRENT_DESKTOP");
}

std::optional<quint32> windowDesktop(quint32 window)
{
    xcb_connection_t *c = qtConnection();
    if (!c || !available() || !window)
        return std::nullopt;
    return cardinal(c, window, "_NET_WM_DESKTOP");
}

void moveToCurrentDesktop(quint32 window)
{
    const std::optional<quint32> current = currentDesktop();
    const std::optional<quint32> placed = windowDesktop(window);
    // Nothing is sent unless both numbers exist and the window sits on a single other workspace.
    if (!current || !placed || *placed == allDesktops || *placed == *current)
        return;
    xcb_connection_t *c = qtConnection();
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_WM_DESKTOP", true);
    message.data.data32[0] = *current;
    message.data.data32[1] = 1; // the request comes from an application
    // EWMH has such requests go to the root with these masks so the window manager receives them;
    // the flush sends it now rather than with the next request.
    xcb_send_event(c, 0, rootWindow(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(c);
}

} // namespace veltrim::x11
