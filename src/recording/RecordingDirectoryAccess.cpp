#include "recording/RecordingDirectoryAccess.h"

#include "common/SettingsKeys.h"
#include "platform/core/UserDefaults.h"

#include <QFileInfo>

namespace veltrim {

RecordingDirectoryAccess::RecordingDirectoryAccess(UserDefaults &defaults, bool sandboxed)
    : m_defaults(defaults)
    , m_sandboxed(sandboxed)
{}

std::optional<QString> RecordingDirectoryAccess::directory() const
{
    const std::optional<QString> path = m_defaults.string(SettingsKeys::recordingDirectory.key());
    if (!path || path->isEmpty())
        return std::nullopt;
    const QFileInfo info(*path);
    if (!info.isDir())
        return std::nullopt;
    return info.absoluteFilePath();
}

void RecordingDirectoryAccess::close()
{}

} // namespace veltrim
