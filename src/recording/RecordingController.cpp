/*
 * Connects the Record page, the recorder, the start hot key and the rest of the program (reached
 * through Links callbacks), and keeps a RecordPageModel in step with all of them. Page controls
 * write into m_model.choices and save at once. updateRecordingTargetVisibility reloads the folder,
 * idle, editing and region state into the model, repaints the page, and clears a shown refusal
 * once it no longer holds. A start checks the gate, plans with planRecordingStart and hands the
 * request to the recorder, whose callbacks return through recorderChanged and recordingCompleted
 * to present result sheets. Callbacks that may outlive the controller hold a QPointer and do
 * nothing once it is gone.
 */
#include "recording/RecordingController.h"

#include "camera/CameraSettingsSheet.h"
#include "common/AppLanguage.h"
#include "platform/core/Clock.h"
#include "platform/core/UserDefaults.h"
#include "platform/pulse/PulseSources.h"
#include "platform/x11/FileReveal.h"
#include "recording/RecordPage.h"
#include "recording/RecordingLog.h"
#include "recording/RecordingRegionSelector.h"
#include "recording/RecordingRegions.h"
#include "recording/RecordingResultSheet.h"
#include "recording/RecordingStartRules.h"
#include "recording/X11RecordingPlatform.h"
#include "settings/FileChoosers.h"
#include "settings/SettingsWindow.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

