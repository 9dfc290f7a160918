#pragma once

#include <QString>

namespace veltrim::Paths {

// The program's folders in the XDG locations, each named "Veltrim" and made
// on first use: $XDG_CONFIG_HOME/Veltrim, $XDG_DATA_HOME/Veltrim and
// $XDG_CACHE_HOME/Veltrim (falling back to the XDG defaults below $HOME).
QString configDir();
QString dataDir();
QString cacheDir();

// The folder of the program's sockets and locks: $XDG_RUNTIME_DIR/Veltrim,
// or, without XDG_RUNTIME_DIR, "Veltrim-<uid>" in the temporary folder.
// Another user may share that folder's parent, so a folder is used only
// when, opened without following a link, it is a folder of this user with
// no access for anyone else (mode 0700); one made by someone else, or left
// open to others, is passed over for "Veltrim-<uid>-1" … "-9" beside it,
// and when all of them are taken, for a new folder of a random name, which
// this process keeps for its whole run.
QString runtimeDir();

} // namespace veltrim::Paths
