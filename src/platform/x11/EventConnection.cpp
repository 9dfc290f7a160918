/*
 * Opens one Xlib connection for the process on first request. It records, once, whether the server
 * offers the XInput and XFixes extensions and in which versions.
 */
#include "platform/x11/EventConnection.h"

#include "platform/x11/QuitWatcher.h"
#include "platform/x11/X11.h"

#include <QCoreApplication>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

namespace veltrim::x11 {

EventConnection *EventConnection::shared()
{
    static EventConnection *connection = nullptr;
    static bool tried = false;
    if (tried)
        return connection;
    // Returns without setting tried, so a call made before the application object exists is tried
    // again later.
    if (!QCoreApplication::instance() || !available())
        return nullptr;
    // From here on a failed XOpenDisplay is final: later calls return null without retrying.
    tried = true;
    installDisplayLossHandler();
    const QByteArray name = displayName();
    // An empty name lets Xlib use the DISPLAY environment variable.
    Display *display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display)
        return nullptr;
    // Lives as long as the process: monitors may outlive the application
    // object, and the process exit closes the connection.
    connection = new EventConnection(display);
    return connection;
}

EventConnection::EventConnection(Display *display)
    : XConnection(display)
{
    int event = 0, error = 0;
    if (XQueryExtension(display, "XInputExtension", &m_xiOpcode, &event, &error)) {
        int major = 2, minor = 2;
        // Announces 2.2 and receives the version the server supports; on failure the recorded
        // version stays 0.0.
        if (XIQueryVersion(display, &major, &minor) == Success) {
            m_xiMajor = major;
            m_xiMinor = minor;
        }
        // XInput's events carry their data in cookies.
        setCookieExtension(m_xiOpcode);
    } else {
        m_xiOpcode = -1;
    }
    int fixesEvent = 0, fixesError = 0;
    if (XFixesQueryExtension(display, &fixesEvent, &fixesError)) {
        int major = 5, minor = 0;
        XFixesQueryVersion(display, &major, &minor);
        m_xfixesEvent = fixesEvent;
    }
}

} // namespace veltrim::x11
