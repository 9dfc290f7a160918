#include "edit/RecordingEditOutput.h"

#include "common/AppLanguage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace veltrim {

namespace {

void (*beforeRenameHook)(const QString &) = nullptr;

EditError chooseAnotherName()
{
    return RecordingEditExporter::error(AppLanguage::text("Choose a new filename for the edited copy."));
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// rename() that fails with EEXIST instead of replacing a file at `to`.
int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // File systems without RENAME_NOREPLACE: a hard link cannot replace
    // anything either.
    if (::link(from.constData(), to.constData()) != 0)
        return -1;
    ::unlink(from.constData());
    return 0;
}

// Copies `from` into a new file `to` and syncs it to disk.
void copySynced(const QString &from, const QString &to)
{
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw EditError::system(errno, from);
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        throw EditError::system(error, to);
    }
    int error = 0;
    QString failed;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            failed = from;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out, buffer + written, size_t(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                error = errno;
                failed = to;
                break;
            }
            written += w;
        }
        if (error)
            break;
    }
    if (!error && ::fsync(out) != 0) {
        error = errno;
        failed = to;
    }
    ::close(in);
    if (::close(out) != 0 && !error) {
        error = errno;
        failed = to;
    }
    if (error)
        throw EditError::system(error, failed);
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Removes the staging folder and whatever is left in it.
struct StagingFolder {
    QString path;
    ~StagingFolder()
    {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

} // namespace

void moveFileWithoutReplacing(const QString &from, const QString &to)
{
    if (renameNoReplace(native(from), native(to)) == 0)
        return;
    if (errno != EXDEV)
        throw EditError::system(errno, to);
    // Another file system: a synced copy beside the destination, renamed
    // into place without replacing anything.
    const QFileInfo target(to);
    QByteArray pattern =
        native(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw EditError::system(errno, to);
    ::close(fd);
    const QString staged = QFile::decodeName(pattern);
    ::unlink(pattern.constData());
    try {
        copySynced(from, staged);
    } catch (...) {
        ::unlink(pattern.constData());
        throw;
    }
    if (renameNoReplace(pattern, native(to)) != 0) {
        const int error = errno;
        ::unlink(pattern.constData());
        throw EditError::system(error, to);
    }
    syncFolder(target.absolutePath());
    ::unlink(native(from).constData());
}

bool operator==(const RecordingEditOutput::FileVersion &a, const RecordingEditOutput::FileVersion &b)
{
    const bool modifiedEqual =
        a.modified.has_value() == b.modified.has_value() && (!a.modified || sameTime(*a.modified, *b.modified));
    return a.volume == b.volume && a.inode == b.inode && a.size == b.size && modifiedEqual;
}

bool RecordingEditOutput::FileVersion::isSameFile(const std::optional<FileVersion> &as) const
{
    return as && volume && inode && as->volume && as->inode && *volume == *as->volume && *inode == *as->inode;
}

QString resolvedPath(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString head = absolute;
    QStringList tail;
    for (;;) {
        char resolved[PATH_MAX];
        if (::realpath(native(head).constData(), resolved)) {
            QString result = QFile::decodeName(resolved);
            for (const QString &part : tail)
                result += u'/' + part;
            return QDir::cleanPath(result);
        }
        if (head == u"/" || head.isEmpty())
            return absolute;
        const QFileInfo info(head);
        tail.prepend(info.fileName());
        head = info.path();
    }
}

std::optional<RecordingEditOutput::FileVersion> RecordingEditOutput::version(const QString &of, unsigned *mode)
{
    struct stat info {};
    if (::lstat(native(of).constData(), &info) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw EditError::system(errno, of);
    }
    if (!S_ISREG(info.st_mode))
        throw chooseAnotherName();
    if (mode)
        *mode = unsigned(info.st_mode & 0777);
    return FileVersion{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), info.st_mtim};
}

RecordingEditOutput::RecordingEditOutput(const QString &destination, const QList<QString> &protecting)
    : m_destination(destination)
{
    const QString resolvedDestination = resolvedPath(destination);
    m_original = version(destination);
    for (const QString &protectedPath : protecting) {
        const QString resolvedProtected = resolvedPath(protectedPath);
        if (resolvedProtected == resolvedDestination)
            throw chooseAnotherName();
        if (m_original) {
            std::optional<FileVersion> other;
            try {
                other = version(resolvedProtected);
            } catch (const EditError &) {
            }
            if (m_original->isSameFile(other))
                throw chooseAnotherName();
        }
    }
}

void RecordingEditOutput::publish(const QString &rendered) const
{
    // Staging happens inside the destination's own folder, so that the final
    // rename stays on one file system.
    const QString folder = QFileInfo(m_destination).absolutePath();
    QByteArray pattern = native(folder + u'/' + stagingPrefix() + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw EditError::system(errno, folder);
    StagingFolder staging{QFile::decodeName(pattern)};
    const QString staged = staging.path + u'/' + stagedName();

    copySynced(rendered, staged);

    unsigned mode = 0;
    const std::optional<FileVersion> now = version(m_destination, &mode);
    if (now.has_value() != m_original.has_value() || (now && !(*now == *m_original)))
        throw RecordingEditExporter::error(
            AppLanguage::text("The destination changed during export. Choose a filename again."));

    if (beforeRenameHook)
        beforeRenameHook(m_destination);
    const QByteArray from = native(staged);
    const QByteArray to = native(m_destination);
    if (!m_original) {
        // Nothing was there: never replace a file that appeared meanwhile.
        if (renameNoReplace(from, to) != 0)
            throw EditError::system(errno, m_destination);
    } else {
        // The copy replaces the file in one step and keeps its permissions.
        if (::chmod(from.constData(), mode) != 0)
            throw EditError::system(errno, staged);
        if (::rename(from.constData(), to.constData()) != 0)
            throw EditError::system(errno, m_destination);
    }
    syncFolder(folder);
}

void RecordingEditOutput::setBeforeRenameHookForTesting(void (*hook)(const QString &))
{
    beforeRenameHook = hook;
}

} // namespace veltrim
