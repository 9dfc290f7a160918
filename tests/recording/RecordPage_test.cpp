// The Record page and its actions on the offscreen platform: the page opens
// on the stored choices, writes every change at once, starts the recorder
// (on its fake machine) or says why it cannot, and shows the result.
#include "FakeRecordingPlatform.h"

#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"
#include "recording/RecordPage.h"
#include "platform/x11/FileReveal.h"
#include "recording/RecordingController.h"
#include "recording/RecordingRegionSelector.h"
#include "recording/RecordingRegions.h"
#include "settings/Neon.h"
#include "settings/SettingsBuilders.h"
#include "settings/SettingsWindow.h"

#include "TestSupport.h"
#include "DarkShare.h"
#include "WaitFor.h"
#include "WheelTurn.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDBusConnection>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QDir>
#include <QFileDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QUuid>
#include <gtest/gtest.h>

using namespace veltrim;
using veltrim::test::FakeRecordingPlatform;

namespace {

// Holds some combinations elsewhere; takes the others.
class Grabber : public HotKeyGrabber
{
public:
    struct Hold : Grab {};
    explicit Grabber(QList<HotKeyCombination> heldElsewhere)
        : m_held(std::move(heldElsewhere))
    {}
    Result<std::unique_ptr<Grab>> grab(const HotKeyCombination &combination, std::function<void()>) override
    {
        if (m_held.contains(combination))
            return Error{QStringLiteral("X11"), GlobalHotKey::heldElsewhere, QStringLiteral("held")};
        return std::unique_ptr<Grab>(std::make_unique<Hold>());
    }

private:
    QList<HotKeyCombination> m_held;
};

const RecordingDisplay laptop{3, QStringLiteral("Laptop"), QSize(1920, 1200)};
const RecordingDisplay studio{7, QStringLiteral("Studio"), QSize(2560, 1440)};

// The controller on a fake machine, its page in a stand-in settings window.
struct PageRig {
    QTemporaryDir folder;
    UserDefaults store{
        QDir(test::scratchDir())
            .filePath(QStringLiteral("page-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)))};
    FakeRecordingPlatform *fake = nullptr;
    std::unique_ptr<RecordingController> controller;
    QWidget window;
    int recordPageShown = 0;
    int settingsShown = 0;
    QList<bool> idleReports;
    bool pendingQuit = false;
    QList<bool> quitReplies;
    // The editor as the page sees it: the files it was asked to open, the
    // answer of the opening under way, and whether an editor is open.
    QStringList editorOpenings;
    std::function<void(Result<void>)> opening;
    std::function<void()> editorClosed;
    bool editorOpen = false;

    explicit PageRig(const QVariantMap &stored = {}, QList<HotKeyCombination> heldElsewhere = {})
    {
        store.registerDefaults({{QStringLiteral("recordingSystemAudio"), true},
                                {QStringLiteral("recordingResolution"), 2},
                                {QStringLiteral("recordingFrameRate"), 30},
                                {QStringLiteral("recordingCountdown"), 3}});
        for (auto it = stored.begin(); it != stored.end(); ++it)
            store.set(it.key(), it.value());
        auto platform = std::make_unique<FakeRecordingPlatform>();
        fake = platform.get();
        controller = std::make_unique<RecordingController>(store, std::move(platform),
                                                           std::make_unique<Grabber>(std::move(heldElsewhere)));
        controller->setDevices({[] {
                                    return QList<RecordingDisplay>{laptop, studio};
                                },
                                [] {
                                    return QList<MicrophoneDevice>{{QStringLiteral("mic-a"), QStringLiteral("Mic")},
                                                                   {QStringLiteral("mic-b"), QStringLiteral("Mic")}};
                                }});
        RecordingController::Links links;
        links.settingsWindow = [this] { return &window; };
        links.showSettings = [this] { ++settingsShown; };
        links.showRecordPage = [this] { ++recordPageShown; };
        links.recorderStateChanged = [this](bool idle, bool) { idleReports << idle; };
        links.pendingQuit = [this] { return pendingQuit; };
        links.replyToApplicationShouldTerminate = [this](bool yes) { quitReplies << yes; };
        links.editorBusy = [this] { return editorOpen || bool(opening); };
        links.openEditor = [this](const QString &path, std::function<void(Result<void>)> opened,
                                  std::function<void()> closed) {
            editorOpenings << path;
            opening = std::move(opened);
            editorClosed = std::move(closed);
        };
        controller->setLinks(std::move(links));
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(controller->makeRecordPage());
        controller->pagesBuilt();
        controller->connectRecorder();
        controller->applyStartShortcut(true);
        window.resize(900, 1400);
        window.show();
    }
    RecordPage &page() { return *controller->page(); }
    int stored(const char *key) { return int(store.integer(QString::fromLatin1(key))); }
    void chooseFolder() { ASSERT_TRUE(controller->directoryAccess.select(folder.path()).ok()); }
};

bool shown(QWidget *w)
{
    return w && !w->isHidden();
}

} // namespace

TEST(RecordPage, OpensOnTheStoredChoices)
{
    PageRig rig({{QStringLiteral("recordingAutoStop"), 5000},
                 {QStringLiteral("recordingStartShortcut"), 7},
                 {QStringLiteral("recordingStopKey"), 9},
                 {QStringLiteral("recordingCountdown"), 10},
                 {QStringLiteral("recordingFrameRate"), 60},
                 {QStringLiteral("recordingResolution"), 1},
                 {QStringLiteral("recordingCaptureMode"), 2},
                 {QStringLiteral("recordingDisplayID"), 7}});
    RecordPage &page = rig.page();
    EXPECT_EQ(page.autoStopSegment->selectedSegment(), 1);
    EXPECT_EQ(page.autoStopMinutesField->text(), QStringLiteral("59"));
    EXPECT_EQ(page.autoStopSecondsStepper->value(), 59);
    EXPECT_TRUE(shown(page.autoStopTimeControls));
    EXPECT_EQ(page.startKeyPicker->currentIndex(), 0);
    EXPECT_EQ(page.startKeyPicker->itemText(0), QStringLiteral("Super+Shift+R"));
    EXPECT_EQ(page.startKeyNote->text(), AppLanguage::text("Start recording even when Settings is closed. This "
                                                           "shortcut is not passed to other apps."));
    EXPECT_EQ(page.stopKeyPicker->currentIndex(), 2);
    EXPECT_EQ(page.stopKeyPicker->itemText(2), QStringLiteral("Super+Esc"));
    EXPECT_EQ(page.countdownSegment->selectedSegment(), 2);
    EXPECT_EQ(page.frameRateSegment->selectedSegment(), 1);
    EXPECT_EQ(page.frameRateSegment->label(0), QStringLiteral("30 fps"));
    EXPECT_EQ(page.resolutionSegment->selectedSegment(), 1);
    EXPECT_FALSE(page.recordingCameraSwitch->isChecked());
    EXPECT_FALSE(page.cameraSettingsButton->isEnabled());
    EXPECT_TRUE(shown(page.microphoneTestStatus) == false);

    // Region mode without a region, on the stored display.
    EXPECT_TRUE(page.captureTiles[2]->chosen());
    EXPECT_TRUE(shown(page.regionControls));
    EXPECT_TRUE(shown(page.screenRow));
    EXPECT_EQ(page.regionLabel->text(), AppLanguage::text("Select a capture region."));
    EXPECT_EQ(page.screenPicker->currentIndex(), 1);
    EXPECT_EQ(page.screenPicker->itemText(1), QStringLiteral("2: Studio (2560×1440)"));
    EXPECT_EQ(page.microphonePicker->count(), 3);
    EXPECT_EQ(page.microphonePicker->currentIndex(), 0);
    EXPECT_EQ(page.directoryLabel->text(), AppLanguage::text("Choose a save folder."));
    EXPECT_FALSE(page.recordButton->isEnabled());
    EXPECT_TRUE(page.editRecordingButton->isEnabled());
}

TEST(RecordPage, EveryChangeIsWrittenAtOnce)
{
    PageRig rig({{QStringLiteral("recordingCaptureMode"), 2}});
    RecordPage &page = rig.page();
    rig.chooseFolder();
    rig.controller->updateRecordingDirectoryUI();
    EXPECT_EQ(page.directoryLabel->toolTip(), rig.folder.path());

    // Full screen: the region row goes, the start is possible.
    ASSERT_TRUE(page.captureTiles[0]->accessibilityPerformPress());
    EXPECT_EQ(rig.stored("recordingCaptureMode"), 0);
    EXPECT_FALSE(rig.store.boolean(QStringLiteral("recordingApplicationMode")));
    EXPECT_FALSE(shown(page.regionControls));
    EXPECT_TRUE(page.recordButton->isEnabled());
    // Single window: no display row.
    ASSERT_TRUE(page.captureTiles[1]->accessibilityPerformPress());
    EXPECT_EQ(rig.stored("recordingCaptureMode"), 1);
    EXPECT_TRUE(rig.store.boolean(QStringLiteral("recordingApplicationMode")));
    EXPECT_FALSE(shown(page.screenRow));

    // The display pop-up stores the display's number, not its position.
    page.screenPicker->setCurrentIndex(0);
    emit page.screenPicker->activated(0);
    EXPECT_EQ(rig.stored("recordingDisplayID"), 3);

    // "Set time" from 0:00 starts at one minute; typing past 59 shows 59.
    emit page.autoStopSegment->activated(1);
    EXPECT_EQ(rig.stored("recordingAutoStop"), 60);
    EXPECT_EQ(page.autoStopMinutesField->text(), QStringLiteral("1"));
    page.autoStopMinutesField->setText(QStringLiteral("75"));
    emit page.autoStopMinutesField->editingFinished();
    page.autoStopSecondsField->setText(QStringLiteral("12abc"));
    emit page.autoStopSecondsField->editingFinished();
    EXPECT_EQ(page.autoStopMinutesField->text(), QStringLiteral("59"));
    EXPECT_EQ(page.autoStopMinutesStepper->value(), 59);
    EXPECT_EQ(page.autoStopSecondsField->text(), QStringLiteral("12"));
    EXPECT_EQ(rig.stored("recordingAutoStop"), 59 * 60 + 12);
    QTest::mouseClick(page.autoStopSecondsStepper, Qt::LeftButton, {}, QPoint(8, 20));
    EXPECT_EQ(rig.stored("recordingAutoStop"), 59 * 60 + 11);

    // Segments store the rate and the seconds, not their index.
    emit page.frameRateSegment->activated(1);
    emit page.countdownSegment->activated(1);
    EXPECT_EQ(rig.stored("recordingFrameRate"), 60);
    EXPECT_EQ(rig.stored("recordingCountdown"), 5);

    // The camera switch enables its sheet's button.
    page.recordingCameraSwitch->click();
    EXPECT_TRUE(rig.store.boolean(QStringLiteral("recordingCameraEnabled")));
    EXPECT_TRUE(page.cameraSettingsButton->isEnabled());
}

TEST(RecordPage, StartRecordsTheChoicesOrSaysWhyNot)
{
    PageRig rig({{QStringLiteral("recordingCaptureMode"), 2}, {QStringLiteral("recordingDisplayID"), 7}});
    RecordPage &page = rig.page();
    rig.chooseFolder();

    // Region mode without a region: the page says so, nothing starts.
    rig.controller->startRecording();
    EXPECT_EQ(rig.controller->recorder.phase(), DemoRecorder::Phase::idle);
    EXPECT_EQ(page.recordingLabel->text(), AppLanguage::text("Select a capture region."));
    EXPECT_EQ(rig.recordPageShown, 1);
    EXPECT_EQ(rig.settingsShown, 1);

    // A region drawn on the selected display makes the start possible.
    RecordingRegions::store(rig.store, RecordingRegion{7, 0.25, 0.25, 0.5, 0.5});
    rig.controller->updateRecordingTargetVisibility();
    EXPECT_EQ(page.regionLabel->text(), AppLanguage::text("Region") + QStringLiteral(": 1280×720 pt · Studio"));
    ASSERT_TRUE(page.recordButton->isEnabled());
    page.recordButton->click();
    EXPECT_NE(rig.controller->recorder.phase(), DemoRecorder::Phase::idle);
    EXPECT_EQ(rig.idleReports.last(), false);
    EXPECT_FALSE(page.recordButton->isEnabled());
    EXPECT_FALSE(page.editRecordingButton->isEnabled());
    EXPECT_EQ(page.recordingLabel->text(), AppLanguage::text("Checking permissions and capture target…"));
    // A second start while busy does nothing.
    rig.controller->startRecording();
    EXPECT_EQ(rig.recordPageShown, 1);
    rig.controller->stopRecording();
    rig.fake->runAll();
    ASSERT_EQ(rig.controller->recorder.phase(), DemoRecorder::Phase::idle);
    EXPECT_EQ(page.recordingLabel->text(), AppLanguage::text("Recording cancelled"));
}

TEST(RecordPage, ResultSheets)
{
    PageRig rig;
    RecordPage &page = rig.page();
    rig.chooseFolder();
    const QString file = QDir(rig.folder.path()).filePath(QStringLiteral("Veltrim-Demo-1.mp4"));

    rig.controller->recordingCompleted(QUrl::fromLocalFile(file), std::nullopt);
    RecordingResultSheet *saved = rig.controller->resultSheet();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(sheetAttachedTo(&rig.window), saved);
    EXPECT_EQ(saved->informativeText(), file);
    EXPECT_EQ(page.recordingLabel->text(), AppLanguage::text("Saved") + QStringLiteral(": Veltrim-Demo-1.mp4"));
    QStringList titles;
    for (QPushButton *b : saved->buttons())
        titles << b->text();
    EXPECT_EQ(titles, (QStringList{AppLanguage::text("Close"), AppLanguage::text("Show in Folder"),
                                   AppLanguage::text("Edit Recording…")}));

    // A new start ends the saved sheet and goes on.
    int answer = 0;
    saved->answered = [&answer](int response) { answer = response; };
    rig.controller->startRecording();
    EXPECT_EQ(answer, RecordingResultSheet::endedByStart);
    EXPECT_EQ(rig.controller->resultSheet(), nullptr);
    EXPECT_NE(rig.controller->recorder.phase(), DemoRecorder::Phase::idle);
    rig.controller->stopRecording();
    rig.fake->runAll();
    ASSERT_EQ(rig.controller->recorder.phase(), DemoRecorder::Phase::idle);

    // A failure sheet shows the text as passed and blocks the next start.
    rig.controller->recordingCompleted(std::nullopt, QStringLiteral("Disk full.\n/tmp/Veltrim-A.mp4"));
    auto *failure = qobject_cast<RecordingResultSheet *>(sheetAttachedTo(&rig.window));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->message(), AppLanguage::text("Recording could not be completed"));
    EXPECT_EQ(failure->informativeText(), QStringLiteral("Disk full.\n/tmp/Veltrim-A.mp4"));
    rig.controller->startRecording();
    EXPECT_EQ(rig.controller->recorder.phase(), DemoRecorder::Phase::idle);
    failure->endWithResponse(RecordingResultSheet::close);

    // A result that arrives while a quit waits only lets the quit go.
    rig.pendingQuit = true;
    rig.controller->recordingCompleted(QUrl::fromLocalFile(file), std::nullopt);
    EXPECT_EQ(rig.quitReplies, QList<bool>{true});
    EXPECT_EQ(rig.controller->resultSheet(), nullptr);
}

TEST(RecordPage, EditingWaitsForTheOpeningAndSaysWhyItFailed)
{
    PageRig rig;
    RecordPage &page = rig.page();
    rig.chooseFolder();
    rig.controller->updateRecordingTargetVisibility();
    ASSERT_TRUE(page.editRecordingButton->isEnabled());
    ASSERT_TRUE(page.recordButton->isEnabled());
    const QString first = QDir(rig.folder.path()).filePath(QStringLiteral("first.mp4"));
    const QString second = QDir(rig.folder.path()).filePath(QStringLiteral("second.mp4"));

    // While the file is read, neither another opening nor a recording can
    // start, and the page's buttons say so.
    rig.controller->editRecording(first);
    EXPECT_EQ(rig.editorOpenings, QStringList{first});
    ASSERT_TRUE(rig.opening);
    EXPECT_FALSE(page.editRecordingButton->isEnabled());
    EXPECT_FALSE(page.recordButton->isEnabled());
    rig.controller->editRecording(second);
    rig.controller->chooseRecordingToEdit();
    rig.controller->startRecording();
    EXPECT_EQ(rig.editorOpenings, QStringList{first});
    EXPECT_EQ(sheetAttachedTo(&rig.window), nullptr) << "no file chooser";
    EXPECT_EQ(rig.controller->recorder.phase(), DemoRecorder::Phase::idle);

    // It fails: the reason on the settings window, the buttons back.
    std::exchange(rig.opening,
                  {})(Error{QStringLiteral("VeltrimRecordingEdit"), 1, QStringLiteral("This recording has no video.")});
    auto *alert = qobject_cast<QMessageBox *>(sheetAttachedTo(&rig.window));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), AppLanguage::text("Could not open the recording."));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("This recording has no video."));
    EXPECT_TRUE(page.editRecordingButton->isEnabled());
    EXPECT_TRUE(page.recordButton->isEnabled());
    alert->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(test::waitFor([&] { return sheetAttachedTo(&rig.window) == nullptr; }));

    // The next one opens: the buttons stay off until the editor has closed.
    rig.controller->editRecording(second);
    ASSERT_TRUE(rig.opening);
    rig.editorOpen = true;
    std::exchange(rig.opening, {})(Result<void>{});
    EXPECT_EQ(sheetAttachedTo(&rig.window), nullptr);
    EXPECT_FALSE(page.editRecordingButton->isEnabled());
    EXPECT_FALSE(page.recordButton->isEnabled());
    rig.editorOpen = false;
    rig.editorClosed();
    EXPECT_TRUE(page.editRecordingButton->isEnabled());
    EXPECT_TRUE(page.recordButton->isEnabled());
}

