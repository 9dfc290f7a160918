#include "recording/RecordingSegmentFiles.h"

#include "platform/core/Paths.h"
#include "recording/RecordingLog.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltrim::RecordingSegmentFiles {

Result<QString> folder()
{
    const QString path = QDir(Paths::cacheDir()).filePath(QStringLiteral("Segments"));
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return Error::system(errno, path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return Error::system(errno, path);
    if (!S_ISDIR(info.st_mode))
        return Error::system(ENOTDIR, path);
    if (info.st_uid != ::geteuid())
        return Error::system(EPERM, path);
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return Error::system(errno, path);
    return path;
}

Result<QString> create(const QString &folder, const QString &prefix)
{
    // A clash of two new UUIDs is not expected; a few tries cover a file
    // left by someone who guessed one.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QString name =
            prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4");
        const QString path = QDir(folder).filePath(name);
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return Error::system(errno, path);
    }
    return Error::system(EEXIST, folder);
}

Result<QString> createAt(const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error::system(errno, path);
    ::close(fd);
    return path;
}

Result<void> moveWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return Error::system(errno, to);
    if (::link(source.constData(), target.constData()) != 0)
        return Error::system(errno, to);
    ::unlink(source.constData());
    return {};
}

void WholeFragments::cutBack(const QString &path) const
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0 || info.st_size <= m_whole)
        return;
    if (::truncate(native.constData(), off_t(m_whole)) != 0)
        qCWarning(lcRecording) << "could not cut" << path << "back to its last whole fragment:" << ::strerror(errno);
}

} // namespace veltrim::RecordingSegmentFiles
