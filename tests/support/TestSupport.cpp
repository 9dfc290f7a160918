#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltrim::test {

QString sourcePath(const QString &relative)
{
    return QDir(QStringLiteral(VELTRIM_TEST_SOURCE_DIR)).filePath(relative);
}

SmallDisk::SmallDisk(const QString &path)
    : m_path(path)
{
    QDir().mkpath(path);
    if (::getuid() != 0) {
        m_why = "mounting a small file system needs root";
        return;
    }
    if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0) {
        m_why = std::string("mounting a small file system failed: ") + std::strerror(errno);
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

} // namespace veltrim::test