TEST(RecordPage, StartShortcutHeldElsewhereKeepsTheOldOne)
{
    const HotKeyCombination ctrlAltR = *recordingStartCombination(RecordingStartShortcut::controlOptionR);
    PageRig rig({}, {ctrlAltR});
    RecordPage &page = rig.page();
    EXPECT_EQ(rig.controller->activeStartShortcut, RecordingStartShortcut::commandShiftR);

    page.startKeyPicker->setCurrentIndex(1);
    emit page.startKeyPicker->activated(1);
    EXPECT_EQ(page.startKeyPicker->currentIndex(), 0) << "the pop-up shows the shortcut that still works";
    EXPECT_EQ(rig.controller->activeStartShortcut, RecordingStartShortcut::commandShiftR);
    EXPECT_EQ(page.startKeyNote->text(), AppLanguage::text("This shortcut could not be registered. Choose another "
                                                           "shortcut or start from the tray menu."));

    page.startKeyPicker->setCurrentIndex(3);
    emit page.startKeyPicker->activated(3);
    EXPECT_EQ(rig.controller->activeStartShortcut, RecordingStartShortcut::none);
    EXPECT_EQ(rig.stored("recordingStartShortcut"), 3);
    EXPECT_EQ(page.startKeyNote->text(), AppLanguage::text("Start recording from the tray menu."));
}

