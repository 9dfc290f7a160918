/*
 * Tests that RecordingEditOutput refuses destinations that are, or lead to, a protected file or
 * that are not plain files, and that publish() moves a rendered file into place only while the
 * destination is still as it was when the output object was made. The OutputTest fixture puts a
 * source, a project and a rendered file in a scratch folder. Its TearDown checks that none of them
 * changed and that no entry with the staging prefix is left, so every test also checks cleanup.
 * The before-rename hook lets a test act just before the final rename, and TearDown clears it
 * after each test. moveFileWithoutReplacing is tested on its own: within one file system, and
 * across two when /dev/shm is on a separate device.
 */
#include "EditTestSupport.h"

#include "edit/RecordingEditOutput.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace veltrim;

namespace {

// Expected when the destination itself is refused, at construction or when it has become a folder.
const QString chooseAgain = QStringLiteral("Choose a new filename for the edited copy.");
// Expected when the destination was created, deleted, retimed, resized or swapped after the output
// object was made.
const QString changed = QStringLiteral("The destination changed during export. Choose a filename again.");

// Runs `run` and returns the localized message of any EditError it throws, or an empty string when
// it returns normally. Other exception types are not caught and fail the test as errors.
QString failure(const std::function<void()> &run)
{
    try {
        run();
    } catch (const EditError &error) {
        return error.localizedDescription();
    }
    return {};
}

// Succeeds only when the file opens and every byte is written; an existing file is truncated
// first.
bool put(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // An absent or unreadable file yields a marker instead of empty bytes, so it never matches an
    // expected content, not even an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class OutputTest : public ::testing::Test
{
protected:
    // Three plain files with distinct contents. TearDown later compares the source and the
    // rendered file against these exact bytes.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path();
        source = path("Recording.mp4");
        project = path("Recording.veltrim-project");
        rendered = path("render.mp4");
        ASSERT_TRUE(put(source, "source"));
        ASSERT_TRUE(put(project, "project"));
        ASSERT_TRUE(put(rendered, "edited copy"));
    }
    void TearDown() override
    {
        // Clears any hook a test installed, so it cannot fire during a later test's publish.
        RecordingEditOutput::setBeforeRenameHookForTesting(nullptr);
        // No staging folder is ever left behind.
        const QStringList left = QDir(folder).entryList({RecordingEditOutput::stagingPrefix() + u'*'},
                                                        QDir::AllEntries | QDir::Hidden | QDir::System);
        // Lists the leftover names in the failure message, so a stray staging folder can be
        // identified.
        EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
        EXPECT_EQ(contentOf(source), "source");
        EXPECT_EQ(contentOf(rendered), "edited copy");
    }

    QString path(const char *name) const { return QDir(folder).filePath(QLatin1String(name)); }
    // The paths every output in these tests must refuse to write to. The rendered file is
    // deliberately not among them.
    QList<QString> protectedFiles() const { return {source, project}; }

    QTemporaryDir dir;
    QString folder, source, project, rendered;
};

} // namespace

TEST_F(OutputTest, ProtectedFilesAndNonFilesAreRefused)
{
    // A hard link shares the source's inode, so a refusal here must compare file identity and not
    // only paths.
    ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(path("hard.mp4")).constData()), 0);
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("real")));
    ASSERT_TRUE(put(path("real/other.mp4"), "other"));
    // real/linked points back at the scratch folder, so real/linked/Recording.mp4 reaches the
    // source through a symlinked folder.
    ASSERT_TRUE(QFile::link(folder, path("real/linked")));
    ASSERT_TRUE(QFile::link(path("real/other.mp4"), path("symlink.mp4")));
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("folder.mp4")));
    // Never created: this protected entry exists only as a path, so only a comparison by path can
    // match it.
    const QString moved = path("real/moved-away.mp4");

    struct Case {
        const char *name;
        QString destination;
    };
    const Case cases[] = {
        {"the source itself", source},
        {"the project file", project},
        {"a hard link to the source", path("hard.mp4")},
        {"a path through a symlinked folder", path("real/linked/Recording.mp4")},
        {"a path with dot components", folder + QStringLiteral("/real/../Recording.mp4")},
        {"a symbolic link", path("symlink.mp4")},
        {"a folder", path("folder.mp4")},
        {"a protected file that no longer exists, by path", moved},
    };
    for (const Case &c : cases) {
        // Only the constructor runs here; each of these destinations must be refused before
        // publish is ever called.
        const QString message = failure([&] { RecordingEditOutput(c.destination, {source, project, moved}); });
        EXPECT_EQ(message, chooseAgain) << c.name;
    }
    // Anything else is fine, also next to a protected file that is gone.
    EXPECT_EQ(failure([&] { RecordingEditOutput(path("real/other.mp4"), {source, project, moved}); }), QString());
    EXPECT_EQ(failure([&] { RecordingEditOutput(path("new.mp4"), {source, project, moved}); }), QString());
}

