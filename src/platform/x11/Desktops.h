#pragma once

#include <QtGlobal>

#include <optional>

namespace veltrim::x11 {

// The window manager's workspaces (EWMH desktops), as far as a window of the
// program needs them.
//
//   window->show();
//   x11::moveToCurrentDesktop(quint32(window->winId()));  // then activate it
//
// A window brought forward on request must appear where the user is
// looking; a window manager asked to activate a window on another
// workspace may switch there instead, or not show it at all.

// The workspace shown now; empty without a window manager that keeps
// workspaces (or off X11).
std::optional<quint32> currentDesktop();

// The workspace a managed window is on (0xFFFFFFFF: all of them); empty for
// a window the window manager has not placed.
std::optional<quint32> windowDesktop(quint32 window);

// Asks the window manager to move the window to the workspace shown now.
// Nothing happens without such a window manager, off X11, for a window it
// has not placed, or for one shown on every workspace.
void moveToCurrentDesktop(quint32 window);

} // namespace veltrim::x11