// The stored shortcut cannot be had at launch (another program holds it):
// choosing "None" then stores it, so the next launch tries nothing, and the
// failure note gives way to how to start instead.
TEST(RecordPage, NoneAfterAShortcutFailedAtLaunchIsStored)
{
    const HotKeyCombination ctrlAltR = *recordingStartCombination(RecordingStartShortcut::controlOptionR);
    PageRig rig({{QStringLiteral("recordingStartShortcut"), 1}}, {ctrlAltR});
    RecordPage &page = rig.page();
    ASSERT_EQ(rig.controller->activeStartShortcut, RecordingStartShortcut::none);
    ASSERT_EQ(page.startKeyPicker->currentIndex(), 1) << "the pop-up keeps showing the stored choice";
    ASSERT_EQ(page.startKeyNote->text(), AppLanguage::text("This shortcut could not be registered. Choose another "
                                                           "shortcut or start from the tray menu."));

    page.startKeyPicker->setCurrentIndex(3);
    emit page.startKeyPicker->activated(3);
    EXPECT_EQ(rig.stored("recordingStartShortcut"), 3);
    EXPECT_EQ(page.startKeyNote->text(), AppLanguage::text("Start recording from the tray menu."));
    EXPECT_EQ(page.startKeyPicker->currentIndex(), 3);
}

