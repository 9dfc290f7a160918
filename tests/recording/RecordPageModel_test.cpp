// The Record page's state without a window: what a start records, why a
// start is refused, and what the page enables.
#include "common/AppLanguage.h"
#include "recording/RecordPageModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace veltrim;

namespace {

// The display ids (7 and 3) differ from their list positions, so a request that carries 7 shows
// the display was picked by id and not by index.
const RecordingDisplay studio{7, QStringLiteral("Studio"), QSize(2560, 1440)};
const RecordingDisplay laptop{3, QStringLiteral("Laptop"), QSize(1920, 1200)};

// Each case gets a fresh model from this helper. Its displays are listed Laptop first, yet id 7
// (Studio) is selected. Its two microphones share one name and differ only by id.
RecordPageModel modelWith(const QString &folder)
{
    RecordPageModel model;
    model.targets.refreshDisplays({laptop, studio}, 7);
    // Only the ids tell these apart. The case that calls selectMicrophone(2) expects the second
    // id, "alsa_input.usb-2".
    model.targets.refreshMicrophones({{QStringLiteral("alsa_input.usb-1"), QStringLiteral("USB Mic")},
                                      {QStringLiteral("alsa_input.usb-2"), QStringLiteral("USB Mic")}});
    model.saveFolder = folder;
    return model;
}

// The context carries camera settings, but the defaults case still expects none in the request.
// The request gets them only once the page's cameraEnabled choice is on, as the quality case
// shows.
StartContext contextAt(const QDateTime &now)
{
    StartContext context;
    context.now = now;
    context.overlayWindowIDs = {0x1200001, 0x1400002};
    context.cameraSettings = RecordingCameraSettings{};
    return context;
}

// This fixed moment makes every name predictable: the date, then hours, minutes and seconds, then
// milliseconds padded to three digits (7 ms becomes 007).
const QDateTime startTime(QDate(2026, 12, 16), QTime(20, 5, 9, 7));

} // namespace