namespace veltrim {

namespace {

// Returns null where the X11 platform is not available; the recorder is then built without a
// platform, which recoverRecordings checks for.
std::unique_ptr<RecordingPlatform> desktopPlatform()
{
    if (!X11RecordingPlatform::available())
        return nullptr;
    return std::make_unique<X11RecordingPlatform>();
}

} // namespace

// Delegates to the injectable constructor with the desktop platform and the X11 hot key grabber.
RecordingController::RecordingController(UserDefaults &defaults, QObject *parent)
    : RecordingController(defaults, desktopPlatform(), makeX11HotKeyGrabber(), parent)
{}

RecordingController::RecordingController(UserDefaults &defaults, std::unique_ptr<RecordingPlatform> platform,
                                         std::unique_ptr<HotKeyGrabber> hotKeys, QObject *parent)
    : QObject(parent)
    , recorder(std::move(platform))
    , directoryAccess(defaults)
    , startHotKey(std::move(hotKeys))
    , m_defaults(defaults)
    , m_microphoneTest(std::make_unique<MicrophoneTest>())
{
    // Displays and microphones are always read through m_devices, so setDevices can replace both
    // sources.
    m_devices.displays = [] { return currentDisplays(); };
    m_devices.microphones = [this] {
        // The sound server's sources, followed live from the first look on.
        if (!m_sources) {
            // The PulseAudio source list is made on the first microphone query and then kept; its
            // changes refresh the devices only while a page exists and the recorder is idle.
            m_sources = std::make_unique<PulseSourceList>();
            connect(m_sources.get(), &PulseSourceList::changed, this, [this] {
                if (m_page && recorderIdle())
                    refreshRecordingDevices();
            });
        }
        QList<MicrophoneDevice> microphones;
        for (const PulseSource &source : m_sources->microphones())
            microphones << MicrophoneDevice{source.name, source.description};
        return microphones;
    };
    // The test's changes repaint its row on the page; setMicrophoneTest installs the same hook on
    // a replacement.
    m_microphoneTest->changed = [this] { showMicrophoneTest(); };
    // The save folder made, removed or renamed on disk: the folder line and
    // the start button follow at once.
    connect(&m_folderWatch, &FolderWatch::changed, this, [this] {
        if (m_page)
            updateRecordingTargetVisibility();
    });
}

RecordingController::~RecordingController()
{
    // Going away calls nobody back: the rest of the program may be half
    // gone already, and an open picker closes without its answer.
    m_links = {};
    closeRegionSelector();
    // Clearing the hook means a test still running cannot call into the destroyed controller.
    m_microphoneTest->changed = nullptr;
}

void RecordingController::setFileReveal(std::unique_ptr<FileReveal> reveal)
{
    m_reveal = std::move(reveal);
}

void RecordingController::setLinks(Links links)
{
    m_links = std::move(links);
}

void RecordingController::setDevices(Devices devices)
{
    m_devices = std::move(devices);
}

void RecordingController::setMicrophoneTest(std::unique_ptr<MicrophoneTest> test)
{
    // The old test is destroyed by the reassignment, and the replacement gets the same change hook
    // as the built-in one.
    m_microphoneTest = std::move(test);
    m_microphoneTest->changed = [this] { showMicrophoneTest(); };
}

void RecordingController::connectRecorder()
{
    // The recorder and the hot key keep these callbacks beyond any one call, so each goes through
    // a QPointer and does nothing once the controller is gone.
    QPointer<RecordingController> weak(this);
    recorder.changed = [weak](const QString &status) {
        if (weak)
            weak->recorderChanged(status);
    };
    recorder.completed = [weak](const std::optional<QUrl> &url, const std::optional<QString> &error) {
        if (weak)
            weak->recordingCompleted(url, error);
    };
    startHotKey.pressed = [weak] {
        if (weak)
            weak->startRecording();
    };
    // Reports the initial idle and can-record state once the callbacks are in place.
    reportState();
}

void RecordingController::reportState()
{
    if (m_links.recorderStateChanged)
        m_links.recorderStateChanged(recorderIdle(), canRecord());
}

void RecordingController::stopIfBusy()
{
    // The stop moment is given as the system uptime.
    if (!recorderIdle())
        recorder.stop(Clock::systemUptime());
}

// ===== The page =====

QWidget *RecordingController::makeRecordPage()
{
    // A rebuild starts from the stored choices; the microphone choice is not
    // stored and starts again on the default microphone.
    stopMicrophoneTest();
    // The model is reset as a whole, so displays and microphones stay empty until
    // refreshRecordingDevices runs, as pagesBuilt does.
    m_model = RecordPageModel();
    m_model.choices = RecordingPreferences::load(m_defaults);
    m_model.storedRegion = RecordingRegions::load(m_defaults);
    // The page shows the loaded choices from its construction; devices and targets reach it only
    // on a later show.
    m_page = new RecordPage(m_model.choices);
    connectPage();
    showMicrophoneTest();
    return m_page;
}

void RecordingController::connectPage()
{
    RecordPage *page = m_page;
    connect(page->recordButton, &QPushButton::clicked, this, &RecordingController::startRecording);
    connect(page->editRecordingButton, &QPushButton::clicked, this, &RecordingController::chooseRecordingToEdit);
    connect(page->indicatorPositionButton, &QPushButton::clicked, this, &RecordingController::adjustRecordingIndicator);
    for (ChoiceControl *tile : std::as_const(page->captureTiles))
        connect(tile, &ChoiceControl::triggered, this, [this, tile] { captureTileChosen(tile->tag()); });
    connect(page->screenPicker, &QComboBox::activated, this, [this](int index) {
        // The index selects within the current display list; the chosen display's number is stored
        // through saveRecordingPreferences.
        m_model.targets.selectDisplay(index);
        saveRecordingPreferences();
    });
    connect(page->chooseRegionButton, &QPushButton::clicked, this, &RecordingController::chooseRecordingRegion);
    connect(page->recordingCameraSwitch, &SwitchControl::clicked, this, [this](bool on) {
        m_model.choices.cameraEnabled = on;
        // The camera switch is saved on its own, not through saveRecordingPreferences, so typed
        // auto-stop text is not taken here.
        m_model.choices.saveCameraEnabled(m_defaults);
        updateRecordingTargetVisibility();
    });
    connect(page->cameraSettingsButton, &QPushButton::clicked, this, &RecordingController::adjustCamera);
    connect(page->microphonePicker, &QComboBox::activated, this, [this](int index) {
        // Changing the microphone ends a running test.
        m_model.targets.selectMicrophone(index);
        stopMicrophoneTest();
        updateRecordingTargetVisibility();
    });
    connect(page->microphoneTestButton, &QPushButton::clicked, this, &RecordingController::toggleMicrophoneTest);
    connect(page->systemAudioCheckbox, &SwitchControl::clicked, this, [this](bool on) {
        m_model.choices.systemAudio = on;
        saveRecordingPreferences();
    });
    connect(page->resolutionSegment, &SegmentedControl::activated, this, [this](int index) {
        m_model.choices.resolutionIndex = index;
        saveRecordingPreferences();
    });
    connect(page->frameRateSegment, &SegmentedControl::activated, this, [this](int index) {
        m_model.choices.frameRateIndex = index;
        saveRecordingPreferences();
    });
    connect(page->countdownSegment, &SegmentedControl::activated, this, [this](int index) {
        m_model.choices.countdownIndex = index;
        saveRecordingPreferences();
    });
    connect(page->autoStopSegment, &SegmentedControl::activated, this, [this](int index) {
        // Segment index 1 turns auto-stop on; any other index turns it off.
        m_model.choices.setAutoStopOn(index == 1);
        saveRecordingPreferences();
    });
    // A field's text counts once its editing ends, and also when any other
    // control changes first (a stepper's click leaves the focus in the
    // field): saving takes what is typed.
    const auto typed = [this](RecordingPreferences::AutoStopPart part) {
        // Each part gets its own handler, which reads that field's text directly; the save that
        // follows also takes whatever the page still holds as typed for either part.
        return [this, part] {
            if (!m_page)
                return;
            m_model.choices.typeAutoStop(part, m_page->autoStopText(part));
            saveRecordingPreferences();
        };
    };
    connect(page->autoStopMinutesField, &QLineEdit::editingFinished, this, typed(RecordingPreferences::minutes));
    connect(page->autoStopSecondsField, &QLineEdit::editingFinished, this, typed(RecordingPreferences::seconds));
    // A stepper's own number wins over what is typed in its field.
    connect(page->autoStopMinutesStepper, &Stepper::stepped, this, [this](int value) {
        // Order matters: taking the typed text after stepping would overwrite the stepped number.
        takeTypedAutoStop();
        m_model.choices.stepAutoStop(RecordingPreferences::minutes, value);
        saveRecordingPreferences();
    });
    connect(page->autoStopSecondsStepper, &Stepper::stepped, this, [this](int value) {
        takeTypedAutoStop();
        m_model.choices.stepAutoStop(RecordingPreferences::seconds, value);
        saveRecordingPreferences();
    });
    // Applied as a user change, not the initial one; applyStartShortcut reads the picker's index
    // itself.
    connect(page->startKeyPicker, &QComboBox::activated, this, [this] { applyStartShortcut(false); });
    connect(page->stopKeyPicker, &QComboBox::activated, this, [this](int index) {
        m_model.choices.stopKeyIndex = index;
        saveRecordingPreferences();
    });
    connect(page->chooseDirectoryButton, &QPushButton::clicked, this, &RecordingController::chooseRecordingDirectory);
}

void RecordingController::captureTileChosen(int tag)
{
    // Tags outside 0 to 2 are clamped, so a tag of 5 becomes 2 and -1 becomes 0, and the cast
    // yields one of three values.
    m_model.choices.captureMode = static_cast<RecordingCaptureMode>(std::clamp(tag, 0, 2));
    saveRecordingPreferences();
}

void RecordingController::saveRecordingPreferences()
{
    // Every preference save passes here, so typed auto-stop text and the selected display's number
    // are stored together and the page is repainted afterwards.
    takeTypedAutoStop();
    m_model.choices.save(m_defaults, m_model.targets.selectedDisplayID());
    updateRecordingTargetVisibility();
}

void RecordingController::takeTypedAutoStop()
{
    if (!m_page)
        return;
    // Only parts for which the page returns typed text are applied.
    for (const RecordingPreferences::AutoStopPart part : {RecordingPreferences::minutes, RecordingPreferences::seconds})
        if (const std::optional<QString> typed = m_page->takeTypedAutoStop(part))
            m_model.choices.typeAutoStop(part, *typed);
}

void RecordingController::refreshRecordingDevices()
{
    if (m_devices.displays)
        m_model.targets.refreshDisplays(m_devices.displays(), m_model.choices.storedDisplayID);
    if (m_devices.microphones)
        m_model.targets.refreshMicrophones(m_devices.microphones());
    // Without a page only the model is updated.
    if (m_page)
        updateRecordingTargetVisibility();
}

void RecordingController::pagesBuilt()
{
    refreshRecordingDevices();
    // Notes are written only after applyStartShortcut has run once, since activeStartShortcut
    // means nothing about registration before then.
    if (!m_page || !m_shortcutApplied)
        return;
    // A rebuilt page shows what is registered now: its note, and the failure
    // note when the stored choice could not be had.
    const RecordingStartShortcut chosen = recordingStartShortcutFromIndex(m_page->startKeyPicker->currentIndex());
    // A picker choice that differs from the registered shortcut means that choice could not be
    // registered.
    if (chosen != activeStartShortcut)
        m_page->startKeyNote->setText(AppLanguage::text(
            "This shortcut could not be registered. Choose another shortcut or start from the tray menu."));
    else if (chosen == RecordingStartShortcut::none)
        m_page->startKeyNote->setText(AppLanguage::text("Start recording from the tray menu."));
    else
        m_page->startKeyNote->setText(AppLanguage::text(
            "Start recording even when Settings is closed. This shortcut is not passed to other apps."));
}

void RecordingController::updateRecordingTargetVisibility()
{
    // The folder, idle and editing state and the stored region are reloaded on every call, even
    // without a page, so the model is current for a later start.
    m_model.saveFolder = directoryAccess.directory();
    m_folderWatch.watch(directoryAccess.chosenPath());
    m_model.recorderIdle = recorderIdle();
    m_model.editing = m_links.editorBusy && m_links.editorBusy();
    m_model.storedRegion = RecordingRegions::load(m_defaults);
    if (!m_page)
        return;
    m_page->show(m_model);
    // A refusal shown earlier gives way once it no longer holds (a folder
    // was chosen or came back, a region was drawn, another mode chosen).
    if (m_shownRefusal && m_model.recorderIdle) {
        // The folder's writability is checked on disk only while a refusal is showing, so an
        // ordinary repaint touches no files.
        const bool writable = m_model.saveFolder && folderWritable(*m_model.saveFolder);
        const std::optional<QString> refusal = startRefusal(m_model.startTargets(writable));
        // With nothing refusing, the status returns to ready; a different refusal replaces the
        // shown one, while the same refusal is left as it is.
        if (!refusal)
            setStatus(AppLanguage::text("Ready to record"));
        else if (*refusal != *m_shownRefusal)
            showRefusal(*refusal);
    }
}

void RecordingController::screensChanged()
{
    if (m_page && recorderIdle())
        refreshRecordingDevices();
}

void RecordingController::overlayWindowsChanged()
{
    if (!recorderIdle() && m_links.overlayWindowIDs)
        recorder.setOverlayWindowIDs(m_links.overlayWindowIDs());
}

void RecordingController::setStatus(const QString &text)
{
    // Any status text clears the remembered refusal; showRefusal sets it again right after.
    m_shownRefusal.reset();
    if (!m_page)
        return;
    // A long file name may not fit the line: the whole text is its tool tip.
    m_page->recordingLabel->setText(text);
    m_page->recordingLabel->setToolTip(text);
}

void RecordingController::showRefusal(const QString &text)
{
    setStatus(text);
    // A refusal is remembered only while a page can show it, so it is rechecked only then.
    if (m_page)
        m_shownRefusal = text;
}

// ===== Start and stop =====

void RecordingController::startRecording()
{
    QWidget *window = m_links.settingsWindow ? m_links.settingsWindow() : nullptr;
    QDialog *sheet = sheetAttachedTo(window);
    StartGate gate;
    gate.recorderIdle = recorderIdle();
    gate.regionPickerOpen = regionSelectorOpen();
    gate.editorOpen = m_links.editorBusy && m_links.editorBusy();
    // A sheet that is m_resultSheet but not in its saved form counts as other, as does any sheet
    // this controller does not hold.
    gate.sheet = !sheet                                                           ? AttachedSheet::none
                 : sheet == m_resultSheet.data() && m_resultSheet->isSavedSheet() ? AttachedSheet::savedResult
                                                                                  : AttachedSheet::other;
    // Without the page there is nothing to read the choices from.
    if (!m_page || !canRecord())
        return;
    // startGate decides: refuse stops here, and endSavedSheetAndProceed closes the saved sheet
    // with endedByStart before going on.
    switch (startGate(gate)) {
    case StartGateDecision::refuse:
        return;
    case StartGateDecision::endSavedSheetAndProceed:
        if (RecordingResultSheet *saved = m_resultSheet) {
            // The pointer is cleared before ending, so the sheet's answered hook finds it no
            // longer current and leaves m_resultSheet alone.
            m_resultSheet = nullptr;
            saved->endWithResponse(RecordingResultSheet::endedByStart);
        }
        break;
    case StartGateDecision::proceed:
        break;
    }

    // Devices and the folder are read afresh, so the plan sees the present displays and disk
    // rather than what the page last showed.
    refreshRecordingDevices();
    m_model.saveFolder = directoryAccess.directory();
    StartContext context;
    context.now = QDateTime::currentDateTime();
    context.saveFolderWritable = m_model.saveFolder && folderWritable(*m_model.saveFolder);
    if (m_links.overlayWindowIDs)
        context.overlayWindowIDs = m_links.overlayWindowIDs();
    // The stored camera settings are loaded on every start; planRecordingStart keeps them only
    // when the camera switch is on.
    context.cameraSettings = RecordingCameraSettings::load(m_defaults);
    RecordingStartPlan plan = planRecordingStart(m_model, context);
    // A refusal brings the settings window and the Record page forward, with the reason on the
    // status line.
    if (plan.refusal) {
        if (m_links.showSettings)
            m_links.showSettings();
        showRefusal(*plan.refusal);
        if (m_links.showRecordPage)
            m_links.showRecordPage();
        return;
    }

    saveRecordingPreferences();
    stopMicrophoneTest();
    plan.request.settingsWindow = window;
    // The window and the test's stop task are the parts of the request that planRecordingStart
    // leaves to the caller.
    plan.request.microphoneCleanup = m_microphoneTest->stopTask();
    recorder.start(plan.request);
    // Refreshes after starting, so the page and reportState see the recorder's new state.
    updateRecordingTargetVisibility();
    reportState();
}

void RecordingController::stopRecording()
{
    recorder.stop(Clock::systemUptime());
}

void RecordingController::recorderChanged(const QString &status)
{
    // The recorder's status string is looked up through AppLanguage::text before it is shown.
    setStatus(AppLanguage::text(status));
    updateRecordingTargetVisibility();
    reportState();
}

void RecordingController::recordingCompleted(const std::optional<QUrl> &url, const std::optional<QString> &error)
{
    // The action depends on whether a quit is pending, the URL and the error; a pending quit is
    // answered before anything is shown.
    const RecordingResultAction action =
        recordingResultAction(m_links.pendingQuit && m_links.pendingQuit(), url, error);
    if (action == RecordingResultAction::answerQuit) {
        // A quit waits for this result: answer it, and show nothing.
        if (m_links.replyToApplicationShouldTerminate)
            m_links.replyToApplicationShouldTerminate(true);
        return;
    }
    updateRecordingTargetVisibility();
    reportState();
    if (action == RecordingResultAction::showCancelled) {
        setStatus(cancelledStatusText());
        return;
    }
    if (m_links.showSettings)
        m_links.showSettings();
    QWidget *window = m_links.settingsWindow ? m_links.settingsWindow() : nullptr;
    if (action == RecordingResultAction::showFailure) {
        // A missing error text shows as an empty string on the failure sheet.
        RecordingResultSheet::failed(error.value_or(QString()), window)->present();
        return;
    }
    setStatus(savedStatusText(*url));
    // One FileReveal is made on first need and shared by the saved and recovered sheets.
    if (!m_reveal)
        m_reveal = std::make_unique<FileReveal>();
    QPointer<RecordingController> weak(this);
    RecordingResultSheet *sheet =
        RecordingResultSheet::saved(url->toLocalFile(), window, m_reveal.get(), [weak](const QString &path) {
            if (weak)
                weak->editRecording(path);
        });
    m_resultSheet = sheet;
    // The answered hook clears m_resultSheet only while it still points at this sheet, so a newer
    // sheet is not forgotten.
    sheet->answered = [weak, sheet](int) {
        if (weak && weak->m_resultSheet == sheet)
            weak->m_resultSheet = nullptr;
    };
    // Neither a file manager nor the desktop's opener showed the folder:
    // the status line says so, with the folder, rather than nothing at all,
    // and its page comes forward to show it.
    sheet->revealed = [weak, folder = QFileInfo(url->toLocalFile()).absolutePath()](FileReveal::Outcome outcome) {
        if (!weak || outcome != FileReveal::Outcome::failed)
            return;
        weak->setStatus(AppLanguage::text("Could not open the folder %1.").arg(folder));
        if (weak->m_links.showRecordPage)
            weak->m_links.showRecordPage();
    };
    sheet->present();
}

// ===== Recovery =====

void RecordingController::recoverRecordings()
{
    // Recovery needs a platform and runs one at a time.
    RecordingPlatform *platform = recorder.platform();
    if (!platform || recovering())
        return;
    m_recovery = std::make_unique<RecordingRecovery>(*platform);
    QPointer<RecordingController> weak(this);
    m_recovery->run(directoryAccess.directory(), [weak](const RecordingRecovery::Outcome &outcome) {
        // An empty outcome shows nothing and leaves no notice pending.
        if (!weak || outcome.empty())
            return;
        weak->m_recoveryNotice = outcome;
        weak->presentRecoveryNotice();
    });
}

void RecordingController::presentRecoveryNotice()
{
    if (!m_recoveryNotice)
        return;
    QWidget *window = m_links.settingsWindow ? m_links.settingsWindow() : nullptr;
    // Without a window, while recording, with a sheet attached or with the region selector open,
    // the notice waits, and a timer made once retries this method every second.
    if (!window || !recorderIdle() || sheetAttachedTo(window) || m_regionSelector) {
        // Told once the window is free: a recording, or another sheet, first.
        if (!m_recoveryNoticeTimer) {
            m_recoveryNoticeTimer = new QTimer(this);
            m_recoveryNoticeTimer->setInterval(1000);
            connect(m_recoveryNoticeTimer, &QTimer::timeout, this, &RecordingController::presentRecoveryNotice);
        }
        m_recoveryNoticeTimer->start();
        return;
    }
    if (m_recoveryNoticeTimer)
        m_recoveryNoticeTimer->stop();
    // The notice is taken out before it is presented, so a later timer tick finds nothing and
    // returns.
    const RecordingRecovery::Outcome outcome = *std::exchange(m_recoveryNotice, std::nullopt);
    if (m_links.showSettings)
        m_links.showSettings();
    if (!m_reveal)
        m_reveal = std::make_unique<FileReveal>();
    RecordingResultSheet *sheet = RecordingResultSheet::recovered(outcome, window, m_reveal.get());
    // A start ends it, as it ends the saved sheet.
    m_resultSheet = sheet;
    QPointer<RecordingController> weak(this);
    sheet->answered = [weak, sheet](int) {
        if (weak && weak->m_resultSheet == sheet)
            weak->m_resultSheet = nullptr;
    };
    sheet->present();
}

// ===== Start shortcut =====

void RecordingController::applyStartShortcut(bool initial)
{
    std::optional<int> index;
    // With a page, the picker's index is used when it has a current item, and otherwise none is
    // passed; without a page, the stored index is used.
    if (m_page && m_page->startKeyPicker->currentIndex() >= 0)
        index = m_page->startKeyPicker->currentIndex();
    else if (!m_page)
        index = m_model.choices.startShortcutIndex;
    const StartShortcutOutcome outcome =
        applyRecordingStartShortcut(startHotKey, index, initial, activeStartShortcut, m_defaults);
    // Marks that a registration has been attempted, which pagesBuilt needs before it writes notes.
    m_shortcutApplied = true;
    if (!m_page)
        return;
    if (!outcome.note.isEmpty())
        m_page->startKeyNote->setText(outcome.note);
    if (outcome.reselectIndex) {
        // Signals are blocked while the picker is set back, so no handler takes this as a user
        // choice.
        const QSignalBlocker block(m_page->startKeyPicker);
        m_page->startKeyPicker->setCurrentIndex(*outcome.reselectIndex);
    }
}

// ===== Microphone test =====

void RecordingController::toggleMicrophoneTest()
{
    // The test is told whether the recorder is idle, along with the selected microphone.
    m_microphoneTest->toggle(m_model.targets.selectedMicrophoneID(), recorderIdle());
}

void RecordingController::stopMicrophoneTest()
{
    m_microphoneTest->stop();
    showMicrophoneTest();
}

void RecordingController::showMicrophoneTest()
{
    if (m_page)
        m_page->showMicrophoneTest(m_microphoneTest->buttonTitle(), m_microphoneTest->level(),
                                   m_microphoneTest->statusVisible(), m_microphoneTest->statusText());
}

// ===== Indicator, region, camera =====

void RecordingController::adjustRecordingIndicator()
{
    // The indicator preview is shown only while the recorder is idle.
    if (recorderIdle())
        recorder.previewIndicator();
}

void RecordingController::chooseRecordingRegion()
{
    // Refused while recording or while a selector is already open.
    if (!recorderIdle() || m_regionSelector)
        return;
    if (RecordingPlatform::Indicator *indicator = recorder.indicator())
        indicator->close();
    // The QPointer lets the completion tell whether the hidden settings window was destroyed in
    // the meantime.
    QPointer<QWidget> window = m_links.settingsWindow ? m_links.settingsWindow() : nullptr;
    if (window)
        window->hide();
    auto *selector = new RecordingRegionSelector(this);
    m_regionSelector = selector;
    QPointer<RecordingController> weak(this);
    selector->begin([weak, selector, window](const std::optional<RecordingRegion> &region) {
        // The selector is deleted later because this callback runs from within it.
        selector->deleteLater();
        if (!weak)
            return;
        RecordingController &self = *weak;
        // Cleared first so that another region choice can begin.
        self.m_regionSelector = nullptr;
        if (region) {
            RecordingRegions::store(self.m_defaults, *region);
            // A drawn region selects its display and saves that choice, so region() counts for it.
            self.m_model.targets.selectDisplayID(region->displayID);
            self.saveRecordingPreferences();
        }
        if (window) {
            window->show();
            window->raise();
            window->activateWindow();
        }
        // Also runs after a cancelled pick, to reload the stored region and repaint.
        self.updateRecordingTargetVisibility();
    });
}

void RecordingController::adjustCamera()
{
    QWidget *window = m_links.settingsWindow ? m_links.settingsWindow() : nullptr;
    // Refused without a window, while recording, with a sheet attached, with the region selector
    // open, or with a camera sheet already shown.
    if (!window || !recorderIdle() || sheetAttachedTo(window) || m_regionSelector || m_cameraSheet)
        return;
    const QScreen *screen = window->screen();
    // With no screen, the sheet is given a height of 760.
    const double screenHeight = screen ? screen->availableGeometry().height() : 760;
    auto *sheet = new CameraSettingsSheet(RecordingCameraSettings::load(m_defaults), m_model.cameraTargetSize(),
                                          screenHeight, window);
    m_cameraSheet = sheet;
    QPointer<RecordingController> weak(this);
    sheet->present([weak, sheet](const std::optional<RecordingCameraSettings> &result) {
        sheet->deleteLater();
        if (!weak)
            return;
        // Only a result is saved; cancelling leaves the stored settings as they were.
        if (result)
            result->save(weak->m_defaults);
        weak->m_cameraSheet = nullptr;
    });
}

void RecordingController::endCameraSheet()
{
    // Does nothing when no camera sheet is open.
    if (m_cameraSheet)
        m_cameraSheet->reject();
}

void RecordingController::closeRegionSelector()
{
    if (RecordingRegionSelector *selector = m_regionSelector) {
        // Cleared before dismissing, so nothing that dismiss triggers sees a selector still open.
        m_regionSelector = nullptr;
        selector->dismiss();
        delete selector;
    }
}

// ===== Save folder and editing =====

void RecordingController::chooseRecordingDirectory()
{
    QWidget *window = m_links.settingsWindow ? m_links.settingsWindow() : nullptr;
    if (!window || !recorderIdle() || sheetAttachedTo(window))
        return;
    // At the save folder, else (none chosen, or gone) the home folder.
    QFileDialog *dialog = fileChooser(window, directoryAccess.directory());
    dialog->setWindowTitle(AppLanguage::text("Choose a folder for your recordings."));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, AppLanguage::text("Choose"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<RecordingController> weak(this);
    connect(dialog, &QFileDialog::fileSelected, this, [weak](const QString &folder) {
        if (!weak)
            return;
        // A folder that cannot be kept leaves a status asking to choose it again; the page is
        // repainted either way.
        if (const Result<void> stored = weak->directoryAccess.select(folder); !stored) {
            qCDebug(lcRecording) << "save folder not kept:" << stored.error().message;
            weak->setStatus(AppLanguage::text("Could not save access to this folder. Choose the folder again."));
        }
        weak->updateRecordingTargetVisibility();
    });
    beginSheetOn(window, dialog);
}

void RecordingController::chooseRecordingToEdit()
{
    QWidget *window = m_links.settingsWindow ? m_links.settingsWindow() : nullptr;
    // Refused without a window, while recording, with a sheet attached, or while an editor is
    // busy.
    if (!window || !recorderIdle() || sheetAttachedTo(window) || (m_links.editorBusy && m_links.editorBusy()))
        return;
    stopMicrophoneTest();
    QFileDialog *dialog = fileChooser(window, directoryAccess.directory());
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(AppLanguage::text("Movies and Veltrim projects") +
                          QStringLiteral(" (*.mp4 *.m4v *.mov *.veltrim-project)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<RecordingController> weak(this);
    connect(dialog, &QFileDialog::fileSelected, this, [weak](const QString &path) {
        if (weak)
            weak->editRecording(path);
    });
    beginSheetOn(window, dialog);
}

void RecordingController::editRecording(const QString &path)
{
    // Also reached from the saved sheet's edit action, so it repeats the idle and editor checks;
    // without openEditor it does nothing.
    if (!recorderIdle() || (m_links.editorBusy && m_links.editorBusy()) || !m_links.openEditor)
        return;
    stopMicrophoneTest();
    QPointer<RecordingController> weak(this);
    m_links.openEditor(
        path,
        [weak](Result<void> opened) {
            if (!weak)
                return;
            weak->updateRecordingTargetVisibility();
            if (!opened)
                weak->showAlert(AppLanguage::text("Could not open the recording."), opened.error().message);
        },
        [weak] {
            if (weak)
                weak->updateRecordingTargetVisibility();
        });
    // While the file is read, neither a recording nor another opening can
    // start: the page's buttons say so.
    updateRecordingTargetVisibility();
}

void RecordingController::showAlert(const QString &message, const QString &informative)
{
    QWidget *window = m_links.settingsWindow ? m_links.settingsWindow() : nullptr;
    if (!window)
        return;
    // The message serves as both title and text; the box is deleted when closed and shown as a
    // sheet on the settings window.
    auto *box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::Ok);
    box->setInformativeText(informative);
    box->button(QMessageBox::Ok)->setText(AppLanguage::text("OK"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    beginSheetOn(window, box);
}

} // namespace veltrim
