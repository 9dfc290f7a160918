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

// An item's own descriptor: never through a symbolic link, never blocking
// on a FIFO someone put there.
int openItem(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool lock(int fd, int operation)
{
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Holds the exclusive lock of a folder while its items are claimed.
class Sweeping
{
public:
    explicit Sweeping(const QString &folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd >= 0 && !lock(m_fd, LOCK_EX)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Sweeping()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool holds() const { return m_fd >= 0; }

private:
    int m_fd;
};

} // namespace

Mark::~Mark()
{
    release();
}

Mark::Mark(Mark &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{}

Mark &Mark::operator=(Mark &&other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Mark Mark::take(const QString &path)
{
    const int fd = openItem(path);
    if (fd < 0)
        return {};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) || !lock(fd, LOCK_EX | LOCK_NB)) {
        ::close(fd);
        return {};
    }
    return Mark(fd);
}

void Mark::release()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

Making::Making(const QString &folder)
    : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    // A sweep holds the folder only while it claims, a moment; without the
    // lock (a folder that cannot be opened) nothing can be made there anyway.
    if (m_fd >= 0 && !lock(m_fd, LOCK_SH)) {
        ::close(m_fd);
        m_fd = -1;
    }
}

Making::~Making()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::vector<Claimed> claimUnused(const QString &folder, const QStringList &prefixes)
{
    std::vector<Claimed> claimed;
    const Sweeping sweeping(folder);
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
    for (const Claimed &item : claimUnused(folder, prefixes)) {
        const QFileInfo info(item.path);
        const bool gone = info.isDir() ? QDir(item.path).removeRecursively() : QFile::remove(item.path);
        if (gone)
            ++removed;
    }
    return removed;
}

} // namespace veltrim::InUse
