#include "platform/core/Paths.h"

#include <QDir>
#include <QFile>

namespace veltrim::Paths {
namespace {

QString made(const QString &base, QFileDevice::Permissions permissions = {})
{
    const QString path = QDir(base).filePath(QStringLiteral("Veltrim"));
    if (QDir().mkpath(path) && permissions)
        QFile::setPermissions(path, permissions);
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
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::tempPath();
    return made(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace veltrim::Paths
