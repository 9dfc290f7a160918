// The recording choices as stored and read back: every key through its
// rule, wrong types and ranges included, and the automatic stop's fields.
#include "platform/core/UserDefaults.h"
#include "recording/RecordingPreferences.h"

#include "TestSupport.h"

#include <QDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace veltrim;

namespace {

// The defaults the program registers at launch for these keys.
QVariantMap launchDefaults()
{
    // Only these eight keys get defaults. recordingCaptureMode, recordingCameraEnabled and
    // recordingDisplayID have none, yet the first test still expects full screen, camera off and
    // display 0 for them.
    return {{QStringLiteral("recordingStopKey"), 0},        {QStringLiteral("recordingCountdown"), 3},
            {QStringLiteral("recordingAutoStop"), 0},       {QStringLiteral("recordingApplicationMode"), false},
            {QStringLiteral("recordingResolution"), 2},     {QStringLiteral("recordingFrameRate"), 30},
            {QStringLiteral("recordingSystemAudio"), true}, {QStringLiteral("recordingStartShortcut"), 0}};
}

// Each call makes a store at a new uuid-named path under the scratch folder, so no case reads a
// value that another case set. The launch defaults are registered before the store is handed back.
std::unique_ptr<UserDefaults> freshStore()
{
    auto store = std::make_unique<UserDefaults>(
        QDir(test::scratchDir())
            .filePath(QStringLiteral("choices-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))));
    store->registerDefaults(launchDefaults());
    return store;
}

} // namespace

TEST(RecordingPreferences, NothingStoredReadsTheRegisteredChoices)
{
    auto store = freshStore();
    const RecordingPreferences p = RecordingPreferences::load(*store);
    EXPECT_EQ(p.captureMode, RecordingCaptureMode::fullScreen);
    EXPECT_EQ(p.resolutionIndex, 2);
    // The stored frame rate is the rate itself, so 30 reads as 30 fps. frameRateIndex is a
    // separate field: the save test's index 1 writes 60.
    EXPECT_EQ(p.framesPerSecond(), 30);
    EXPECT_EQ(p.countdownSeconds(), 3);
    EXPECT_EQ(p.stopKeyIndex, 0);
    EXPECT_TRUE(p.systemAudio);
    EXPECT_FALSE(p.cameraEnabled);
    EXPECT_FALSE(p.autoStopOn);
    EXPECT_EQ(p.autoStopLimit(), 0);
    // A stored start shortcut of 0 reads as commandShiftR, the same value that out-of-range
    // numbers fall back to in the next test.
    EXPECT_EQ(p.startShortcut(), RecordingStartShortcut::commandShiftR);
    // With nothing stored, the display reads as a present 0 rather than an empty optional. The
    // empty optional appears only for stored numbers below 0 or above 4294967295.
    EXPECT_EQ(p.storedDisplayID, std::optional<quint32>(0));
}

// Each stored value, whatever its type, reads as its key's rule says.
TEST(RecordingPreferences, StoredValuesReadThroughTheirRules)
{
    // key names the single value set on a fresh store, and check judges the loaded preferences.
    // expected is only text for the failure message.
    struct Case {
        const char *key;
        QVariant stored;
        std::function<bool(const RecordingPreferences &)> check;
        const char *expected;
    };
    // Auto-stop is stored as total seconds, so 150 reads as on at 2:30. 5000 is past 59:59, so
    // both fields clamp to 59. A negative, text or list value reads as off at 0:00. The countdown
    // takes 5 (even as a double) and 10, and 7 falls back to 3. A frame rate of 1 falls back to
    // 30.
    const std::vector<Case> cases{
        {"recordingAutoStop", 5000,
         [](auto &p) { return p.autoStopOn && p.autoStopMinutes == 59 && p.autoStopSeconds == 59; }, "Set time, 59:59"},
        {"recordingAutoStop", -5,
         [](auto &p) { return !p.autoStopOn && p.autoStopMinutes == 0 && p.autoStopSeconds == 0; }, "Off, 0:00"},
        {"recordingAutoStop", 150, [](auto &p) { return p.autoStopOn && p.autoStopLimit() == 150; }, "Set time, 2:30"},
        {"recordingAutoStop", QStringLiteral("soon"), [](auto &p) { return !p.autoStopOn && p.autoStopLimit() == 0; },
         "text: Off"},
        {"recordingAutoStop", QVariantList{1, 2}, [](auto &p) { return !p.autoStopOn; }, "a list: Off"},
        {"recordingCaptureMode", 7, [](auto &p) { return p.captureMode == RecordingCaptureMode::region; },
         "clamped to region"},
        {"recordingCaptureMode", -1, [](auto &p) { return p.captureMode == RecordingCaptureMode::fullScreen; },
         "clamped to full screen"},
        {"recordingCaptureMode", QStringLiteral("1"),
         [](auto &p) { return p.captureMode == RecordingCaptureMode::singleWindow; }, "text 1: single window"},
        {"recordingApplicationMode", true, [](auto &p) { return p.captureMode == RecordingCaptureMode::singleWindow; },
         "older switch: single window"},
        {"recordingCountdown", 10, [](auto &p) { return p.countdownSeconds() == 10; }, "10 s"},
        {"recordingCountdown", 5.0, [](auto &p) { return p.countdownSeconds() == 5; }, "5 s"},
        {"recordingCountdown", 7, [](auto &p) { return p.countdownSeconds() == 3; }, "anything else: 3 s"},
        {"recordingFrameRate", 60, [](auto &p) { return p.framesPerSecond() == 60; }, "60 fps"},
        {"recordingFrameRate", 1, [](auto &p) { return p.framesPerSecond() == 30; },
         "the index is not the rate: 30 fps"},
        {"recordingResolution", 1, [](auto &p) { return p.resolution() == RecordingResolution::fourK; }, "4K"},
        {"recordingResolution", 9, [](auto &p) { return p.resolution() == RecordingResolution::original; }, "original"},
        {"recordingStopKey", 9, [](auto &p) { return p.stopKey() == RecordingStopKey::commandEscape; },
         "clamped to Super+Esc"},
        {"recordingStopKey", -3, [](auto &p) { return p.stopKey() == RecordingStopKey::doubleEscape; },
         "clamped to double Esc"},
        {"recordingStartShortcut", 7,
         [](auto &p) { return p.startShortcut() == RecordingStartShortcut::commandShiftR; }, "7: the first"},
        {"recordingStartShortcut", -1,
         [](auto &p) { return p.startShortcut() == RecordingStartShortcut::commandShiftR; }, "-1: the first"},
        {"recordingStartShortcut", 3, [](auto &p) { return p.startShortcut() == RecordingStartShortcut::none; },
         "3: none"},
        {"recordingSystemAudio", QStringLiteral("no"), [](auto &p) { return !p.systemAudio; }, "text no: off"},
        {"recordingCameraEnabled", 1, [](auto &p) { return p.cameraEnabled; }, "1: on"},
        {"recordingDisplayID", qint64(4294967295LL),
         [](auto &p) { return p.storedDisplayID == std::optional<quint32>(4294967295u); }, "largest display number"},
        {"recordingDisplayID", qint64(4294967296LL), [](auto &p) { return !p.storedDisplayID; }, "past 32 bits: none"},
        {"recordingDisplayID", -1, [](auto &p) { return !p.storedDisplayID; }, "negative: none"},
    };
    // Every case gets its own fresh store, so only its one key differs from the launch defaults,
    // and the message names key and value on failure.
    for (const Case &c : cases) {
        auto store = freshStore();
        store->set(QString::fromLatin1(c.key), c.stored);
        EXPECT_TRUE(c.check(RecordingPreferences::load(*store)))
            << c.key << " = " << c.stored.toString().toStdString() << ": expected " << c.expected;
    }
    // A stored mode, even out of range, wins over the older single-window
    // switch.
    auto store = freshStore();
    // Stored mode -1 clamps to full screen, and that still overrides the older switch, which on
    // its own reads as single window.
    store->set(QStringLiteral("recordingCaptureMode"), -1);
    store->set(QStringLiteral("recordingApplicationMode"), true);
    EXPECT_EQ(RecordingPreferences::load(*store).captureMode, RecordingCaptureMode::fullScreen);
}

TEST(RecordingPreferences, AutoStopFieldsTakeTheNumberTheTextStartsWithWithinZeroTo59)
{
    // Each text goes into both fields. The number it starts with is taken, with leading spaces and
    // a plus sign allowed, and clamped to 0...59. Text with no number, and the empty string, give
    // 0. A number too large for any integer gives 59, not a failure.
    const std::vector<std::pair<QString, int>> typed{
        {QStringLiteral("75"), 59}, {QStringLiteral("12abc"), 12},
        {QStringLiteral("-3"), 0},  {QStringLiteral("abc"), 0},
        {QStringLiteral("  7"), 7}, {QStringLiteral("+8"), 8},
        {QStringLiteral(""), 0},    {QStringLiteral("99999999999999999999999999"), 59},
    };
    for (const auto &[text, shown] : typed) {
        RecordingPreferences p;
        p.autoStopOn = true;
        p.typeAutoStop(RecordingPreferences::minutes, text);
        p.typeAutoStop(RecordingPreferences::seconds, text);
        EXPECT_EQ(p.autoStopMinutes, shown) << text.toStdString();
        // Minutes and seconds hold the same value, so the limit is shown*60 + shown = shown*61.
        // For example, "12abc" gives 12:12, which is 732 seconds.
        EXPECT_EQ(p.autoStopLimit(), shown * 61) << text.toStdString();
    }
    RecordingPreferences p;
    // Steps clamp as well: 60 up from 0 stops at 59, and a step of the lowest qint64 lands on 0.
    p.stepAutoStop(RecordingPreferences::seconds, 60);
    EXPECT_EQ(p.autoStopSeconds, 59);
    p.stepAutoStop(RecordingPreferences::seconds, std::numeric_limits<qint64>::min());
    EXPECT_EQ(p.autoStopSeconds, 0);
}

TEST(RecordingPreferences, SetTimeStartsAtOneMinuteOnlyFromZero)
{
    auto store = freshStore();
    RecordingPreferences p = RecordingPreferences::load(*store);
    // Turning the stop on from 0:00 sets 1:00, which the save below writes as 60 seconds.
    p.setAutoStopOn(true);
    EXPECT_EQ(p.autoStopMinutes, 1);
    EXPECT_EQ(p.autoStopSeconds, 0);
    p.save(*store, std::nullopt);
    EXPECT_EQ(store->integer(QStringLiteral("recordingAutoStop")), 60);

    // From 2:30 it stays 2:30.
    p.autoStopOn = false;
    p.autoStopMinutes = 2;
    p.autoStopSeconds = 30;
    p.setAutoStopOn(true);
    EXPECT_EQ(p.autoStopLimit(), 150);

    // "Set time" with 0:00 typed in stores 0, and the next load is "Off".
    p.typeAutoStop(RecordingPreferences::minutes, QStringLiteral("0"));
    p.typeAutoStop(RecordingPreferences::seconds, QStringLiteral("0"));
    p.save(*store, std::nullopt);
    EXPECT_EQ(store->integer(QStringLiteral("recordingAutoStop")), 0);
    EXPECT_FALSE(RecordingPreferences::load(*store).autoStopOn);
}

TEST(RecordingPreferences, SavingWritesTheNineKeysAsTheyAreReadBack)
{
    auto store = freshStore();
    // This is stored before load, so storedDisplayID already holds 77 when the save without a
    // selected display runs.
    store->set(QStringLiteral("recordingDisplayID"), 77);
    RecordingPreferences p = RecordingPreferences::load(*store);
    p.captureMode = RecordingCaptureMode::singleWindow;
    p.resolutionIndex = 1;
    p.frameRateIndex = 1;
    p.countdownIndex = 2;
    p.stopKeyIndex = 1;
    p.systemAudio = false;
    p.autoStopOn = true;
    p.autoStopMinutes = 3;
    p.autoStopSeconds = 4;
    // Without a selected display the stored one stays.
    p.save(*store, std::nullopt);
    EXPECT_EQ(store->integer(QStringLiteral("recordingDisplayID")), 77);
    EXPECT_EQ(store->integer(QStringLiteral("recordingCaptureMode")), 1);
    EXPECT_TRUE(store->boolean(QStringLiteral("recordingApplicationMode")));
    EXPECT_EQ(store->integer(QStringLiteral("recordingResolution")), 1);
    // Indices are saved as their values: frame index 1 writes 60 fps and countdown index 2 writes
    // 10 seconds. Resolution and stop key are written as the index itself.
    EXPECT_EQ(store->integer(QStringLiteral("recordingFrameRate")), 60);
    EXPECT_EQ(store->integer(QStringLiteral("recordingCountdown")), 10);
    EXPECT_EQ(store->integer(QStringLiteral("recordingStopKey")), 1);
    EXPECT_FALSE(store->boolean(QStringLiteral("recordingSystemAudio")));
    // 3 minutes and 4 seconds save as 3*60 + 4 = 184.
    EXPECT_EQ(store->integer(QStringLiteral("recordingAutoStop")), 184);

    p.captureMode = RecordingCaptureMode::region;
    // 4000000000 is above the qint32 range but within quint32, and it is both stored and read back
    // unchanged.
    p.save(*store, 4000000000u);
    EXPECT_EQ(store->integer(QStringLiteral("recordingCaptureMode")), 2);
    EXPECT_FALSE(store->boolean(QStringLiteral("recordingApplicationMode")));
    EXPECT_EQ(store->integer(QStringLiteral("recordingDisplayID")), 4000000000LL);

    // And it all reads back as saved.
    const RecordingPreferences back = RecordingPreferences::load(*store);
    EXPECT_EQ(back.captureMode, RecordingCaptureMode::region);
    // Resolution index 1 reads as fourK and stop key index 1 as f8, matching the single-key cases
    // above.
    EXPECT_EQ(back.resolution(), RecordingResolution::fourK);
    EXPECT_EQ(back.framesPerSecond(), 60);
    EXPECT_EQ(back.countdownSeconds(), 10);
    EXPECT_EQ(back.stopKey(), RecordingStopKey::f8);
    EXPECT_EQ(back.autoStopLimit(), 184);
    EXPECT_EQ(back.storedDisplayID, std::optional<quint32>(4000000000u));
}
