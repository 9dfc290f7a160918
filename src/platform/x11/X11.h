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

// Which modifier bits mean Alt and Super on a display: any of Mod1 to Mod5
// may carry them, so they are read from its modifier mapping (every row that
// holds the key counts); Mod1 and Mod4 when no key is there. The mapping
// changes with the keyboard layout, so callers read it again on
// MappingNotify.
struct ModifierMasks {
    unsigned int alt = 0;
    unsigned int super = 0;
};
ModifierMasks readModifierMasks(_XDisplay *display);

} // namespace veltrim::x11
