#pragma once

#include <QString>

#include <optional>

namespace veltrim {

class UserDefaults;

// The user's save folder for recordings. There is no default folder.
class RecordingDirectoryAccess
{
public:
    RecordingDirectoryAccess(UserDefaults &defaults, bool sandboxed = false);

    // The chosen folder when one is stored ("recordingDirectory") and is an
    // existing folder, else none.
    std::optional<QString> directory() const;
    // Ends the access to the folder; nothing to release for a plain path.
    void close();

private:
    UserDefaults &m_defaults;
    bool m_sandboxed;
};

} // namespace veltrim
