#include "platform/core/InUse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace veltrim::InUse {

namespace {

// In a marked folder: the file whose lock marks it.
constexpr const char *markName = ".in-use";
// In a folder where items are made and claimed: the file whose lock keeps
// sweeps and makers apart.
constexpr const char *makingName = ".making";

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(std::exchange(fd, -1));
}

bool retried(int result)
{
    return result != 0 && errno == EINTR;
}

// A write or read lock on the whole file, as NFS carries it to the server.
// Fails with EAGAIN or EACCES while another holds a lock in its way; any
// other failure means the file system keeps no such locks (an NFS mount
// without its lock service), where only this machine's flock() marks.
bool recordLock(int fd, short type, bool wait)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    int result;
    while (retried(result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock))) {
    }
    return result == 0;
}

// The lock earlier versions took on a folder, kept for copies of them
// running beside this one.
bool folderLock(int fd, int operation)
{
    int result;
    while (retried(result = ::flock(fd, operation))) {
    }
    return result == 0;
}

// The regular file `name` in the open folder `folder`, made when missing;
// never through a symbolic link, never blocking on a FIFO.
int openLockFile(int folder, const char *name)
{
    const int fd = ::openat(folder, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int openFolder(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A folder's making lock: shared while an item is made, exclusive while a
// sweep claims.
class FolderLock
{
public:
    FolderLock(const QString &folder, bool exclusive)
    {
        m_folder = openFolder(folder);
        if (m_folder < 0)
            return;
        if (!folderLock(m_folder, exclusive ? LOCK_EX : LOCK_SH)) {
            closeFd(m_folder);
            return;
        }
        // A wait never fails for another's lock: without the file, or the
        // file system's locks, the folder's flock() is all there is.
        m_lock = openLockFile(m_folder, makingName);
        if (m_lock >= 0 && !recordLock(m_lock, exclusive ? F_WRLCK : F_RDLCK, true))
            closeFd(m_lock);
    }
    ~FolderLock()
    {
        closeFd(m_lock);
        closeFd(m_folder);
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    bool holds() const { return m_folder >= 0; }
    std::pair<int, int> release() { return {std::exchange(m_folder, -1), std::exchange(m_lock, -1)}; }

private:
    int m_folder = -1;
    int m_lock = -1;
};

bool heldByAnother()
{
    return errno == EAGAIN || errno == EACCES;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

QString lockFile(const QString &path, bool folder)
{
    return folder ? QDir(path).filePath(QString::fromLatin1(markName)) : path;
}

bool isLockFileName(const QString &name)
{
    return name == QLatin1String(markName) || name == QLatin1String(makingName);
}

Mark::~Mark()
{
    release();
}

Mark::Mark(Mark &&other) noexcept
    : m_lock(std::exchange(other.m_lock, -1))
    , m_folder(std::exchange(other.m_folder, -1))
{}

Mark &Mark::operator=(Mark &&other) noexcept
{
    if (this != &other) {
        release();
        m_lock = std::exchange(other.m_lock, -1);
        m_folder = std::exchange(other.m_folder, -1);
    }
    return *this;
}

Mark Mark::take(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat seen {};
    if (::lstat(native.constData(), &seen) != 0)
        return {};
    if (S_ISDIR(seen.st_mode)) {
        int folder = openFolder(path);
        if (folder < 0)
            return {};
        int lock = -1;
        if (!folderLock(folder, LOCK_EX | LOCK_NB) || (lock = openLockFile(folder, markName)) < 0) {
            closeFd(folder);
            return {};
        }
        if (!recordLock(lock, F_WRLCK, false)) {
            const bool taken = heldByAnother();
            closeFd(lock);
            if (taken) {
                closeFd(folder);
                return {};
            }
        }
        return Mark(lock, folder);
    }
    if (!S_ISREG(seen.st_mode))
        return {};
    // Opened for writing, as a write lock needs (on NFS), once it is known
    // to be a regular file, and checked to be the file looked at.
    int fd = ::open(native.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !sameFile(seen, opened) || !recordLock(fd, F_WRLCK, false)) {
        closeFd(fd);
        return {};
    }
    return Mark(fd, -1);
}

Result<Mark> Mark::create(const QString &path, mode_t mode)
{
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return Error::system(errno, path);
    // A start's sweep may take a new, empty file for a leftover and remove
    // it before it is marked here: then the name no longer leads to it.
    const bool marked = recordLock(fd, F_WRLCK, false);
    const bool taken = !marked && heldByAnother();
    struct stat opened {
    }, named{};
    if (taken || ::fstat(fd, &opened) != 0 || ::lstat(native.constData(), &named) != 0 || !sameFile(opened, named)) {
        closeFd(fd);
        return Error::system(EAGAIN, path);
    }
    if (!marked)
        closeFd(fd);
    return Mark(fd, -1);
}

void Mark::release()
{
    closeFd(m_lock);
    closeFd(m_folder);
}

Making::Making(const QString &folder)
{
    // A sweep holds the folder only while it claims, a moment; without the
    // lock (a folder that cannot be opened or written) nothing can be made
    // there anyway.
    FolderLock lock(folder, false);
    std::tie(m_folder, m_lock) = lock.release();
}

Making::~Making()
{
    closeFd(m_lock);
    closeFd(m_folder);
}

std::vector<Claimed> claimUnused(const QString &folder, const QStringList &prefixes)
{
    std::vector<Claimed> claimed;
    const FolderLock sweeping(folder, true);
    if (!sweeping.holds())
        return claimed;
    const QStringList names = QDir(folder).entryList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const bool ours = std::any_of(prefixes.begin(), prefixes.end(),
                                      [&](const QString &prefix) { return name.startsWith(prefix); });
        if (!ours)
            continue;
        const QString path = QDir(folder).filePath(name);
        Mark mark = Mark::take(path);
        if (mark.held())
            claimed.push_back({path, std::move(mark)});
    }
    return claimed;
}

int removeUnused(const QString &folder, const QStringList &prefixes)
{
    int removed = 0;
    for (Claimed &item : claimUnused(folder, prefixes)) {
        if (QFileInfo(item.path).isDir())
            removeMarkedFolder(folder, item.path, item.mark);
        else
            QFile::remove(item.path);
        if (!QFileInfo::exists(item.path))
            ++removed;
    }
    return removed;
}

void removeMarkedFolder(const QString &parent, const QString &path, Mark &mark)
{
    const Making making(parent);
    mark.release();
    QDir(path).removeRecursively();
}

} // namespace veltrim::InUse