// The cases are table-driven: each one changes a fresh model, plans a start and checks the
// request.
TEST(RecordPageModel, StartRequestCarriesEveryChoice)
{
    struct Case {
        const char *what;
        std::function<void(RecordPageModel &)> choose;
        std::function<void(const RecordingRequest &)> check;
    };
    // With no changes, the model yields 30 fps, a 3-second countdown, no auto stop and a
    // double-Escape stop key.
    const std::vector<Case> cases{
        {"defaults: the selected display, full screen, default microphone", [](RecordPageModel &) {},
         [](const RecordingRequest &r) {
             EXPECT_EQ(r.displayID, 7u);
             EXPECT_FALSE(r.region);
             EXPECT_FALSE(r.windowOnly);
             EXPECT_EQ(r.microphoneID, std::nullopt);
             EXPECT_EQ(r.resolution, RecordingResolution::original);
             EXPECT_EQ(r.framesPerSecond, 30);
             EXPECT_EQ(r.seconds, 3);
             EXPECT_EQ(r.autoStopAfter, 0);
             EXPECT_EQ(r.stopKey, RecordingStopKey::doubleEscape);
             EXPECT_TRUE(r.systemAudio);
             EXPECT_FALSE(r.cameraSettings);
             EXPECT_EQ(r.overlayWindowIDs, (QSet<quint32>{0x1200001, 0x1400002}));
         }},
        {"single window: no region, window only",
         [](RecordPageModel &m) {
             m.choices.captureMode = RecordingCaptureMode::singleWindow;
             m.storedRegion = RecordingRegion{7, 0.1, 0.1, 0.5, 0.5};
         },
         [](const RecordingRequest &r) {
             EXPECT_TRUE(r.windowOnly);
             EXPECT_FALSE(r.region);
         }},
        {"region mode: the stored region of the selected display",
         [](RecordPageModel &m) {
             m.choices.captureMode = RecordingCaptureMode::region;
             m.storedRegion = RecordingRegion{7, 0.25, 0.5, 0.5, 0.25};
         },
         [](const RecordingRequest &r) {
             EXPECT_EQ(r.region, (RecordingRegion{7, 0.25, 0.5, 0.5, 0.25}));
             EXPECT_FALSE(r.windowOnly);
         }},
        {"the second of two microphones of one name, by its id",
         [](RecordPageModel &m) { m.targets.selectMicrophone(2); },
         [](const RecordingRequest &r) { EXPECT_EQ(r.microphoneID, QStringLiteral("alsa_input.usb-2")); }},
        {"quality, countdown, stop key, auto stop, camera, no system audio",
         [](RecordPageModel &m) {
             // Choice indexes are mapped, not stored as values: resolution 1 is fourK, frame rate
             // 1 is 60 fps, countdown 2 is 10 seconds, stop key 2 is commandEscape.
             m.choices.resolutionIndex = 1;
             m.choices.frameRateIndex = 1;
             m.choices.countdownIndex = 2;
             m.choices.stopKeyIndex = 2;
             // The auto-stop result of 90 is 60 + 30. Turning auto stop on from zero gives one
             // minute, and the typed 30 fills the seconds field.
             m.choices.setAutoStopOn(true);
             m.choices.typeAutoStop(RecordingPreferences::seconds, QStringLiteral("30"));
             m.choices.cameraEnabled = true;
             m.choices.systemAudio = false;
         },
         [](const RecordingRequest &r) {
             EXPECT_EQ(r.resolution, RecordingResolution::fourK);
             EXPECT_EQ(r.framesPerSecond, 60);
             EXPECT_EQ(r.seconds, 10);
             EXPECT_EQ(r.stopKey, RecordingStopKey::commandEscape);
             EXPECT_EQ(r.autoStopAfter, 90);
             EXPECT_TRUE(r.cameraSettings);
             EXPECT_FALSE(r.systemAudio);
         }},
    };
    // One temporary folder serves every case. Planning writes nothing into it, so each case
    // expects the same name with no counter.
    QTemporaryDir folder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordPageModel model = modelWith(folder.path());
        c.choose(model);
        // A plan holds either a refusal or a request. The refusal is asserted empty before the
        // request is read.
        const RecordingStartPlan plan = planRecordingStart(model, contextAt(startTime));
        ASSERT_EQ(plan.refusal, std::nullopt);
        EXPECT_EQ(plan.request.destination.toLocalFile(),
                  QDir(folder.path()).filePath(QStringLiteral("Veltrim-Demo-20261216-200509-007.mp4")));
        c.check(plan.request);
    }
}

// Only two messages appear. The region message covers a missing or mismatched region; the folder
// message covers everything else, including no display and no free name.
TEST(RecordPageModel, StartIsRefusedWithThePageMessage)
{
    const QString folderMessage = AppLanguage::text("Choose a save folder and capture display.");
    const QString regionMessage = AppLanguage::text("Select a capture region.");
    struct Case {
        const char *what;
        std::function<void(RecordPageModel &, StartContext &)> change;
        QString message;
    };
    const std::vector<Case> cases{
        {"no save folder", [](RecordPageModel &m, StartContext &) { m.saveFolder.reset(); }, folderMessage},
        {"a folder that cannot be written", [](RecordPageModel &, StartContext &c) { c.saveFolderWritable = false; },
         folderMessage},
        {"no screen at all", [](RecordPageModel &m, StartContext &) { m.targets.refreshDisplays({}, 7); },
         folderMessage},
        {"region mode without a region",
         [](RecordPageModel &m, StartContext &) { m.choices.captureMode = RecordingCaptureMode::region; },
         regionMessage},
        {"region mode with a region of another display",
         [](RecordPageModel &m, StartContext &) {
             // The stored region belongs to display 3 while 7 is selected, so it does not count
             // for this start.
             m.choices.captureMode = RecordingCaptureMode::region;
             m.storedRegion = RecordingRegion{3, 0.1, 0.1, 0.5, 0.5};
         },
         regionMessage},
        {"every name of this moment taken",
         [](RecordPageModel &, StartContext &c) { c.taken = [](const QString &) { return true; }; }, folderMessage},
    };
    // Each case changes exactly one thing, so the context's default writable flag and name check
    // must allow a start on their own.
    for (const Case &c : cases) {
        RecordPageModel model = modelWith(QStringLiteral("/tmp"));
        StartContext context = contextAt(startTime);
        c.change(model, context);
        EXPECT_EQ(planRecordingStart(model, context).refusal, std::optional<QString>(c.message)) << c.what;
    }
}

