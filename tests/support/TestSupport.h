#pragma once

#include <QString>

namespace veltrim::test {

// Folder of this test run's own configuration, data, cache and runtime
// folders (the XDG variables point into it), made fresh for each process.
QString scratchDir();

// Path of a file below the source tree, for fixtures.
QString sourcePath(const QString &relative);

} // namespace veltrim::test
