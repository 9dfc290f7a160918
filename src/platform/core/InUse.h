#pragma once

// Which files and folders in the user's folders a running copy of the program
// is using, so that a start can tell what a copy left behind when it crashed,
// was killed or lost its display from what another running copy (on another
// display) is working on. One rule for everything the program leaves in
// shared places: an item belongs to a running copy exactly while that copy
// holds its mark.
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
// Why a lock: the mark is an exclusive flock() on the item's own open
// descriptor, which the system drops when the process ends however it ends
// (a crash, kill -9, a lost display), so nothing is ever left marked. Why the
// folder's lock: an item is made and marked under a shared lock of its folder
// and a sweep claims under an exclusive one, so a sweep never finds an item
// that was made but not yet marked.

#include <QString>
#include <QStringList>

#include <vector>

namespace veltrim::InUse {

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

    bool held() const { return m_fd >= 0; }
    void release();

private:
    explicit Mark(int fd)
        : m_fd(fd)
    {}
    int m_fd = -1;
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
    int m_fd = -1;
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

} // namespace veltrim::InUse
