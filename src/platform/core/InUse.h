#pragma once

// Which files and folders in the user's folders a running copy of the program
// is using, so that a start can tell what a copy left behind when it crashed,
// was killed or lost its display from what another running copy (on another
// display, or on another machine sharing the home folder) is working on. One
// rule for everything the program leaves in shared places: an item belongs
// to a running copy exactly while that copy holds its mark.
//
//   {
//       InUse::Making making(folder);            // while making and marking
//       ::mkdir(path, 0700);
//       mark = InUse::Mark::take(path);          // held while the item is used
//   }
//   ...
//   InUse::removeUnused(folder, {"Veltrim-Render-"});     // at start: leftovers go
//   for (InUse::Claimed &item : InUse::claimUnused(folder, {"Recording-"}))
//       recover(item.path);                      // marked by us meanwhile
//
// Why a lock: the mark is a write lock on a whole regular file (an open file
// description lock, fcntl F_OFD_SETLK), which the system drops when the
// process ends however it ends (a crash, kill -9, a lost display), so
// nothing is ever left marked; NFS carries such locks to the server, so a
// copy on another machine sees them too (flock() on a folder it does not).
// A file is marked by a lock on itself, a folder by a lock on the file
// ".in-use" inside it (lockFile()). A folder is also flock()ed, as earlier
// versions marked it, so that a copy of such a version running on this
// machine and this one keep off each other's folders.
//
// Why the folder's lock: an item is made and marked under a shared lock of
// its folder and a sweep claims under an exclusive one, so a sweep never
// finds an item that was made but not yet marked. The folder's lock is a
// lock on the file ".making" in it (and a flock() of the folder, as above).
// Where the program has no lock of its own in a folder (the user's save
// folder), a new file is made and marked with Mark::create(), which checks
// after locking that the file is still there under its name.

#include "platform/core/Result.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

namespace veltrim::InUse {

// The regular file whose lock marks the item at `path`: the item itself for
// a file, the file ".in-use" in it for a folder.
QString lockFile(const QString &path, bool folder);

// Whether `name` is that of a file whose lock this keeps in a folder
// (".in-use", ".making"): part of the folder, not one of its items.
bool isLockFileName(const QString &name);

// The mark of one item; released when destroyed.
class Mark
{
public:
    Mark() = default;
    ~Mark();
    Mark(Mark &&other) noexcept;
    Mark &operator=(Mark &&other) noexcept;
    Mark(const Mark &) = delete;
    Mark &operator=(const Mark &) = delete;

    // Marks the file or folder at `path` as used by this process; an empty
    // mark when it cannot be opened (a symbolic link is never followed) or
    // another process holds its mark.
    static Mark take(const QString &path);

    // Makes the new, empty file `path` (exclusively, with `mode` less the
    // umask) and marks it. Fails when anything is at `path` (EEXIST), and
    // when a sweep took the new file in the moment before it was marked
    // (EAGAIN): the caller tries another name.
    static Result<Mark> create(const QString &path, mode_t mode);

    // Whether the item is marked (a file created where the file system keeps
    // no locks stays unmarked).
    bool held() const { return m_lock >= 0 || m_folder >= 0; }
    void release();

private:
    Mark(int lock, int folder)
        : m_lock(lock)
        , m_folder(folder)
    {}
    int m_lock = -1;   // the locked file
    int m_folder = -1; // a marked folder, flock()ed
};

// Held while a new item is made and marked in `folder`.
class Making
{
public:
    explicit Making(const QString &folder);
    ~Making();
    Making(const Making &) = delete;
    Making &operator=(const Making &) = delete;

private:
    int m_folder = -1;
    int m_lock = -1;
};

// An item that no process was using, now marked by this one.
struct Claimed {
    QString path;
    Mark mark;
};

// The regular files and folders directly in `folder` whose names start with
// one of `prefixes` and that no process marks, each marked by this process
// from now on (so that no other start takes them meanwhile), in name order.
std::vector<Claimed> claimUnused(const QString &folder, const QStringList &prefixes);

// Removes what claimUnused() finds (folders with everything in them); answers
// how many items went.
int removeUnused(const QString &folder, const QStringList &prefixes);

// Removes the folder `path`, which this process marks with `mark`, with
// everything in it. The mark is let go first (on NFS a file still open
// cannot go, and with it neither can its folder), under `parent`'s making
// lock, so that no sweep takes the folder in between.
void removeMarkedFolder(const QString &parent, const QString &path, Mark &mark);

} // namespace veltrim::InUse
