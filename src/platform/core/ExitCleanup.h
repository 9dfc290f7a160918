#pragma once

// Files the process removes however it ends in an orderly way, including the
// ways that skip the program's own tear-down: exit() (Qt leaves that way when
// the X server goes away) and quickExit() (the display-loss handler, which
// must not run anything that could touch X). A crash or a kill removes
// nothing, which is the point: what is left behind tells the next start.
//
//   const int slot = ExitCleanup::add(markerPath);   // the run's marker
//   …
//   ExitCleanup::remove(slot);                       // removed by the owner
//
// quickExit() is async-signal-safe: the paths are kept in fixed buffers
// written only by add() and remove() on the main thread.

#include <QString>

namespace veltrim::ExitCleanup {

// Registers a path to unlink at exit; -1 when every slot is taken or the
// path is too long.
int add(const QString &path);
// Forgets a slot (the owner removed the file itself).
void remove(int slot);
// Unlinks the registered paths and ends the process at once with the code.
[[noreturn]] void quickExit(int code);

} // namespace veltrim::ExitCleanup
