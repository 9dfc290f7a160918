// The clocks and the program's folders.
#include "platform/core/Clock.h"
#include "platform/core/Paths.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace veltrim;

// Reads CLOCK_MONOTONIC directly and expects both Clock functions to land within half a second of
// it, so neither may count from another origin such as the wall clock. Two back-to-back reads of
// mediaTime must never go backwards.
TEST(Clock, BothClocksCountMonotonicSeconds)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // tv_nsec becomes a fraction of a second: 12 s and 250000000 ns give 12.25.
    const double monotonic = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    EXPECT_NEAR(Clock::mediaTime(), monotonic, 0.5);
    EXPECT_NEAR(Clock::systemUptime(), monotonic, 0.5);
    const double a = Clock::mediaTime();
    const double b = Clock::mediaTime();
    EXPECT_LE(a, b);
}

// The installed source answers both mediaTime and systemUptime. Passing an empty function restores
// the real clock, which is then checked to be positive and no longer the fixed 42.5. Skipping that
// restore would leave a frozen clock for every later test in the same process.
TEST(Clock, TestsCanReplaceAndRestoreTheSource)
{
    Clock::setSourceForTesting([] { return 42.5; });
    EXPECT_EQ(Clock::mediaTime(), 42.5);
    EXPECT_EQ(Clock::systemUptime(), 42.5);
    Clock::setSourceForTesting({});
    EXPECT_GT(Clock::mediaTime(), 0.0);
    EXPECT_NE(Clock::mediaTime(), 42.5);
}

// Each folder must equal its XDG variable, as this process's environment holds it, plus
// "/Veltrim", and must already exist as a directory after the call. cleanPath on both sides
// removes differences such as doubled or trailing slashes.
TEST(Paths, FoldersAreNamedVeltrimInTheXdgLocationsAndExist)
{
    const QDir scratch(test::scratchDir());
    const struct {
        QString path;
        const char *variable;
    } cases[] = {
        {Paths::configDir(), "XDG_CONFIG_HOME"},
        {Paths::dataDir(), "XDG_DATA_HOME"},
        {Paths::cacheDir(), "XDG_CACHE_HOME"},
        {Paths::runtimeDir(), "XDG_RUNTIME_DIR"},
    };
    // The variable name is streamed into each failure so the report says which folder was wrong.
    for (const auto &c : cases) {
        EXPECT_EQ(QDir::cleanPath(c.path),
                  QDir::cleanPath(qEnvironmentVariable(c.variable) + QStringLiteral("/Veltrim")))
            << c.variable;
        EXPECT_TRUE(QFileInfo(c.path).isDir()) << c.variable;
    }
}

namespace {

// Sets an environment variable for the life of the object (unset: none).
class ScopedVariable
{
public:
    // Saves whether the variable was set and, if it was, its raw bytes before changing anything.
    // An empty optional unsets the variable rather than setting it to an empty string.
    // QFile::encodeName turns the path into the local file-name encoding.
    ScopedVariable(const char *name, const std::optional<QString> &value)
        : m_name(name)
        , m_was(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }
    // Puts back exactly what was there: the saved bytes, or no variable at all, so a variable that
    // was absent does not come back as an empty one.
    ~ScopedVariable()
    {
        if (m_was)
            qputenv(m_name, *m_was);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the caller's string must outlive the object; every caller here
    // passes a string literal.
    const char *m_name;
    std::optional<QByteArray> m_was;
};

// The default value, meaning not a directory, owner 0 and mode 0, also stands for a path that
// could not be examined.
struct FolderFacts {
    bool directory = false;
    uid_t owner = 0;
    mode_t mode = 0;
};

// lstat rather than stat reports a symbolic link as itself, never as the folder it points to. Only
// the permission bits survive the 07777 mask, including setuid, setgid and sticky, so a private
// directory's 040700 becomes 0700.
FolderFacts factsOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {S_ISDIR(info.st_mode), info.st_uid, mode_t(info.st_mode & 07777)};
}

// The ASSERT_* checks here end only this void helper on failure; the calling test carries on.
void makeFolder(const QString &path, mode_t mode)
{
    ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    // mkdir's mode is cut by the umask, so 0777 under umask 022 yields 0755; chmod then sets the
    // exact bits each case needs.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); // past the umask
}

} // namespace