// A name already used in the folder (by anything) moves the new recording
// to the next counter; the stamp stays.
TEST(RecordPageModel, StartNamesTheFileAfterTheTakenOnes)
{
    QTemporaryDir folder;
    const QDir dir(folder.path());
    // Opening for writing creates an empty file that takes the base name. The open result is not
    // checked.
    QFile(dir.filePath(QStringLiteral("Veltrim-Demo-20261216-200509-007.mp4"))).open(QIODevice::WriteOnly);
    // A directory takes the -2 name. Since any entry counts as taken, the expected name skips to
    // -3, while the time stamp stays the same.
    ASSERT_TRUE(dir.mkdir(QStringLiteral("Veltrim-Demo-20261216-200509-007-2.mp4")));
    const RecordingStartPlan plan = planRecordingStart(modelWith(folder.path()), contextAt(startTime));
    EXPECT_EQ(plan.request.destination.toLocalFile(),
              dir.filePath(QStringLiteral("Veltrim-Demo-20261216-200509-007-3.mp4")));
}

TEST(RecordPageModel, ButtonsAndCameraTarget)
{
    RecordPageModel model = modelWith(QStringLiteral("/tmp"));
    EXPECT_TRUE(model.buttons().record);
    // Full screen targets the whole selected display, 2560×1440.
    EXPECT_EQ(model.cameraTargetSize(), std::optional<QSizeF>(QSizeF(2560, 1440)));

    model.choices.captureMode = RecordingCaptureMode::region;
    EXPECT_FALSE(model.buttons().record) << "region mode needs a region";
    model.storedRegion = RecordingRegion{7, 0.5, 0.5, 0.25, 0.5};
    EXPECT_TRUE(model.buttons().record);
    // The region's third and fourth fields scale the display: 0.25 × 2560 = 640 and 0.5 × 1440 =
    // 720.
    EXPECT_EQ(model.cameraTargetSize(), std::optional<QSizeF>(QSizeF(640, 720)));

    model.choices.captureMode = RecordingCaptureMode::singleWindow;
    // A single window has no known size, so there is no camera target.
    EXPECT_EQ(model.cameraTargetSize(), std::nullopt);

    model.choices.cameraEnabled = true;
    EXPECT_TRUE(model.cameraSettingsEnabled());
    // A busy recorder turns off the camera sheet and both buttons, while cameraEnabled itself
    // stays on.
    model.recorderIdle = false;
    EXPECT_FALSE(model.cameraSettingsEnabled()) << "the switch stays on, the sheet waits for the recorder";
    EXPECT_FALSE(model.buttons().record);
    EXPECT_FALSE(model.buttons().edit);

    model.recorderIdle = true;
    // While editing, both buttons are off, even with the recorder idle.
    model.editing = true;
    EXPECT_FALSE(model.buttons().record);
    EXPECT_FALSE(model.buttons().edit);

    model.editing = false;
    // Without a save folder, only recording is blocked; editing stays possible.
    model.saveFolder.reset();
    EXPECT_FALSE(model.buttons().record);
    EXPECT_TRUE(model.buttons().edit);
}