namespace {

class FakeMonitor : public MicrophoneLevelSource
{
public:
    std::optional<std::optional<QString>> startedWith;
    std::function<void(Result<void>)> done;
    std::optional<Reading> current;
    bool stopped = false;
    void start(const std::optional<QString> &deviceID, std::function<void(Result<void>)> answer) override
    {
        startedWith = deviceID;
        done = std::move(answer);
    }
    QFuture<void> stop() override
    {
        stopped = true;
        return QtFuture::makeReadyFuture();
    }
    std::optional<Reading> reading() const override { return current; }
};

} // namespace

// The test button opens the chosen microphone, the meter follows its level,
// and choosing another microphone or starting a recording ends the test.
TEST(RecordPage, MicrophoneTestFollowsTheChosenMicrophone)
{
    PageRig rig;
    RecordPage &page = rig.page();
    rig.chooseFolder();
    std::vector<std::shared_ptr<FakeMonitor>> monitors;
    double now = 50;
    std::function<void()> tick;
    rig.controller->setMicrophoneTest(std::make_unique<MicrophoneTest>(
        [&] {
            monitors.push_back(std::make_shared<FakeMonitor>());
            return monitors.back();
        },
        [&] { return now; },
        [&](double, std::function<void()> t) {
            tick = std::move(t);
            return std::make_unique<MicrophoneTest::Timer>();
        }));

    page.microphonePicker->setCurrentIndex(2);
    emit page.microphonePicker->activated(2);
    page.microphoneTestButton->click();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0]->startedWith, std::optional<std::optional<QString>>(QStringLiteral("mic-b")))
        << "the second of two microphones of one name";
    EXPECT_EQ(page.microphoneTestButton->text(), AppLanguage::text("Stop microphone test"));
    EXPECT_TRUE(shown(page.microphoneTestStatus));
    EXPECT_EQ(page.microphoneTestStatus->text(), AppLanguage::text("Waiting for microphone input…"));
    monitors[0]->done(Result<void>());
    ASSERT_TRUE(tick);
    monitors[0]->current = MicrophoneLevelSource::Reading{-20, now};
    tick();
    EXPECT_DOUBLE_EQ(page.microphoneLevel->value(), -20);
    EXPECT_EQ(page.microphoneTestStatus->text(), AppLanguage::text("Speak to check the input level."));

    // Another microphone: the test ends.
    emit page.microphonePicker->activated(0);
    EXPECT_TRUE(monitors[0]->stopped);
    EXPECT_EQ(page.microphoneTestButton->text(), AppLanguage::text("Test microphone"));
    EXPECT_DOUBLE_EQ(page.microphoneLevel->value(), -60);
    EXPECT_FALSE(shown(page.microphoneTestStatus));

    // A start ends a running test before the recorder opens the microphone.
    page.microphoneTestButton->click();
    ASSERT_EQ(monitors.size(), 2u);
    page.recordButton->click();
    EXPECT_TRUE(monitors[1]->stopped);
    EXPECT_NE(rig.controller->recorder.phase(), DemoRecorder::Phase::idle);
    rig.controller->stopRecording();
    rig.fake->runAll();
}

