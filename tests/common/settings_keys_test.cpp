// The settings key table: the registered defaults built from it, and no key
// spelled anywhere else in the sources.
#include "common/SettingsKeys.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace veltrim;

TEST(SettingsKeys, RegisteredDefaultsAreTheNineteenOfLaunchWithTheirTypes)
{
    const QVariantMap defaults = registeredDefaults();
    ASSERT_EQ(defaults.size(), 19);
    struct Expected {
        const char *key;
        QVariant value;
    };
    const Expected expected[] = {
        {"diameter", 110.0},           {"duration", 0.9},          {"color", 0},
        {"leftClickEffect", 0},        {"rightClickEffect", 0},    {"showDragTrail", true},
        {"trailWidth", 4.0},           {"retainTrail", false},     {"showPointerHighlight", false},
        {"pointerDiameter", 64.0},     {"pointerOpacity", 0.22},   {"recordingStopKey", 0},
        {"recordingCountdown", 3},     {"recordingAutoStop", 0},   {"recordingApplicationMode", false},
        {"recordingResolution", 2},    {"recordingFrameRate", 30}, {"recordingSystemAudio", true},
        {"recordingStartShortcut", 0},
    };
    for (const Expected &e : expected) {
        const QVariant value = defaults.value(QString::fromLatin1(e.key));
        EXPECT_EQ(value.typeId(), e.value.typeId()) << e.key;
        EXPECT_EQ(value, e.value) << e.key;
    }
    // sendCrashReports is in the key table with a default of true, but it is kept out of the
    // registered defaults.
    EXPECT_FALSE(defaults.contains(SettingsKeys::sendCrashReports.key())) << "registered by the usage reporter";
    EXPECT_EQ(SettingsKeys::sendCrashReports.defaultValue(), QVariant(true));
}

// The test has two passes: first it checks that no name appears twice in SettingsKeys::all(), then
// it scans the sources for other spellings of those names.
TEST(SettingsKeys, NamesAreUniqueAndSpelledOnlyInTheTable)
{
    QSet<QString> names;
    for (const SettingKey *key : SettingsKeys::all()) {
        EXPECT_FALSE(names.contains(key->key())) << key->name << " twice in the table";
        names.insert(key->key());
    }
    // A key written as a literal in the code (comments do not count)
    // outside the table is a second spelling that can drift.
    static const QRegularExpression comment(QStringLiteral(R"re(//[^\n]*|/\*.*?\*/)re"),
                                            QRegularExpression::DotMatchesEverythingOption);
    // Only a whole quoted run of word characters is captured: "diameter" matches, but a quoted
    // phrase with spaces does not.
    static const QRegularExpression literal(QStringLiteral(R"re("(\w+)")re"));
    QDirIterator it(QStringLiteral(VELTRIM_SOURCE_DIR "/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        // The table's own header is the one allowed spelling of each key, so it is skipped.
        if (path.endsWith(QStringLiteral("/common/SettingsKeys.h")))
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        const QString code = QString::fromUtf8(file.readAll()).remove(comment);
        auto matches = literal.globalMatch(code);
        while (matches.hasNext()) {
            const QString word = matches.next().captured(1);
            EXPECT_FALSE(names.contains(word))
                << path.toStdString() << " spells the key \"" << word.toStdString() << "\"";
        }
    }
    // Requiring more than 50 files stops the test from passing when the source path is wrong and
    // nothing is scanned.
    EXPECT_GT(files, 50) << "the source scan found the sources";
}
