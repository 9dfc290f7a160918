// The settings store: typed reads with explicit coercion, registered
// defaults that are never written, removal and values that keep their type.
#include "platform/core/UserDefaults.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <limits>

using namespace veltrim;

namespace {

// Each call names a new file in the scratch folder (store-1, store-2 and so on) from a counter
// shared by all tests in this program, so no test reads another test's file.
QString freshFile()
{
    static int serial = 0;
    return QDir(test::scratchDir()).filePath(QStringLiteral("store-%1").arg(++serial));
}

} // namespace

// Each case writes through one store, which is destroyed at the end of the inner block, and reads
// through a new store on the same file. The checks therefore cover the round trip through the
// file, not only memory. All cases reuse one key in one file, each overwriting the one before.
TEST(UserDefaults, TypedReadsCoerceStoredValuesOfEveryType)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        QVariant stored;
        qint64 integer;
        // NaN compares unequal even to itself, so such rows are checked with isnan instead.
        double real; // NaN here means "expect NaN"
        bool boolean;
        std::optional<QString> string;
    };
    // Reals truncate toward zero as integers (2.7 gives 2, -2.7 gives -2) and saturate past the
    // qint64 range (1e30 gives max). NaN reads as 0 and false. Text reads its leading digits ("12
    // px" gives 12) or 0 when there are none, while "YES" is true but still 0. Lists have no
    // string, and byte arrays read like text.
    const Case cases[] = {
        {"whole number", 42, 42, 42, true, QStringLiteral("42")},
        {"zero", 0, 0, 0, false, QStringLiteral("0")},
        {"negative", -5, -5, -5, true, QStringLiteral("-5")},
        {"real truncates", 2.7, 2, 2.7, true, QStringLiteral("2.7")},
        {"negative real truncates toward zero", -2.7, -2, -2.7, true, QStringLiteral("-2.7")},
        {"huge real saturates", 1e30, std::numeric_limits<qint64>::max(), 1e30, true, QStringLiteral("1e+30")},
        {"NaN", nan, 0, nan, false, QStringLiteral("nan")},
        {"true", true, 1, 1, true, QStringLiteral("1")},
        {"false", false, 0, 0, false, QStringLiteral("0")},
        {"numeric text", QStringLiteral("12"), 12, 12, true, QStringLiteral("12")},
        {"text with a unit", QStringLiteral("12 px"), 12, 12, true, QStringLiteral("12 px")},
        {"text that is no number", QStringLiteral("abc"), 0, 0, false, QStringLiteral("abc")},
        {"yes", QStringLiteral("YES"), 0, 0, true, QStringLiteral("YES")},
        {"text zero", QStringLiteral("0"), 0, 0, false, QStringLiteral("0")},
        {"list", QVariantList{1, 2}, 0, 0, false, std::nullopt},
        {"bytes", QByteArray("7"), 7, 7, true, QStringLiteral("7")},
    };
    const QString file = freshFile();
    for (const Case &c : cases) {
        {
            UserDefaults store(file);
            store.set(QStringLiteral("key"), c.stored);
        }
        // Read back from the file by a new store: the type survived.
        UserDefaults store(file);
        // The stored type must come back unchanged from the file: an int stays an int rather than
        // turning into a double or a string.
        EXPECT_EQ(store.object(QStringLiteral("key")).typeId(), c.stored.typeId()) << c.name;
        EXPECT_EQ(store.integer(QStringLiteral("key")), c.integer) << c.name;
        if (std::isnan(c.real))
            EXPECT_TRUE(std::isnan(store.real(QStringLiteral("key")))) << c.name;
        else
            EXPECT_DOUBLE_EQ(store.real(QStringLiteral("key")), c.real) << c.name;
        EXPECT_EQ(store.boolean(QStringLiteral("key")), c.boolean) << c.name;
        if (c.string)
            EXPECT_EQ(store.string(QStringLiteral("key")), c.string) << c.name;
        else
            EXPECT_FALSE(store.string(QStringLiteral("key")).has_value()) << c.name;
    }
}

// contains sees only stored keys, while typed reads fall back to registered defaults. The reopened
// store registers nothing and finds showDragTrail neither stored nor defaulted, so registrations
// live only in the store that made them.
TEST(UserDefaults, RegisteredDefaultsAnswerReadsButAreNeverStored)
{
    const QString file = freshFile();
    {
        UserDefaults store(file);
        store.registerDefaults({{QStringLiteral("diameter"), 110.0}, {QStringLiteral("showDragTrail"), true}});
        store.registerDefaults({{QStringLiteral("color"), 2}});
        EXPECT_FALSE(store.contains(QStringLiteral("diameter")));
        EXPECT_DOUBLE_EQ(store.real(QStringLiteral("diameter")), 110.0);
        EXPECT_TRUE(store.boolean(QStringLiteral("showDragTrail")));
        EXPECT_EQ(store.integer(QStringLiteral("color")), 2) << "a later registration adds to the earlier one";

        store.set(QStringLiteral("diameter"), 80.5);
        EXPECT_TRUE(store.contains(QStringLiteral("diameter")));
        EXPECT_DOUBLE_EQ(store.real(QStringLiteral("diameter")), 80.5);
        store.remove(QStringLiteral("diameter"));
        EXPECT_FALSE(store.contains(QStringLiteral("diameter")));
        // With no stored value left, the read falls back to the registered 110.0.
        EXPECT_DOUBLE_EQ(store.real(QStringLiteral("diameter")), 110.0) << "removal uncovers the default";
    }
    UserDefaults reopened(file);
    EXPECT_FALSE(reopened.contains(QStringLiteral("showDragTrail")));
    EXPECT_FALSE(reopened.boolean(QStringLiteral("showDragTrail")));
    // Missing keys without a default.
    EXPECT_EQ(reopened.integer(QStringLiteral("missing")), 0);
    EXPECT_EQ(reopened.real(QStringLiteral("missing")), 0.0);
    EXPECT_FALSE(reopened.string(QStringLiteral("missing")).has_value());
    EXPECT_TRUE(reopened.array(QStringLiteral("missing")).isEmpty());
    EXPECT_TRUE(reopened.data(QStringLiteral("missing")).isEmpty());
}