// A controller that goes away with the region picker open (the program
// ends) closes the picker without its answer and calls nobody back: the
// parts of the program its links lead to may be gone already.
TEST(RecordPage, GoingAwayWithThePickerOpenCallsNobodyBack)
{
    PageRig rig;
    rig.controller->chooseRecordingRegion();
    ASSERT_TRUE(rig.controller->regionSelectorOpen());
    ASSERT_FALSE(rig.window.isVisible()) << "the picker hides the settings window";
    int calls = 0;
    RecordingController::Links links;
    links.settingsWindow = [&] { return ++calls, &rig.window; };
    links.showSettings = [&] { ++calls; };
    links.showRecordPage = [&] { ++calls; };
    links.recorderStateChanged = [&](bool, bool) { ++calls; };
    links.editorBusy = [&] { return ++calls, false; };
    rig.controller->setLinks(std::move(links));

    rig.controller.reset();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(rig.window.isVisible());
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<RegionSelectionPanel *>(w) && w->isVisible()) << "a picker panel is left open";
}

// Scrolling the page over its pop-ups and steppers scrolls the page and
// changes no choice, as on the Effects page; a pop-up changes only in its
// opened list, which is drawn dark like the window.
TEST(RecordPage, WheelScrollsThePageAndChangesNoChoice)
{
    PageRig rig({{QStringLiteral("recordingAutoStop"), 90}, {QStringLiteral("recordingStopKey"), 1}});
    RecordPage &page = rig.page();
    Neon::apply(&rig.window);
    // The page in a scrolling area lower than it, as in the settings window.
    QScrollArea scroll;
    Neon::apply(&scroll);
    scroll.setWidgetResizable(true);
    scroll.setWidget(&page);
    scroll.resize(900, 420);
    scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
    QScrollBar *bar = scroll.verticalScrollBar();

    struct Case {
        const char *name;
        QWidget *control;
        std::function<int()> value;
    };
    const Case cases[] = {
        {"display", page.screenPicker, [&] { return page.screenPicker->currentIndex(); }},
        {"microphone", page.microphonePicker, [&] { return page.microphonePicker->currentIndex(); }},
        {"start shortcut", page.startKeyPicker, [&] { return page.startKeyPicker->currentIndex(); }},
        {"stop shortcut", page.stopKeyPicker, [&] { return page.stopKeyPicker->currentIndex(); }},
        {"minutes stepper", page.autoStopMinutesStepper, [&] { return page.autoStopMinutesStepper->value(); }},
        {"seconds stepper", page.autoStopSecondsStepper, [&] { return page.autoStopSecondsStepper->value(); }},
    };
    for (const Case &c : cases) {
        for (const bool focused : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (focused ? " with focus" : ""));
            if (focused && c.control->focusPolicy() == Qt::NoFocus)
                continue;
            if (focused)
                c.control->setFocus(Qt::TabFocusReason);
            bar->setValue(0);
            scroll.ensureWidgetVisible(c.control, 0, 200);
            QApplication::processEvents();
            const int before = c.value();
            const int scrolled = bar->value();
            // Down, or up at the end of the page.
            const int steps = scrolled < bar->maximum() ? 1 : -1;
            test::wheelOver(c.control, steps);
            EXPECT_EQ(c.value(), before) << "the choice stays";
            EXPECT_NE(bar->value(), scrolled) << "the page scrolls instead";
        }
    }
    EXPECT_EQ(rig.stored("recordingStopKey"), 1);
    EXPECT_EQ(rig.stored("recordingAutoStop"), 90);

    // The opened list of a pop-up is dark.
    scroll.ensureWidgetVisible(page.microphonePicker);
    page.microphonePicker->showPopup();
    ASSERT_TRUE(test::waitFor([&] { return page.microphonePicker->view()->isVisible(); }));
    EXPECT_GT(test::darkShare(page.microphonePicker->view()->grab().toImage()), 0.6);
    page.microphonePicker->hidePopup();
}