TEST_F(OutputTest, NewDestinationIsPublished)
{
    const QString destination = path("Recording-edited.mp4");
    const RecordingEditOutput output(destination, protectedFiles());
    // original() is false because nothing existed at the destination when the output was made.
    EXPECT_FALSE(output.original());
    output.publish(rendered);
    EXPECT_EQ(contentOf(destination), "edited copy");
}

TEST_F(OutputTest, UntouchedDestinationIsReplacedKeepingItsPermissions)
{
    const QString destination = path("Old.mp4");
    ASSERT_TRUE(put(destination, "old content"));
    // A mode unlike the usual default for new files, so keeping it cannot happen by chance.
    ASSERT_EQ(::chmod(QFile::encodeName(destination).constData(), 0640), 0);
    const RecordingEditOutput output(destination, protectedFiles());
    // The destination already existed, so it counts as an original file to be replaced.
    ASSERT_TRUE(output.original());
    output.publish(rendered);
    EXPECT_EQ(contentOf(destination), "edited copy");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &info), 0);
    // Only the permission bits are compared; the file-type bits of st_mode are masked off.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Each case makes the output object, then changes the destination before publish. Publish must
// refuse and leave the destination exactly as the change made it.
TEST_F(OutputTest, DestinationChangedWhileExporting)
{
    const QString destination = path("Target.mp4");
    struct Case {
        const char *name;
        bool existedBefore;
        std::function<void(const QString &)> change;
        QString expected;
    };
    // Moves only the modification time's nanosecond part, so the change can be seen only by
    // comparing times at full precision.
    const auto touch = [](const QString &p) {
        // Only the nanoseconds of the modification time change.
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &info), 0);
        timespec times[2] = {info.st_atim, info.st_mtim};
        // Wraps at one second, so 999999999 becomes 0 and tv_nsec stays within the valid range.
        times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, 0), 0);
    };
    const Case cases[] = {
        {"created", false, [](const QString &p) { put(p, "appeared"); }, changed},
        {"deleted", true, [](const QString &p) { QFile::remove(p); }, changed},
        {"touched", true, touch, changed},
        {"grown", true, [](const QString &p) { put(p, "before and more"); }, changed},
        {"replaced by another file", true,
         [](const QString &p) {
             // Same bytes "before" under the same name but in a new file: only the file's identity
             // differs from what the output recorded.
             put(p + u'~', "before");
             QFile::remove(p);
             QFile::rename(p + u'~', p);
         },
         changed},
        {"made a folder", true,
         [](const QString &p) {
             // Turning the destination into a folder gives the construction-time message and not
             // the "changed" one.
             QFile::remove(p);
             QDir().mkdir(p);
         },
         chooseAgain},
    };
    for (const Case &c : cases) {
        // Clears a file or a folder left by the previous case; whichever does not apply fails
        // harmlessly.
        QFile::remove(destination);
        QDir().rmdir(destination);
        if (c.existedBefore)
            ASSERT_TRUE(put(destination, "before"));
        const RecordingEditOutput output(destination, protectedFiles());
        c.change(destination);
        // Snapshot taken after the change, so the check below proves that publish itself touched
        // nothing.
        const QFileInfo before(destination);
        const QByteArray content = before.isFile() ? contentOf(destination) : QByteArray();
        EXPECT_EQ(failure([&] { output.publish(rendered); }), c.expected) << c.name;
        // Left untouched.
        EXPECT_EQ(QFileInfo(destination).exists(), before.exists()) << c.name;
        if (before.isFile())
            EXPECT_EQ(contentOf(destination), content) << c.name;
    }
    // The last case leaves a folder at the destination, which is removed here before TearDown
    // lists the folder.
    QDir().rmdir(destination);
}

