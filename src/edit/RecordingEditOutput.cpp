/*
 * Publishes a rendered export at its destination without clobbering anything unexpected. The
 * constructor resolves the destination, records the version of any file already there, and refuses
 * a destination that is one of the protected files, by resolved path or by volume and inode.
 * publish copies the render into a fresh staging folder beside the destination. It then checks
 * that the destination still has the recorded version and renames the copy into place: without
 * replacing when nothing was there, otherwise replacing it with the old file's permissions. The
 * staging folder is removed when publish returns or throws after creating it.
 */
#include "edit/RecordingEditOutput.h"

#include "common/AppLanguage.h"
#include "platform/core/FileMoves.h"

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

// Called with the destination just before the rename; it is set only through
// setBeforeRenameHookForTesting, and while it is null nothing is called.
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

// Copies `from` into a new file `to` and syncs it to disk.
void copySynced(const QString &from, const QString &to)
{
    if (const std::optional<FileFailure> failed = FileMoves::copySynced(from, to))
        throw EditError::system(failed->error, failed->path);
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
    if (const std::optional<FileFailure> failed = FileMoves::moveWithoutReplacing(from, to))
        throw EditError::system(failed->error, failed->path);
}

bool operator==(const RecordingEditOutput::FileVersion &a, const RecordingEditOutput::FileVersion &b)
{
    // Two versions without a modification time match in that field, while one with and one without
    // differ.
    const bool modifiedEqual =
        a.modified.has_value() == b.modified.has_value() && (!a.modified || sameTime(*a.modified, *b.modified));
    return a.volume == b.volume && a.inode == b.inode && a.size == b.size && modifiedEqual;
}

// Identity is by volume and inode alone; when `as` is none, or either side lacks a volume or an
// inode, the files never count as the same.
bool RecordingEditOutput::FileVersion::isSameFile(const std::optional<FileVersion> &as) const
{
    return as && volume && inode && as->volume && as->inode && *volume == *as->volume && *inode == *as->inode;
}

// Resolves links in the longest leading part of the path that exists and appends the rest
// unchanged, so a destination that does not exist yet still compares with resolved protected
// paths. Example: for /a/link/new.mp4 where only /a/link exists and leads to /real, the result is
// /real/new.mp4. When nothing down to "/" resolves, the cleaned absolute path is returned.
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

// lstat does not follow a link, so a link at the path is not a regular file and is refused. A
// missing file gives none, any other failure throws with errno, and `mode` receives only the
// permission bits.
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

// Errors reading a protected path are swallowed, leaving that path unmatched by identity; the
// identity check runs only when the destination already exists, and catches the same file reached
// under another name.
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
    // mkdtemp replaces the trailing XXXXXX in place, so `pattern` holds the created folder's path
    // afterwards.
    QByteArray pattern = native(folder + u'/' + stagingPrefix() + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw EditError::system(errno, folder);
    // Made right after mkdtemp succeeds, so every later throw still removes the folder and the
    // staged copy.
    StagingFolder staging{QFile::decodeName(pattern)};
    const QString staged = staging.path + u'/' + stagedName();

    copySynced(rendered, staged);

    unsigned mode = 0;
    // Read again after the copy, which can take long: any change in existence, identity, size or
    // modification time since construction aborts before anything is renamed.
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
        if (!FileMoves::renameWithoutReplacing(from, to))
            throw EditError::system(errno, m_destination);
    } else {
        // The copy replaces the file in one step and keeps its permissions.
        if (::chmod(from.constData(), mode) != 0)
            throw EditError::system(errno, staged);
        if (::rename(from.constData(), to.constData()) != 0)
            throw EditError::system(errno, m_destination);
    }
    // Syncs the folder so that the rename itself reaches the disk, not only the file's content.
    FileMoves::syncFolder(folder);
}

void RecordingEditOutput::setBeforeRenameHookForTesting(void (*hook)(const QString &))
{
    beforeRenameHook = hook;
}

} // namespace veltrim