// The status line, the folder line and the start button follow the save
// folder: choosing one ends the start's complaint about it, and a folder
// that goes away and comes back is seen at once. The choosers open at the
// save folder, else at home, drawn dark.
TEST(RecordPage, PageFollowsTheSaveFolder)
{
    PageRig rig;
    RecordPage &page = rig.page();
    Neon::apply(&rig.window);
    rig.controller->startRecording();
    ASSERT_EQ(page.recordingLabel->text(), AppLanguage::text("Choose a save folder and capture display."));

    rig.controller->chooseRecordingDirectory();
    auto *chooser = qobject_cast<QFileDialog *>(sheetAttachedTo(&rig.window));
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->directory().absolutePath(), QDir::homePath()) << "not the program's working folder";
    EXPECT_GT(test::darkShare(chooser->grab().toImage()), 0.6);
    chooser->setDirectory(QFileInfo(rig.folder.path()).absolutePath());
    chooser->selectFile(rig.folder.path());
    ASSERT_EQ(chooser->selectedFiles(), QStringList{rig.folder.path()});
    static_cast<QDialog *>(chooser)->accept();
    EXPECT_EQ(page.recordingLabel->text(), AppLanguage::text("Ready to record"));
    EXPECT_EQ(page.directoryLabel->toolTip(), rig.folder.path());
    EXPECT_TRUE(page.recordButton->isEnabled());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Both choosers now open at the save folder.
    for (const auto &open : {std::function<void()>([&] { rig.controller->chooseRecordingDirectory(); }),
                             std::function<void()>([&] { rig.controller->chooseRecordingToEdit(); })}) {
        open();
        chooser = qobject_cast<QFileDialog *>(sheetAttachedTo(&rig.window));
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->directory().absolutePath(), rig.folder.path());
        chooser->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The folder goes away and comes back, with nothing else happening.
    ASSERT_TRUE(QDir().rmdir(rig.folder.path()));
    EXPECT_TRUE(test::waitFor([&] { return !page.recordButton->isEnabled(); }, 10000));
    EXPECT_EQ(page.directoryLabel->text(), AppLanguage::text("Choose a save folder."));
    ASSERT_TRUE(QDir().mkdir(rig.folder.path()));
    EXPECT_TRUE(test::waitFor([&] { return page.recordButton->isEnabled(); }, 10000));
    EXPECT_EQ(page.directoryLabel->toolTip(), rig.folder.path());

    // Gone, the choosers open at home again.
    ASSERT_TRUE(QDir().rmdir(rig.folder.path()));
    rig.controller->chooseRecordingDirectory();
    chooser = qobject_cast<QFileDialog *>(sheetAttachedTo(&rig.window));
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->directory().absolutePath(), QDir::homePath());
    chooser->reject();
    QDir().mkdir(rig.folder.path());
}