// Without XDG_RUNTIME_DIR the runtime folder lies in the temporary folder,
// which other users share: a folder there is used only when it is this
// user's own and closed to everyone else, and one that is not is never
// touched.
TEST(Paths, RuntimeFolderIsAlwaysTheUsersOwnAndPrivate)
{
    // Runtime folder names carry the effective user id, so every expected name is built from it.
    const QString uid = QString::number(::geteuid());
    struct Case {
        const char *name;
        std::function<void(const QString &tmp)> prepare;
        // %1 becomes the uid. A "-N" suffix is the name tried after the plain name and names "-1"
        // up to "-(N-1)" were refused.
        const char *expected; // below the temporary folder
    };
    // Only a 0700 directory owned by this user is reused under the plain name. A looser mode, a
    // symbolic link (even one to a private folder) or a regular file makes the code move on to
    // "-1", and to "-2" when "-1" is refused as well.
    const Case cases[] = {
        {"nothing there yet", [](const QString &) {}, "Veltrim-%1"},
        {"the user's own folder from an earlier run",
         [&](const QString &tmp) { makeFolder(tmp + QStringLiteral("/Veltrim-") + uid, 0700); }, "Veltrim-%1"},
        {"a folder open to others",
         [&](const QString &tmp) { makeFolder(tmp + QStringLiteral("/Veltrim-") + uid, 0777); }, "Veltrim-%1-1"},
        {"a folder others may read",
         [&](const QString &tmp) { makeFolder(tmp + QStringLiteral("/Veltrim-") + uid, 0750); }, "Veltrim-%1-1"},
        {"a link to a private folder",
         [&](const QString &tmp) {
             makeFolder(tmp + QStringLiteral("/elsewhere"), 0700);
             ASSERT_TRUE(QFile::link(tmp + QStringLiteral("/elsewhere"), tmp + QStringLiteral("/Veltrim-") + uid));
         },
         "Veltrim-%1-1"},
        {"a file in its place",
         [&](const QString &tmp) {
             QFile file(tmp + QStringLiteral("/Veltrim-") + uid);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         "Veltrim-%1-1"},
        {"the first two open to others",
         [&](const QString &tmp) {
             makeFolder(tmp + QStringLiteral("/Veltrim-") + uid, 0777);
             makeFolder(tmp + QStringLiteral("/Veltrim-") + uid + QStringLiteral("-1"), 0777);
         },
         "Veltrim-%1-2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh temporary folder, so nothing left over from one case can decide
        // the next.
        QTemporaryDir tmp(test::scratchDir() + QStringLiteral("/runtime-XXXXXX"));
        ASSERT_TRUE(tmp.isValid());
        // Both variables are set before prepare runs and before runtimeDir is called, so
        // runtimeDir falls back to this folder. Their destructors restore the real values at the
        // end of each pass, in reverse order.
        const ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
        const ScopedVariable temporary("TMPDIR", tmp.path());
        c.prepare(tmp.path());
        // Snapshots the owner and mode of every entry, special files included through
        // QDir::System. This is what proves afterwards that nothing already present was chmodded
        // or chowned.
        const QMap<QString, FolderFacts> before = [&] {
            QMap<QString, FolderFacts> facts;
            for (const QString &name :
                 QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
                facts.insert(name, factsOf(tmp.filePath(name)));
            return facts;
        }();

        const QString folder = Paths::runtimeDir();
        EXPECT_EQ(folder.toStdString(), tmp.filePath(QString::fromLatin1(c.expected).arg(uid)).toStdString());
        const FolderFacts used = factsOf(folder);
        EXPECT_TRUE(used.directory);
        EXPECT_EQ(used.owner, ::geteuid());
        EXPECT_EQ(used.mode, mode_t(0700));
        // A second call must return the same folder rather than claim another name.
        EXPECT_EQ(Paths::runtimeDir(), folder) << "every start finds the same folder";
        // Only entries that existed before the call are compared; the folder runtimeDir made is
        // not in the map. For the link case lstat checks the link itself, not its target.
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            const FolderFacts now = factsOf(tmp.filePath(it.key()));
            EXPECT_EQ(now.mode, it->mode) << it.key().toStdString() << " was changed";
            EXPECT_EQ(now.owner, it->owner) << it.key().toStdString() << " was changed";
        }
    }

    // XDG_RUNTIME_DIR, which the session makes for this user alone, when it
    // is set; relative paths do not count.
    QTemporaryDir tmp(test::scratchDir() + QStringLiteral("/runtime-XXXXXX"));
    // TMPDIR points at tmp, so any fallback shows up as Veltrim-<uid> directly below it.
    const ScopedVariable temporary("TMPDIR", tmp.path());
    {
        // An absolute XDG_RUNTIME_DIR is used as given, and the Veltrim folder made inside it must
        // also be 0700.
        const ScopedVariable runtime("XDG_RUNTIME_DIR", tmp.filePath(QStringLiteral("session")));
        makeFolder(tmp.filePath(QStringLiteral("session")), 0700);
        EXPECT_EQ(Paths::runtimeDir().toStdString(), tmp.filePath(QStringLiteral("session/Veltrim")).toStdString());
        EXPECT_EQ(factsOf(tmp.filePath(QStringLiteral("session/Veltrim"))).mode, mode_t(0700));
    }
    {
        // A relative value is treated as if the variable were unset, so the fallback Veltrim-<uid>
        // in TMPDIR is used.
        const ScopedVariable runtime("XDG_RUNTIME_DIR", QStringLiteral("relative/run"));
        EXPECT_EQ(Paths::runtimeDir().toStdString(), tmp.filePath(QStringLiteral("Veltrim-") + uid).toStdString());
    }
}

// Folders another user made where this user's would go (the tests run as
// root, so they can make them).
TEST(Paths, RuntimeFolderPassesOverFoldersOfOtherUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a folder of another user needs root";
    const uid_t other = 4242;
    const auto othersFolder = [other](const QString &path) {
        makeFolder(path, 0700);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), other, other), 0);
    };
    const QString uid = QString::number(::geteuid());

    // In the temporary folder: passed over, and left as it was.
    QTemporaryDir tmp(test::scratchDir() + QStringLiteral("/runtime-XXXXXX"));
    const ScopedVariable temporary("TMPDIR", tmp.path());
    {
        const ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
        othersFolder(tmp.filePath(QStringLiteral("Veltrim-") + uid));
        EXPECT_EQ(Paths::runtimeDir().toStdString(),
                  tmp.filePath(QStringLiteral("Veltrim-%1-1").arg(uid)).toStdString());
        EXPECT_EQ(factsOf(tmp.filePath(QStringLiteral("Veltrim-") + uid)).owner, other);
    }
    // In the runtime folder the session names: the temporary folder then.
    {
        makeFolder(tmp.filePath(QStringLiteral("session")), 0700);
        othersFolder(tmp.filePath(QStringLiteral("session/Veltrim")));
        const ScopedVariable runtime("XDG_RUNTIME_DIR", tmp.filePath(QStringLiteral("session")));
        EXPECT_EQ(Paths::runtimeDir().toStdString(),
                  tmp.filePath(QStringLiteral("Veltrim-%1-1").arg(uid)).toStdString());
    }
    // Every name taken: a folder of the process's own, the same for its
    // whole run.
    {
        QTemporaryDir taken(test::scratchDir() + QStringLiteral("/runtime-XXXXXX"));
        const ScopedVariable temporaryTaken("TMPDIR", taken.path());
        const ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
        othersFolder(taken.filePath(QStringLiteral("Veltrim-") + uid));
        for (int n = 1; n <= 9; ++n)
            othersFolder(taken.filePath(QStringLiteral("Veltrim-%1-%2").arg(uid).arg(n)));
        const QString folder = Paths::runtimeDir();
        EXPECT_TRUE(folder.startsWith(taken.filePath(QStringLiteral("Veltrim-%1-").arg(uid)))) << folder.toStdString();
        EXPECT_EQ(folder.size(), taken.filePath(QStringLiteral("Veltrim-%1-XXXXXX").arg(uid)).size());
        const FolderFacts own = factsOf(folder);
        EXPECT_TRUE(own.directory);
        EXPECT_EQ(own.owner, ::geteuid());
        EXPECT_EQ(own.mode, mode_t(0700));
        EXPECT_EQ(Paths::runtimeDir(), folder);
    }
}
