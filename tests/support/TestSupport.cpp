/*
 * Helpers shared by the test programs: a path below the source tree, a tiny tmpfs mounted at a
 * folder that fills up quickly, and a folder-opener script in its own temporary folder that logs
 * every call beside itself and can be made to fail.
 */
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
    // The folder is made even when mounting is impossible, so the test still has a path before it
    // skips.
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
    // MNT_DETACH unmounts lazily, so the mount goes away even if a file on it is still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

TestOpener::TestOpener(Answer answer)
    : m_dir(scratchDir() + QStringLiteral("/opener-XXXXXX"))
{
    QFile script(program());
    if (!script.open(QIODevice::WriteOnly))
        return;
    // The script appends all its arguments, joined by spaces, as one line to a file named asked
    // beside itself; asked() splits that file back into lines.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"$(dirname \"$0\")/asked\"\n");
    if (answer == Answer::fails)
        script.write("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString TestOpener::program() const
{
    return m_dir.filePath(QStringLiteral("xdg-open"));
}

QStringList TestOpener::asked() const
{
    QFile file(m_dir.filePath(QStringLiteral("asked")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace veltrim::test
