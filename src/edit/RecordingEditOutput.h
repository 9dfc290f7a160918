#pragma once

// Guards the place where an edited copy is published. Made before the export
// starts, it refuses a destination that is one of the protected files (the
// source recording, the open project file) by path or by identity, and
// records what the destination was. After the render, publish() puts the
// copy there only if the destination is still exactly as recorded: through a
// staging folder inside the destination's own folder, a copy synced to disk,
// and one rename (which never replaces a file that appeared meanwhile when
// nothing was there before).

#include "edit/RecordingEdit.h"

#include <QList>
#include <QString>

#include <ctime>
#include <optional>

namespace veltrim {

class RecordingEditOutput
{
public:
    // The identity of one regular file, as lstat reports it.
    struct FileVersion {
        std::optional<quint64> volume;
        std::optional<quint64> inode;
        std::optional<qint64> size;
        std::optional<timespec> modified; // to the nanosecond

        friend bool operator==(const FileVersion &a, const FileVersion &b);
        // Both on the same volume under the same file number.
        bool isSameFile(const std::optional<FileVersion> &as) const;
    };

    // Name of the staged copy inside the staging folder.
    static QString stagedName() { return QStringLiteral("Edited recording.mp4"); }
    // Prefix of the staging folder made next to the destination.
    static QString stagingPrefix() { return QStringLiteral(".Veltrim-Staging-"); }

    // Throws EditError "Choose a new filename for the edited copy." when the
    // destination is a protected file or is something other than a regular
    // file, and the system's error when it cannot be examined.
    RecordingEditOutput(const QString &destination, const QList<QString> &protecting);

    // Publishes a copy of `rendered` at the destination; `rendered` stays.
    // Throws EditError "The destination changed during export. Choose a
    // filename again.", "Choose a new filename for the edited copy." or the
    // system's error; the destination is then untouched. No staging folder
    // is left behind on any path.
    void publish(const QString &rendered) const;

    const QString &destination() const { return m_destination; }
    const std::optional<FileVersion> &original() const { return m_original; }

    // For tests: called inside publish() after the destination was found
    // unchanged, right before the staged copy is renamed into place.
    static void setBeforeRenameHookForTesting(void (*hook)(const QString &destination));

private:
    // The version of the item at the path `of` (a symbolic link itself is
    // examined, not followed), or nothing when nothing is there; `mode`
    // receives its permission bits.
    static std::optional<FileVersion> version(const QString &of, unsigned *mode = nullptr);

    QString m_destination;
    std::optional<FileVersion> m_original;
};

// Moves the file `from` to `to`, where nothing may be: a file that is there
// is never replaced (the system's EEXIST error). Across file systems the file
// is first copied, synced, next to `to` under a hidden temporary name and
// then renamed into place; `from` is removed once the copy is there. Throws
// the system's error; nothing is left at `to` then.
void moveFileWithoutReplacing(const QString &from, const QString &to);

// The path with "." and ".." removed and symbolic links resolved as far as
// the path exists (the rest appended as written).
QString resolvedPath(const QString &path);

} // namespace veltrim
