#include "platform/core/Paths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrim::Paths {
namespace {

QString made(const QString &base)
{
    const QString path = QDir(base).filePath(QStringLiteral("Veltrim"));
    QDir().mkpath(path);
    return path;
}

QString fromEnv(const char *name, const QString &fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(name);
    // The XDG rules ignore relative paths.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::home().filePath(fallbackBelowHome);
}

// Makes the folder (mode 0700) unless it exists, and tells whether it is
// this user's own: what the path leads to is opened without following a
// link and checked on the open folder, so nothing can be swapped in between
// the check and what is checked.
bool privateFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool own = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
                     (info.st_mode & 07777) == 0700;
    ::close(fd);
    return own;
}

} // namespace

QString configDir()
{
    return made(fromEnv("XDG_CONFIG_HOME", QStringLiteral(".config")));
}
QString dataDir()
{
    return made(fromEnv("XDG_DATA_HOME", QStringLiteral(".local/share")));
}
QString cacheDir()
{
    return made(fromEnv("XDG_CACHE_HOME", QStringLiteral(".cache")));
}

QString runtimeDir()
{
    QStringList candidates;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        candidates << QDir(runtime).filePath(QStringLiteral("Veltrim"));
    // Every start of this user's finds the same folder, so that a second
    // start reaches the first copy's socket.
    const QString shared = QDir(QDir::tempPath()).filePath(QStringLiteral("Veltrim-") + QString::number(::geteuid()));
    candidates << shared;
    for (int n = 1; n <= 9; ++n)
        candidates << shared + u'-' + QString::number(n);
    for (const QString &candidate : std::as_const(candidates)) {
        if (privateFolder(candidate))
            return candidate;
    }

    // Every one of them taken by someone else: a folder of this process's
    // own, made afresh (mkdtemp makes it 0700 and never reuses a name).
    static QString ownFolder;
    if (ownFolder.isEmpty() || !privateFolder(ownFolder)) {
        QByteArray pattern = QFile::encodeName(shared + QStringLiteral("-XXXXXX"));
        if (::mkdtemp(pattern.data()))
            ownFolder = QFile::decodeName(pattern);
    }
    return ownFolder;
}

} // namespace veltrim::Paths
