#pragma once

#include <QString>

namespace veltrim {

// The name of the application whose window is active on the desktop (the
// class of the window the window manager names in _NET_ACTIVE_WINDOW), or an
// empty text when there is none or it cannot be told.
QString frontmostApplicationName();

} // namespace veltrim
