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

// The atom of a name on Qt's connection; 0 (None) off X11, or when
// `onlyIfExists` and nobody has named it yet.
quint32 atom(const char *name, bool onlyIfExists = false);

// Asks the window manager for a title bar and a border and nothing more:
// the window can be moved, but shows no button to close, minimise or
// maximise it and cannot be resized (the Motif hints, which the common
// window managers read). Qt writes its own hints whenever the window's
// flags change, so call it again before each showing. Nothing happens off
// X11 or for a window that does not exist yet.
void setTitleBarOnly(quint32 window);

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
