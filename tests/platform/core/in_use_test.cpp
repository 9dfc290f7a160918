// The marks that tell what a running copy of the program uses from what a
// crashed or killed one left behind.
#include "platform/core/InUse.h"

#include "TestSupport.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veltrim;

namespace {

void makeFile(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Another process holding the system's lock on `path` (flock(1)) until it is
// killed; answers once it holds it.
bool holdInAnotherProcess(QProcess &process, const QString &path)
{
    process.start(QStringLiteral("flock"), {QStringLiteral("--exclusive"), QStringLiteral("--no-fork"), path,
                                            QStringLiteral("sleep"), QStringLiteral("600")});
    if (!process.waitForStarted(10000))
        return false;
    return test::waitFor([&] { return !InUse::Mark::take(path).held(); }, 10000);
}

} // namespace

TEST(InUse, AMarkLastsExactlyAsLongAsTheProcessThatHoldsIt)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Veltrim-Edit-file"));
    const QString folder = dir.filePath(QStringLiteral("Veltrim-Render-folder"));
    makeFile(file);
    ASSERT_TRUE(QDir().mkdir(folder));

    for (const QString &path : {file, folder}) {
        SCOPED_TRACE(path.toStdString());
        // Ours: another process sees it in use.
        {
            InUse::Mark mark = InUse::Mark::take(path);
            ASSERT_TRUE(mark.held());
            EXPECT_FALSE(InUse::Mark::take(path).held()) << "a second claim of a marked item";
            QProcess probe;
            probe.start(QStringLiteral("flock"), {QStringLiteral("--nonblock"), path, QStringLiteral("true")});
            ASSERT_TRUE(probe.waitForFinished(10000));
            EXPECT_NE(probe.exitCode(), 0) << "another process could take it";
        }
        // Another process's, until it is killed (as a crash or kill -9
        // ends it): then nobody's.
        QProcess other;
        ASSERT_TRUE(holdInAnotherProcess(other, path));
        const std::vector<InUse::Claimed> claimed = InUse::claimUnused(dir.path(), {QStringLiteral("Veltrim-")});
        ASSERT_EQ(claimed.size(), 1u) << "only the other item is unused";
        EXPECT_NE(claimed.front().path, path);
        other.kill();
        ASSERT_TRUE(other.waitForFinished(10000));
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
