#pragma once

#include <QString>

namespace veltrim::Paths {

// The program's folders in the XDG locations, each named "Veltrim" and made
// on first use: $XDG_CONFIG_HOME/Veltrim, $XDG_DATA_HOME/Veltrim,
// $XDG_CACHE_HOME/Veltrim and $XDG_RUNTIME_DIR/Veltrim (falling back to the
// XDG defaults below $HOME, and to the temporary folder for the runtime one).
QString configDir();
QString dataDir();
QString cacheDir();
QString runtimeDir();

} // namespace veltrim::Paths