// The choosers speak the display language, Qt's own labels and buttons
// too, and the chooser of a recording to edit names what it lists.
TEST(RecordPage, ChoosersSpeakTheDisplayLanguage)
{
    for (const QString code : {QStringLiteral("en"), QStringLiteral("de")}) {
        SCOPED_TRACE(code.toStdString());
        UserDefaults::standard().set(QStringLiteral("appLanguage"), code);
        AppLanguage::applyToQt();
        PageRig rig;
        rig.chooseFolder();
        const bool german = code == u"de";
        for (const bool edit : {false, true}) {
            if (edit)
                rig.controller->chooseRecordingToEdit();
            else
                rig.controller->chooseRecordingDirectory();
            auto *chooser = qobject_cast<QFileDialog *>(sheetAttachedTo(&rig.window));
            ASSERT_NE(chooser, nullptr);
            const auto *lookIn = chooser->findChild<QLabel *>(QStringLiteral("lookInLabel"));
            ASSERT_NE(lookIn, nullptr);
            EXPECT_EQ(lookIn->text(), german ? QStringLiteral("Suchen in:") : QStringLiteral("Look in:"));
            const auto *buttons = chooser->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            ASSERT_NE(buttons, nullptr);
            EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(),
                      german ? QStringLiteral("Abbrechen") : QStringLiteral("Cancel"));
            if (edit)
                EXPECT_EQ(chooser->nameFilters().join(u'|').toStdString(),
                          std::string(german ? "Filme und Veltrim-Projekte" : "Movies and Veltrim projects") +
                              " (*.mp4 *.m4v *.mov *.veltrim-project)");
            chooser->reject();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    UserDefaults::standard().remove(QStringLiteral("appLanguage"));
    AppLanguage::applyToQt();
}

// A display or microphone chosen on the page and then unplugged gives way
// to the first display and to the default microphone, and the start goes
// on with them.
TEST(RecordPage, UnpluggedDeviceGivesWayAndTheStartGoesOn)
{
    PageRig rig({{QStringLiteral("recordingDisplayID"), 7}});
    RecordPage &page = rig.page();
    rig.chooseFolder();
    ASSERT_EQ(page.screenPicker->currentIndex(), 1);
    page.microphonePicker->setCurrentIndex(2);
    emit page.microphonePicker->activated(2);
    ASSERT_EQ(rig.controller->model().targets.selectedMicrophoneID(), std::optional<QString>(QStringLiteral("mic-b")));

    rig.controller->setDevices({[] { return QList<RecordingDisplay>{laptop}; },
                                [] {
                                    return QList<MicrophoneDevice>{{QStringLiteral("mic-a"), QStringLiteral("Mic")}};
                                }});
    rig.controller->refreshRecordingDevices();
    EXPECT_EQ(page.screenPicker->currentText(), QStringLiteral("1: Laptop (1920×1200)"));
    EXPECT_EQ(page.screenPicker->count(), 1);
    EXPECT_EQ(page.microphonePicker->currentIndex(), 0);
    EXPECT_EQ(page.microphonePicker->count(), 2);
    EXPECT_TRUE(page.recordButton->isEnabled());
    page.recordButton->click();
    EXPECT_NE(rig.controller->recorder.phase(), DemoRecorder::Phase::idle) << page.recordingLabel->text().toStdString();
    EXPECT_EQ(rig.stored("recordingDisplayID"), 3);
    rig.controller->stopRecording();
    rig.fake->runAll();
}

// Numbers typed into an automatic-stop field count when a stepper (which
// leaves the focus in the field) or any other control is used next, and a
// refresh of the page meanwhile leaves the typing alone.
TEST(RecordPage, TypedAutoStopCountsWhenAStepperIsUsedNext)
{
    PageRig rig({{QStringLiteral("recordingAutoStop"), 150}}); // 2:30
    RecordPage &page = rig.page();
    page.autoStopMinutesField->setFocus();
    page.autoStopMinutesField->selectAll();
    QTest::keyClicks(page.autoStopMinutesField, QStringLiteral("7"));
    rig.controller->refreshRecordingDevices();
    EXPECT_EQ(page.autoStopMinutesField->text(), QStringLiteral("7")) << "a refresh keeps what is typed";

    QTest::mouseClick(page.autoStopSecondsStepper, Qt::LeftButton, {}, QPoint(8, 4)); // up: 31
    EXPECT_EQ(page.autoStopMinutesField->text(), QStringLiteral("7"));
    EXPECT_EQ(page.autoStopMinutesStepper->value(), 7);
    EXPECT_EQ(page.autoStopSecondsField->text(), QStringLiteral("31"));
    EXPECT_EQ(rig.stored("recordingAutoStop"), 7 * 60 + 31);

    // Typed, then another control: the typed number counts as well.
    page.autoStopSecondsField->selectAll();
    QTest::keyClicks(page.autoStopSecondsField, QStringLiteral("75"));
    emit page.countdownSegment->activated(2);
    EXPECT_EQ(page.autoStopSecondsField->text(), QStringLiteral("59"));
    EXPECT_EQ(rig.stored("recordingAutoStop"), 7 * 60 + 59);
}

// The status line after a save names the file whole, on a line of its own
// when the line is too short for both, or elided in the middle when even
// that is too short; never cut at the line's end. The whole text is its
// tool tip.
TEST(RecordPage, StatusLineShowsTheSavedFileWholeOrElidedInTheMiddle)
{
    const QString name = QStringLiteral("Veltrim-Demo-20261217-144036-535.mp4");
    const QString whole = AppLanguage::text("Saved") + QStringLiteral(": ") + name;
    enum class Shown { oneLine, nameOnItsOwnLine, elided };
    for (const Shown expected : {Shown::oneLine, Shown::nameOnItsOwnLine, Shown::elided}) {
        SCOPED_TRACE(int(expected));
        PageRig rig;
        Neon::apply(&rig.window);
        rig.chooseFolder();
        rig.controller->recordingCompleted(QUrl::fromLocalFile(QDir(rig.folder.path()).filePath(name)), std::nullopt);
        rig.controller->resultSheet()->endWithResponse(RecordingResultSheet::close);
        QLabel *label = rig.page().recordingLabel;
        EXPECT_EQ(label->text(), whole);
        EXPECT_EQ(label->toolTip(), whole);

        // The window as wide as it takes for the line to be as wide as the
        // case needs.
        const QFontMetricsF metrics(label->font());
        const qreal needed = expected == Shown::oneLine            ? metrics.horizontalAdvance(whole) + 4
                             : expected == Shown::nameOnItsOwnLine ? metrics.horizontalAdvance(name) + 4
                                                                   : metrics.horizontalAdvance(name) * 0.6;
        rig.window.resize(int(rig.window.width() + needed - label->contentsRect().width()), 1400);
        QCoreApplication::processEvents();
        const qreal width = label->contentsRect().width();
        ASSERT_NEAR(width, needed, 2);

        const QStringList lines = statusLines(whole, metrics, width);
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "every line shows";
        switch (expected) {
        case Shown::oneLine:
            EXPECT_EQ(lines, QStringList{whole});
            break;
        case Shown::nameOnItsOwnLine:
            EXPECT_EQ(lines, (QStringList{AppLanguage::text("Saved") + u':', name}));
            break;
        case Shown::elided:
            ASSERT_EQ(lines.size(), 2) << lines.join(u'|').toStdString();
            EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Veltrim-")) && lines[1].endsWith(QStringLiteral(".mp4")) &&
                        lines[1].contains(QChar(0x2026)))
                << lines[1].toStdString();
            break;
        }
        // Nothing is drawn at the line's right edge, where a text too long
        // for it is cut off.
        const QImage picture = label->grab().toImage();
        const QRgb background = picture.pixel(picture.width() - 1, 0);
        int ink = 0;
        for (int y = 0; y < picture.height(); ++y)
            ink += picture.pixel(picture.width() - 1, y) != background;
        EXPECT_EQ(ink, 0) << "the text is cut off at the line's end";
    }
}

