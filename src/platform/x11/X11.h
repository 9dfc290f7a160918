#pragma once

#include <QList>
#include <QtGlobal>

struct _XDisplay;
struct xcb_connection_t;

namespace veltrim::x11 {

// Small helpers around the X display the program runs on.
//
//   if (!x11::available()) ...;               // not running on X11 (offscreen tests)
//   QList<quint32> mine = x11::ownWindowNumbers();
//
// Window numbers are X window ids as unsigned 32-bit numbers.

// True when Qt runs on the xcb platform and its connection is usable.
bool available();

// Qt's own xcb connection and root window (null / 0 when not on X11).
xcb_connection_t *qtConnection();
quint32 rootWindow();
int screenNumber();

// The display name Qt connected to (for a second Xlib connection).
QByteArray displayName();

// X ids of every created top-level window of this process, in the order of
// QGuiApplication::topLevelWindows() (not the stacking order).
QList<quint32> ownWindowNumbers();

// True when the id is one of this process's top-level windows.
bool isOwnWindow(quint32 windowNumber);

} // namespace veltrim::x11
