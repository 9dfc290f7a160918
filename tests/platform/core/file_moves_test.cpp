// Putting files on disk: what is synced, in which order.
#include "platform/core/FileMoves.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Every fsync() this test program makes, by the path of what was synced:
// the program's own fsync() stands in for the C library's and passes the
// call on to the system.
std::mutex syncedMutex;
QStringList synced;

} // namespace

extern "C" int fsync(int fd)
{
    const QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
    {
        const std::lock_guard lock(syncedMutex);
        synced << path;
    }
    return int(::syscall(SYS_fsync, fd));
}

using namespace veltrim;

// A published file reaches the disk, and then its folder's entry for it, so
// that what was kept for it may go.
TEST(FileMoves, SyncingToDiskSyncsTheFileThenItsFolder)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Veltrim-Demo.mp4"));
    QFile made(file);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.write("joined");
    made.close();
    {
        const std::lock_guard lock(syncedMutex);
        synced.clear();
    }
    EXPECT_FALSE(FileMoves::syncToDisk(file));
    const std::lock_guard lock(syncedMutex);
    EXPECT_EQ(synced, (QStringList{QFileInfo(file).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath()}));

    const std::optional<FileFailure> missing = FileMoves::syncToDisk(dir.filePath(QStringLiteral("none.mp4")));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->error, ENOENT);
}
