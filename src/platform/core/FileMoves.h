#pragma once

// Putting finished files where the user finds them without ever replacing
// something that is there: a move that fails instead of replacing, across
// file systems too, and a copy synced to disk.
//
//   if (const std::optional<FileFailure> failed = FileMoves::moveWithoutReplacing(joined, name))
//       report(failed->error, failed->path);     // errno and the path it was about
//
// Failures carry the errno and the path the system refused, so that each
// caller words the message for the file the user knows.

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrim {

struct FileFailure {
    int error = 0; // errno
    QString path;  // where it happened
};

namespace FileMoves {

// rename() that fails with EEXIST instead of replacing an item at `to`
// (renameat2 with RENAME_NOREPLACE; where the file system lacks it, a hard
// link, which cannot replace anything either, and the removal of `from`).
// Sets errno and answers false on failure.
bool renameWithoutReplacing(const QByteArray &from, const QByteArray &to);

// Copies the file `from` into the new file `to` (made exclusively) and syncs
// it to disk; on failure what was made of `to` is removed.
std::optional<FileFailure> copySynced(const QString &from, const QString &to);

// Moves the file `from` to `to`, where nothing may be (EEXIST otherwise).
// Across file systems the file is first copied and synced next to `to` under
// a hidden name ".<name>.XXXXXX", then renamed into place, and `from` is
// removed once the copy is there. Nothing is left at `to` on failure.
std::optional<FileFailure> moveWithoutReplacing(const QString &from, const QString &to);

// Syncs a folder's entries to disk (after a rename into it).
void syncFolder(const QString &folder);

// Syncs the file `path` to disk, then its folder's entries (so that after a
// rename into the folder the file is on disk under its new name).
std::optional<FileFailure> syncToDisk(const QString &path);

} // namespace FileMoves
} // namespace veltrim