// Lists and raw bytes survive the file unchanged, and a key containing a dot is kept exactly as
// given. sync() writes the file at once, before the store closes.
TEST(UserDefaults, KeepsArraysDataAndNestedValues)
{
    const QString file = freshFile();
    const QVariantList origin{12.5, -3};
    const QByteArray json("{\"x\":0.97}");
    {
        UserDefaults store(file);
        store.set(QStringLiteral("recordingIndicatorOrigin.7"), origin);
        store.set(QStringLiteral("recordingCameraSettings"), json);
        store.sync();
    }
    UserDefaults store(file);
    EXPECT_EQ(store.array(QStringLiteral("recordingIndicatorOrigin.7")), origin);
    EXPECT_EQ(store.data(QStringLiteral("recordingCameraSettings")), json);
}

TEST(UserDefaults, ACorruptFileReadsAsEmptyWithoutCrashing)
{
    // None of these contents is a valid store, and each must read as an empty store. The
    // registered default is then still what answers the read.
    for (const QByteArray &junk :
         {QByteArray("not a settings file"), QByteArray("VELD\0\0\0\1garbage", 16), QByteArray(3, '\xff')}) {
        const QString file = freshFile();
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(junk);
        out.close();
        UserDefaults store(file);
        store.registerDefaults({{QStringLiteral("duration"), 0.9}});
        EXPECT_FALSE(store.contains(QStringLiteral("duration")));
        EXPECT_DOUBLE_EQ(store.real(QStringLiteral("duration")), 0.9);
    }
}

// Changes wait for one write together, which comes when the event loop runs.
TEST(UserDefaults, ChangesAreWrittenTogetherOnceTheEventLoopRuns)
{
    // fileWrites is a count shared across the whole process, so a write the standard store still
    // had waiting could land during this test and spoil the comparison.
    UserDefaults::standard().sync(); // no other write waits meanwhile
    const QString file = freshFile();
    UserDefaults store(file);
    const std::uint64_t before = UserDefaults::fileWrites();
    // 120 sets plus a removal of an absent key write nothing yet. The last diameter set is 100 +
    // 59 = 159.
    for (int step = 0; step < 60; ++step) {
        store.set(QStringLiteral("diameter"), 100.0 + step);
        store.set(QStringLiteral("duration"), 1.0);
    }
    store.remove(QStringLiteral("missing"));
    EXPECT_EQ(UserDefaults::fileWrites(), before) << "nothing written per change";
    EXPECT_TRUE(store.writePending());
    EXPECT_DOUBLE_EQ(store.real(QStringLiteral("diameter")), 159) << "reads see the change at once";
    EXPECT_FALSE(QFile::exists(file)) << "the file is not written yet";

    // Runs the event loop in 50 ms slices for up to 10 s until the pending write is done. All the
    // changes together must cost exactly one write.
    QElapsedTimer waited;
    waited.start();
    while (store.writePending() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(store.writePending());
    EXPECT_EQ(UserDefaults::fileWrites(), before + 1);
    UserDefaults reader(file);
    EXPECT_DOUBLE_EQ(reader.real(QStringLiteral("diameter")), 159);
    EXPECT_DOUBLE_EQ(reader.real(QStringLiteral("duration")), 1.0);
}

TEST(UserDefaults, SettingTheHeldValueChangesNothingAndSyncWritesAtOnce)
{
    const QString file = freshFile();
    UserDefaults store(file);
    store.set(QStringLiteral("color"), 2);
    store.sync();
    EXPECT_FALSE(store.writePending());
    // Flushed again so that only this store's writes move the shared count.
    UserDefaults::standard().sync();
    const std::uint64_t before = UserDefaults::fileWrites();

    // Setting the same type and value and removing an absent key both leave nothing to write. 2.0
    // differs from 2 by type alone, yet it counts as a change, and Double becomes the stored type.
    store.set(QStringLiteral("color"), 2);
    store.remove(QStringLiteral("never stored"));
    EXPECT_FALSE(store.writePending()) << "same type, same value: nothing to write";
    store.set(QStringLiteral("color"), 2.0);
    EXPECT_TRUE(store.writePending()) << "another type is another value";
    EXPECT_EQ(store.object(QStringLiteral("color")).typeId(), QMetaType::Double);

    store.sync();
    EXPECT_FALSE(store.writePending());
    EXPECT_EQ(UserDefaults::fileWrites(), before + 1);
    EXPECT_EQ(UserDefaults(file).object(QStringLiteral("color")).typeId(), QMetaType::Double);
}

// A store that goes away with a write waiting writes it first.
TEST(UserDefaults, DestroyingTheStoreWritesWhatWaits)
{
    // The store is dropped with a write still waiting, and a new store must find the value in the
    // file.
    const QString file = freshFile();
    {
        UserDefaults store(file);
        store.set(QStringLiteral("retainTrail"), true);
        EXPECT_TRUE(store.writePending());
    }
    EXPECT_TRUE(UserDefaults(file).boolean(QStringLiteral("retainTrail")));
}
