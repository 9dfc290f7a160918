// The save folder's rules with a fake codec (references that fail, go
// stale, or need access started), and the path codec used on Linux.
#include "platform/core/UserDefaults.h"
#include "recording/RecordingDirectoryAccess.h"

#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

using namespace veltrim;

namespace {

// Keys under which the reference and the plain path live in the store. Tests write them directly
// to set up what a later directory() call finds, and read them back to check what select() wrote.
const QString referenceKey = QStringLiteral("recordingDirectoryBookmark");
const QString pathKey = QStringLiteral("recordingDirectory");

// References are "ref:" + path; "bad" never resolves, "stale:" + path
// resolves stale; access can be refused; starts and stops are counted.
class FakeCodec : public RecordingDirectoryCodec
{
public:
    // The log is held through a shared_ptr by both the test and the codec. A test can therefore
    // flip refuseAccess or refuseReference after the codec has been handed over, and still read
    // every start and stop that was logged.
    struct Log {
        QStringList started, stopped;
        bool refuseAccess = false;
        bool refuseReference = false;
    };
    explicit FakeCodec(std::shared_ptr<Log> log)
        : m_log(std::move(log))
    {}
    // With refuseReference set, select() fails at this step, which the last part of the
    // folder-choosing test relies on.
    Result<QByteArray> reference(const QString &folder) override
    {
        if (m_log->refuseReference)
            return Error{QStringLiteral("Test"), 1, QStringLiteral("no reference")};
        return QByteArray("ref:") + folder.toUtf8();
    }
    // Each prefix, 4 or 6 bytes, is cut off. For example "stale:/tmp/x" resolves to /tmp/x marked
    // stale, which the owner is expected to rewrite as "ref:/tmp/x". Any other bytes, such as
    // "bad", fail.
    Result<Resolved> resolve(const QByteArray &reference) override
    {
        if (reference.startsWith("ref:"))
            return Resolved{QString::fromUtf8(reference.mid(4)), false};
        if (reference.startsWith("stale:"))
            return Resolved{QString::fromUtf8(reference.mid(6)), true};
        return Error{QStringLiteral("Test"), 2, QStringLiteral("unresolvable")};
    }
    // A refused start is not logged, so started lists only folders whose access actually began.
    bool startAccess(const QString &folder) override
    {
        if (m_log->refuseAccess)
            return false;
        m_log->started << folder;
        return true;
    }
    void stopAccess(const QString &folder) override { m_log->stopped << folder; }

private:
    std::shared_ptr<Log> m_log;
};

// Each Fixture gets its own store file, named with a fresh UUID, so no case sees values left by
// another. It also holds two real temporary folders that exist for the fixture's lifetime.
struct Fixture {
    std::unique_ptr<UserDefaults> store = std::make_unique<UserDefaults>(
        QDir(test::scratchDir())
            .filePath(QStringLiteral("folder-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))));
    std::shared_ptr<FakeCodec::Log> log = std::make_shared<FakeCodec::Log>();
    QTemporaryDir first, second;

    // Each call builds a new RecordingDirectoryAccess over the same store and log. The codec is
    // given away, but the log stays reachable here for checks.
    std::unique_ptr<RecordingDirectoryAccess> access(bool sandboxed)
    {
        return std::make_unique<RecordingDirectoryAccess>(*store, sandboxed, std::make_unique<FakeCodec>(log));
    }
};

} // namespace

// Table of what is stored against sandbox mode. The field found says whether directory() returns a
// folder. A sandboxed owner ignores a bare path, and an unresolvable reference is not replaced by
// the good path beside it.
TEST(RecordingDirectoryAccess, WhichStoredFormCounts)
{
    struct Case {
        const char *what;
        bool sandboxed;
        std::optional<QByteArray> reference; // "%1" stands for the first folder
        bool storePath;
        bool found;
    };
    const std::vector<Case> cases{
        {"nothing stored", false, std::nullopt, false, false},
        {"nothing stored, sandboxed", true, std::nullopt, false, false},
        {"only the path", false, std::nullopt, true, true},
        {"only the path, sandboxed", true, std::nullopt, true, false},
        {"a reference", true, QByteArray("ref:%1"), false, true},
        {"an unresolvable reference beside a good path", false, QByteArray("bad"), true, false},
    };
    for (const Case &c : cases) {
        // A fresh Fixture per case keeps one case's stored keys out of the next.
        Fixture f;
        if (c.reference)
            f.store->set(referenceKey, QByteArray(*c.reference).replace("%1", f.first.path().toUtf8()));
        if (c.storePath)
            f.store->set(pathKey, f.first.path());
        const std::optional<QString> folder = f.access(c.sandboxed)->directory();
        EXPECT_EQ(folder.has_value(), c.found) << c.what;
        // The result is compared with the absolute form of the folder's path.
        if (folder && c.found)
            EXPECT_EQ(*folder, QDir(f.first.path()).absolutePath()) << c.what;
    }
}

// The first read finds the reference stale and stores a renewed one made by the codec. The second
// read must not call startAccess again, and close() ends that single access exactly once.
TEST(RecordingDirectoryAccess, StaleReferenceIsRenewedAndAccessIsStartedOnce)
{
    Fixture f;
    f.store->set(referenceKey, QByteArray("stale:") + f.first.path().toUtf8());
    auto access = f.access(true);
    EXPECT_TRUE(access->directory());
    EXPECT_EQ(f.store->data(referenceKey), QByteArray("ref:") + f.first.path().toUtf8());
    EXPECT_TRUE(access->directory());
    EXPECT_EQ(f.log->started, QStringList{f.first.path()}) << "later reads only check the folder";
    access->close();
    EXPECT_EQ(f.log->stopped, QStringList{f.first.path()});
}

// A refused start is not remembered as a failure. The next directory() call resolves the same
// stored reference and tries again.
TEST(RecordingDirectoryAccess, SandboxWithoutAccessTriesAgainNextTime)
{
    Fixture f;
    f.store->set(referenceKey, QByteArray("ref:") + f.first.path().toUtf8());
    f.log->refuseAccess = true;
    auto access = f.access(true);
    EXPECT_FALSE(access->directory());
    f.log->refuseAccess = false;
    EXPECT_TRUE(access->directory());
}

// The folder's existence is checked on every read, so it disappears and reappears with the
// directory on disk without another select().
TEST(RecordingDirectoryAccess, DeletedFolderIsNoFolderUntilItComesBack)
{
    Fixture f;
    const QString path = f.first.path() + QStringLiteral("/Videos");
    ASSERT_TRUE(QDir().mkpath(path));
    auto access = f.access(false);
    ASSERT_TRUE(access->select(path));
    EXPECT_EQ(access->directory(), std::optional<QString>(path));
    ASSERT_TRUE(QDir(path).removeRecursively());
    EXPECT_FALSE(access->directory());
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_TRUE(access->directory());
    // A file standing where the folder was is not a folder.
    ASSERT_TRUE(QDir(path).removeRecursively());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_FALSE(access->directory());
}

// select() stores both the reference and the path, and choosing a new folder ends access to the
// one before.
TEST(RecordingDirectoryAccess, ChoosingAFolderStoresBothFormsAndEndsThePreviousAccess)
{
    Fixture f;
    auto access = f.access(false);
    ASSERT_TRUE(access->select(f.first.path()));
    EXPECT_EQ(f.store->data(referenceKey), QByteArray("ref:") + f.first.path().toUtf8());
    EXPECT_EQ(f.store->string(pathKey), std::optional<QString>(f.first.path()));

    ASSERT_TRUE(access->select(f.second.path()));
    EXPECT_EQ(f.log->stopped, QStringList{f.first.path()});
    EXPECT_EQ(access->directory(), std::optional<QString>(QDir(f.second.path()).absolutePath()));

    // The same folder again: access starts anew, the old one ends.
    ASSERT_TRUE(access->select(f.second.path()));
    // Selecting the current folder again starts a second access and stops the first, so the counts
    // are 2 and 1.
    EXPECT_EQ(f.log->started.count(f.second.path()), 2);
    EXPECT_EQ(f.log->stopped.count(f.second.path()), 1);

    // A folder without a reference is refused; the previous one stays.
    f.log->refuseReference = true;
    // Access to the refused folder does start, since refuseAccess is false; only making its
    // reference fails. That start is then stopped, which accounts for the one extra entry checked
    // below.
    const QStringList stoppedBefore = f.log->stopped;
    EXPECT_FALSE(access->select(f.first.path()));
    EXPECT_EQ(access->directory(), std::optional<QString>(QDir(f.second.path()).absolutePath()));
    EXPECT_EQ(f.store->string(pathKey), std::optional<QString>(f.second.path()));
    EXPECT_EQ(f.log->stopped.size(), stoppedBefore.size() + 1) << "the refused folder's own access was ended";
}

// The path codec stores the path as UTF-8 without its trailing slash, and refuses relative paths
// both ways.
TEST(RecordingDirectoryAccess, PathCodecStoresTheAbsolutePath)
{
    PathDirectoryCodec codec;
    const Result<QByteArray> reference = codec.reference(QStringLiteral("/home/ann/Videos/"));
    ASSERT_TRUE(reference);
    EXPECT_EQ(*reference, QByteArray("/home/ann/Videos"));
    EXPECT_EQ(codec.resolve(*reference)->path, QStringLiteral("/home/ann/Videos"));
    EXPECT_FALSE(codec.reference(QStringLiteral("Videos")));
    // The malformed references are a relative path, one holding a zero byte, and raw high bytes.
    // The explicit length of 4 keeps the zero byte, which the constructor from a plain char
    // pointer would cut off. The failure message prints them as hex because they may not print as
    // text.
    for (const QByteArray &bad : {QByteArray("Videos"), QByteArray("/a\0b", 4), QByteArray("/\xff\xfe")})
        EXPECT_FALSE(codec.resolve(bad)) << bad.toHex().toStdString();

    // The program's own store, end to end.
    Fixture f;
    {
        // This is built with the constructor's defaults. The inner scope destroys it before later
        // is made, so the second object sees only what the first left in the store.
        RecordingDirectoryAccess access(*f.store);
        ASSERT_TRUE(access.select(f.first.path()));
    }
    RecordingDirectoryAccess later(*f.store);
    EXPECT_EQ(later.directory(), std::optional<QString>(QDir(f.first.path()).absolutePath()));
}

// The home prefix is replaced by "~" only at a folder boundary. A trailing slash on home still
// matches, while a sibling whose name merely starts with the home folder's name does not. A root
// home of "/" abbreviates nothing.
TEST(RecordingDirectoryAccess, HomeFolderAbbreviation)
{
    EXPECT_EQ(abbreviatedPath(QStringLiteral("/home/ann"), QStringLiteral("/home/ann")), QStringLiteral("~"));
    EXPECT_EQ(abbreviatedPath(QStringLiteral("/home/ann/Videos"), QStringLiteral("/home/ann/")),
              QStringLiteral("~/Videos"));
    EXPECT_EQ(abbreviatedPath(QStringLiteral("/home/annex"), QStringLiteral("/home/ann")),
              QStringLiteral("/home/annex"));
    EXPECT_EQ(abbreviatedPath(QStringLiteral("/srv/x"), QStringLiteral("/")), QStringLiteral("/srv/x"));
}