// "Show in Folder": without a file manager on the session bus the folder is
// opened by the desktop's opener; when that fails as well (xdg-open with no
// handler for folders), the status line says so with the folder, instead of
// nothing happening.
TEST(RecordPage, ShowInFolderSaysWhenTheFolderCouldNotBeOpened)
{
    for (const auto answer : {test::TestOpener::Answer::opens, test::TestOpener::Answer::fails}) {
        const bool opens = answer == test::TestOpener::Answer::opens;
        SCOPED_TRACE(opens ? "the folder opens" : "nothing opens it");
        PageRig rig;
        RecordPage &page = rig.page();
        rig.chooseFolder();
        const test::TestOpener opener(answer);
        rig.controller->setFileReveal(std::make_unique<FileReveal>(QDBusConnection(QStringLiteral("no bus")),
                                                                   FileReveal::opener(opener.program())));
        const QString file = QDir(rig.folder.path()).filePath(QStringLiteral("Veltrim-Demo-1.mp4"));
        rig.controller->recordingCompleted(QUrl::fromLocalFile(file), std::nullopt);
        RecordingResultSheet *sheet = rig.controller->resultSheet();
        ASSERT_NE(sheet, nullptr);
        sheet->endWithResponse(RecordingResultSheet::showInFolder);
        const QString failed = AppLanguage::text("Could not open the folder %1.").arg(rig.folder.path());
        if (opens) {
            // The opener's answer has come back once its process has gone.
            ASSERT_TRUE(test::waitFor(
                [&] {
                    return !opener.asked().isEmpty() &&
                           QCoreApplication::instance()->findChildren<QProcess *>().isEmpty();
                },
                20000));
        } else {
            ASSERT_TRUE(test::waitFor([&] { return page.recordingLabel->text() == failed; }, 20000))
                << page.recordingLabel->text().toStdString();
        }
        EXPECT_EQ(opener.asked(), QStringList{rig.folder.path()});
        EXPECT_EQ(page.recordingLabel->text(),
                  opens ? AppLanguage::text("Saved") + QStringLiteral(": Veltrim-Demo-1.mp4") : failed);
        EXPECT_EQ(rig.recordPageShown, opens ? 0 : 1) << "the page with the line comes forward";
    }
}
