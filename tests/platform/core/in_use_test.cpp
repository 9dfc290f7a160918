// The marks that tell what a running copy of the program uses from what a
// crashed or killed one left behind, here or on another machine that shares
// the home folder.
#include "platform/core/InUse.h"

#include "TestSupport.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltrim;

namespace {

void makeFile(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Another process working with POSIX record locks on one file, as a copy of
// the program on another machine shows through NFS: it holds a write lock
// on the file until it is killed, or only looks whether someone else holds
// one. The child makes system calls only.
class OtherProcess
{
public:
    enum class Does { hold, look };

    OtherProcess(const QString &file, Does does)
    {
        const QByteArray path = QFile::encodeName(file);
        int answer[2];
        if (::pipe2(answer, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0600);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            char said = 0;
            if (fd >= 0 && does == Does::hold)
                said = ::fcntl(fd, F_SETLK, &lock) == 0 ? 'h' : 'n';
            else if (fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0)
                said = lock.l_type == F_WRLCK ? 'w' : 'u';
            if (::write(answer[1], &said, 1) != 1 || does == Does::look)
                ::_exit(0);
            for (;;)
                ::pause();
        }
        ::close(answer[1]);
        if (m_pid > 0 && ::read(answer[0], &m_said, 1) != 1)
            m_said = 0;
        ::close(answer[0]);
    }
    ~OtherProcess() { end(); }
    // Ends it as kill -9 does.
    void end()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    bool holds() const { return m_said == 'h'; }
    bool sawALock() const { return m_said == 'w'; }
    bool sawNoLock() const { return m_said == 'u'; }

private:
    pid_t m_pid = -1;
    char m_said = 0;
};

} // namespace

// A file is marked by a record lock on itself, a folder by one on its lock
// file: the kind of lock NFS carries, so that the two sides see each other
// across machines. A mark lasts as long as the process that holds it.
TEST(InUse, AMarkIsARecordLockThatLastsAsLongAsItsProcess)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Veltrim-Edit-file"));
    const QString folder = dir.filePath(QStringLiteral("Veltrim-Render-folder"));
    makeFile(file);
    ASSERT_TRUE(QDir().mkdir(folder));

    for (const QString &path : {file, folder}) {
        SCOPED_TRACE(path.toStdString());
        const QString lockFile = InUse::lockFile(path, path == folder);
        // Ours: another process sees it in use, and so does a second claim.
        {
            InUse::Mark mark = InUse::Mark::take(path);
            ASSERT_TRUE(mark.held());
            EXPECT_TRUE(QFileInfo(lockFile).isFile());
            EXPECT_FALSE(InUse::Mark::take(path).held()) << "a second claim of a marked item";
            const OtherProcess looking(lockFile, OtherProcess::Does::look);
            EXPECT_TRUE(looking.sawALock()) << "another process does not see the mark as a record lock";
        }
        const OtherProcess looking(lockFile, OtherProcess::Does::look);
        EXPECT_TRUE(looking.sawNoLock()) << "the mark outlived its object";

        // Another process's, until it is killed (as a crash or kill -9 ends
        // it): then nobody's.
        OtherProcess other(lockFile, OtherProcess::Does::hold);
        ASSERT_TRUE(other.holds());
        EXPECT_FALSE(InUse::Mark::take(path).held()) << "taken from under another process's record lock";
        const std::vector<InUse::Claimed> claimed = InUse::claimUnused(dir.path(), {QStringLiteral("Veltrim-")});
        ASSERT_EQ(claimed.size(), 1u) << "only the other item is unused";
        EXPECT_NE(claimed.front().path, path);
        other.end();
        EXPECT_TRUE(InUse::Mark::take(path).held());
    }
}

TEST(InUse, OnlyUnusedItemsOfOurNamesAreRemoved)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const auto at = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    // Leftovers: a render folder with its file, an export folder.
    ASSERT_TRUE(QDir().mkpath(at("Veltrim-Render-A/sub")));
    makeFile(at("Veltrim-Render-A/render.mp4"));
    ASSERT_TRUE(QDir().mkdir(at("Veltrim-Edit-B")));
    // In use, not ours, or not to be followed.
    ASSERT_TRUE(QDir().mkdir(at("Veltrim-Edit-C")));
    const InUse::Mark used = InUse::Mark::take(at("Veltrim-Edit-C"));
    ASSERT_TRUE(used.held());
    ASSERT_TRUE(QDir().mkdir(at("Segments")));
    makeFile(elsewhere.filePath(QStringLiteral("precious.mp4")));
    ASSERT_TRUE(QFile::link(elsewhere.path(), at("Veltrim-Render-link")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("Veltrim-Edit-fifo")).constData(), 0600), 0);

    EXPECT_EQ(InUse::removeUnused(dir.path(), {QStringLiteral("Veltrim-Render-"), QStringLiteral("Veltrim-Edit-")}), 2);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
              (QStringList{QStringLiteral("Segments"), QStringLiteral("Veltrim-Edit-C"),
                           QStringLiteral("Veltrim-Edit-fifo"), QStringLiteral("Veltrim-Render-link")}));
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("precious.mp4"))));
}

// A file made where the program keeps no lock of its own (the user's save
// folder) is marked from the moment it can be written, never over anything
// that is there.
TEST(InUse, AFileIsMadeMarked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".Veltrim-joined.mp4"));
    {
        Result<InUse::Mark> made = InUse::Mark::create(path, 0640);
        ASSERT_TRUE(made) << made.error().message.toStdString();
        EXPECT_TRUE(made->held());
        EXPECT_EQ(QFileInfo(path).size(), 0);
        EXPECT_FALSE(InUse::Mark::take(path).held());
        const OtherProcess looking(path, OtherProcess::Does::look);
        EXPECT_TRUE(looking.sawALock());

        const Result<InUse::Mark> again = InUse::Mark::create(path, 0640);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().code, EEXIST);
    }
    EXPECT_TRUE(InUse::Mark::take(path).held()) << "the mark went with its object";
}
