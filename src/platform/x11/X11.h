#pragma once

#include <QByteArray>
#include <QtGlobal>

struct _XDisplay;
struct xcb_connection_t;

namespace veltrim::x11 {

// Small helpers around the X display the program runs on.
//
//   if (!x11::available()) ...;               // not running on X11 (offscreen tests)

// True when Qt runs on the xcb platform and its connection is usable.
bool available();

// Qt's own xcb connection and root window (null / 0 when not on X11).
xcb_connection_t *qtConnection();
quint32 rootWindow();
int screenNumber();

// The display name Qt connected to (for a second Xlib connection).
QByteArray displayName();

} // namespace veltrim::x11
