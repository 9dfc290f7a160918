#include "updates/MacRelease.h"

#include "BuildConfig.h"

namespace veltrim {

std::optional<MacRelease> MacRelease::installed()
{
    const QString version = QStringLiteral(VELTRIM_VERSION);
    const QString build = QStringLiteral(VELTRIM_BUILD_NUMBER);
    if (version.isEmpty() || build.isEmpty())
        return std::nullopt;
    return MacRelease{version, build};
}

} // namespace veltrim