// The hook creates a file at the destination just before the rename. Publish must then fail
// without overwriting it, with a message other than the "changed" one.
TEST_F(OutputTest, FileAppearingAtTheLastMomentIsNotReplaced)
{
    const QString destination = path("Racing.mp4");
    const RecordingEditOutput output(destination, protectedFiles());
    RecordingEditOutput::setBeforeRenameHookForTesting([](const QString &p) { put(p, "someone else's"); });
    const QString message = failure([&] { output.publish(rendered); });
    EXPECT_FALSE(message.isEmpty());
    EXPECT_NE(message, changed);
    EXPECT_EQ(contentOf(destination), "someone else's");
}

// Both failures must throw, and TearDown then confirms that no staging folder was left behind.
TEST_F(OutputTest, SystemErrorsLeaveNothingBehind)
{
    // The destination's folder is gone: no staging folder can be made.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("gone")));
    // Made while its folder exists; the folder is removed before publish, so the failure happens
    // in publish and not in the constructor.
    const RecordingEditOutput intoGone(path("gone/x.mp4"), protectedFiles());
    ASSERT_TRUE(QDir(folder).rmdir(QStringLiteral("gone")));
    EXPECT_FALSE(failure([&] { intoGone.publish(rendered); }).isEmpty());

    // The rendered file is missing: the copy fails after staging.
    const QString destination = path("Copy.mp4");
    const RecordingEditOutput output(destination, protectedFiles());
    // The copy fails after staging has begun; the message must name the missing file.
    const QString message = failure([&] { output.publish(path("no-render.mp4")); });
    EXPECT_TRUE(message.contains(QStringLiteral("no-render.mp4"))) << message.toStdString();
    // The failed copy must not leave a partial file at the destination.
    EXPECT_FALSE(QFileInfo::exists(destination));
}

// The rendered file's move to the place the exporter was given: never over a
// file, also from another file system (copied, then renamed into place).
TEST_F(OutputTest, MovesNeverReplaceAFile)
{
    // A scratch folder under /dev/shm, which may or may not sit on a different device than the
    // fixture's folder.
    QTemporaryDir shared(QStringLiteral("/dev/shm/veltrim-move-XXXXXX"));
    struct stat here {
    }, there{};
    // True only when the folder was made, both stat calls succeed and the device numbers differ;
    // any failure just drops the cross-device case.
    const bool otherVolume = shared.isValid() && ::stat(QFile::encodeName(folder).constData(), &here) == 0 &&
                             ::stat(QFile::encodeName(shared.path()).constData(), &there) == 0 &&
                             here.st_dev != there.st_dev;
    struct Case {
        const char *name;
        QString from;
    };
    std::vector<Case> cases{{"same file system", path("moved.mp4")}};
    if (otherVolume)
        cases.push_back({"another file system", shared.filePath(QStringLiteral("moved.mp4"))});
    for (const Case &c : cases) {
        const QString to = path("Veltrim-Edit.mp4");
        ASSERT_TRUE(put(c.from, "new render"));
        ASSERT_TRUE(put(to, "already there"));
        try {
            // Reaching the next line means the move went over an existing file, which is a
            // failure.
            moveFileWithoutReplacing(c.from, to);
            ADD_FAILURE() << c.name << ": moved over a file";
        } catch (const EditError &error) {
            // The refusal must carry errno EEXIST as its code, not merely some error.
            EXPECT_EQ(error.code(), EEXIST) << c.name;
        }
        EXPECT_EQ(contentOf(to), "already there") << c.name;
        EXPECT_EQ(contentOf(c.from), "new render") << c.name;

        ASSERT_TRUE(QFile::remove(to));
        // With the target gone the same move succeeds, and the rendered file no longer exists at
        // its old path.
        EXPECT_EQ(failure([&] { moveFileWithoutReplacing(c.from, to); }), QString()) << c.name;
        EXPECT_EQ(contentOf(to), "new render") << c.name;
        EXPECT_FALSE(QFileInfo::exists(c.from)) << c.name;
        // Nothing half-made is left beside it.
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral(".Veltrim-Edit*")}, QDir::Files | QDir::Hidden), QStringList())
            << c.name;
        // Removed so that the next case starts with the same empty target.
        ASSERT_TRUE(QFile::remove(to));
    }
    // Reported as skipped only after the same-file-system case has run, so that case still counts.
    if (!otherVolume)
        GTEST_SKIP() << "/dev/shm is not another file system here; the copy across file systems was not tried";
}
