/*
 * Puts files in place without overwriting: a no-replace rename (renameat2, or link then unlink
 * where that is unsupported), and across file systems a copy into a hidden mkstemp name beside the
 * destination, fsynced, then renamed without replacing, followed by a folder sync and the removal
 * of the source. Failures come back as the errno and the path involved; nullopt means success.
 */
#include "platform/core/FileMoves.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace veltrim::FileMoves {

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

bool renameWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    // EINVAL or ENOSYS means the kernel or file system lacks RENAME_NOREPLACE; any other errno,
    // EEXIST included, is the answer.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // link() fails with EEXIST when `to` exists, so nothing is replaced; the source name is
    // unlinked only after the link succeeded.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

std::optional<FileFailure> copySynced(const QString &from, const QString &to)
{
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return FileFailure{errno, from};
    // O_EXCL makes the copy fail rather than write into a file that is already there.
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return FileFailure{error, to};
    }
    std::optional<FileFailure> failure;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        // Interrupted reads and writes are retried, and a short write continues from where it
        // stopped.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = FileFailure{errno, from};
            break;
        }
        if (n == 0)
            break;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out, buffer + written, size_t(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                failure = FileFailure{errno, to};
                break;
            }
            written += w;
        }
        if (failure)
            break;
    }
    // The data is fsynced before close so it is on disk before the caller renames the copy into
    // place; a close error is reported too, but an earlier failure is kept.
    if (!failure && ::fsync(out) != 0)
        failure = FileFailure{errno, to};
    ::close(in);
    if (::close(out) != 0 && !failure)
        failure = FileFailure{errno, to};
    // After any failure the partly written copy is removed.
    if (failure)
        ::unlink(native(to).constData());
    return failure;
}

std::optional<FileFailure> moveWithoutReplacing(const QString &from, const QString &to)
{
    if (renameWithoutReplacing(native(from), native(to)))
        return std::nullopt;
    // Only EXDEV (different file systems) goes on to copying; any other rename failure is returned
    // as it is.
    if (errno != EXDEV)
        return FileFailure{errno, to};
    // Another file system: a synced copy beside the destination, renamed
    // into place without replacing anything.
    const QFileInfo target(to);
    QByteArray pattern =
        native(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    // mkstemp replaces the six X's in place, so pattern then holds the staged name, e.g.
    // /home/u/Videos/.clip.mkv.a1B2c3 for /home/u/Videos/clip.mkv; the file itself is closed and
    // unlinked at once, as copySynced makes its target with O_EXCL.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return FileFailure{errno, to};
    ::close(fd);
    const QString staged = QFile::decodeName(pattern);
    ::unlink(pattern.constData());
    if (std::optional<FileFailure> failed = copySynced(from, staged))
        return failed;
    // errno from the failed rename is saved before the staged copy is removed.
    if (!renameWithoutReplacing(pattern, native(to))) {
        const int error = errno;
        ::unlink(pattern.constData());
        return FileFailure{error, to};
    }
    // The source goes only after the copy has its final name and the folder's entries are synced.
    syncFolder(target.absolutePath());
    ::unlink(native(from).constData());
    return std::nullopt;
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::optional<FileFailure> syncToDisk(const QString &path)
{
    // The file first, then its folder, so that its data and its directory entry both reach the
    // disk.
    for (const QString &item : {path, QFileInfo(path).absolutePath()}) {
        const int fd = ::open(native(item).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return FileFailure{errno, item};
        const bool synced = ::fsync(fd) == 0;
        // errno is saved before close() can change it.
        const int error = errno;
        ::close(fd);
        if (!synced)
            return FileFailure{error, item};
    }
    return std::nullopt;
}

} // namespace veltrim::FileMoves
