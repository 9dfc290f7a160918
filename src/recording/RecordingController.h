#pragma once

// The recorder's application side: the Record page and its actions, the
// start action of the page, the tray menu and the start hot key, the
// recorder's reports, and the state that the quit decision and the other
// subsystems read.
//
//   RecordingController recording(UserDefaults::standard());   // the X11 recorder when on X11
//   recording.setLinks({...});       // settings window, editor, overlay windows, quit
//   QWidget *page = recording.makeRecordPage();   // at every build of the window
//   recording.refreshRecordingDevices();
//   recording.connectRecorder();     // status texts, results, hot key
//   recording.applyStartShortcut(true);
//   recording.startRecording();      // page button, tray menu, hot key
//
// The page's state lives in a RecordPageModel; every control writes into it
// (and its stored key) and the page is then shown again from it, so what
// the page shows and what a start records never differ.

#include "camera/CameraSettingsSheet.h"
#include "platform/core/Result.h"
#include "recording/DemoRecorder.h"
#include "recording/FolderWatch.h"
#include "recording/MicrophoneTest.h"
#include "recording/RecordPage.h"
#include "recording/RecordPageModel.h"
#include "recording/RecordingRegionSelector.h"
#include "recording/RecordingResultSheet.h"
#include "recording/RecordingDirectoryAccess.h"
#include "recording/RecordingRecovery.h"
#include "recording/RecordingStartHotKey.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QTimer;

namespace veltrim {

class FileReveal;
class PulseSourceList;
class UserDefaults;

class RecordingController : public QObject
{
    Q_OBJECT
public:
    // What the recording side asks of the rest of the program.
    struct Links {
        // A quit waits for the recorder's result, and its answer.
        std::function<bool()> pendingQuit;
        std::function<void(bool)> replyToApplicationShouldTerminate;
        // The recorder's phase changed: the status menu's items follow.
        std::function<void(bool idle, bool canRecord)> recorderStateChanged;
        // The settings window (null before it is built), showing it when the
        // recorder is idle, and bringing its Record page forward.
        std::function<QWidget *()> settingsWindow;
        std::function<void()> showSettings;
        std::function<void()> showRecordPage;
        // The program's windows a recording keeps in its picture: the effect
        // panels and the zoom's panels.
        std::function<QSet<quint32>()> overlayWindowIDs;
        // An editor is open or being opened.
        std::function<bool()> editorBusy;
        // Opens a recording or project in the editor and shows it, without
        // waiting: editorBusy() holds from the call until `opened` runs (on
        // the main thread, with nothing when the editor is shown or the
        // reason it could not open); `closed` runs when its window has
        // closed.
        std::function<void(const QString &path, std::function<void(Result<void>)> opened, std::function<void()> closed)>
            openEditor;
    };

    // The devices the page lists; the defaults read the X screens and the
    // sound server.
    struct Devices {
        std::function<QList<RecordingDisplay>()> displays;
        std::function<QList<MicrophoneDevice>()> microphones;
    };

    // With the X11 recorder when the program runs on X11, else none.
    explicit RecordingController(UserDefaults &defaults, QObject *parent = nullptr);
    RecordingController(UserDefaults &defaults, std::unique_ptr<RecordingPlatform> platform,
                        std::unique_ptr<HotKeyGrabber> hotKeys, QObject *parent = nullptr);
    ~RecordingController() override;

    void setLinks(Links links);
    void setDevices(Devices devices);
    void setMicrophoneTest(std::unique_ptr<MicrophoneTest> test);
    // What shows a saved recording in the file manager (by default the
    // session bus's file manager, else the desktop's opener of folders).
    void setFileReveal(std::unique_ptr<FileReveal> reveal);

    // Connects the recorder's status and result reports and the start hot
    // key, and reports the recorder's state once.
    void connectRecorder();

    bool recorderIdle() const { return recorder.phase() == DemoRecorder::Phase::idle; }
    bool canRecord() const { return recorder.canRecord(); }
    // Ends a busy recorder now (a pending start or countdown is cancelled, a
    // recording is stopped and saved).
    void stopIfBusy();

    // The settings window's Record page, made again at every rebuild of the
    // window from the stored choices.
    QWidget *makeRecordPage();
    RecordPage *page() const { return m_page; }
    const RecordPageModel &model() const { return m_model; }

    // ----- actions -----
    void startRecording();
    void stopRecording();
    void toggleMicrophoneTest();
    void stopMicrophoneTest();
    void applyStartShortcut(bool initial);
    void adjustRecordingIndicator();
    void chooseRecordingRegion();
    void adjustCamera();
    void chooseRecordingDirectory();
    void chooseRecordingToEdit();
    void editRecording(const QString &path);
    void captureTileChosen(int tag);
    void saveRecordingPreferences();

    void recordingCompleted(const std::optional<QUrl> &url, const std::optional<QString> &error);
    void refreshRecordingDevices();
    // Every page of the settings window exists: the device lists, and the
    // start shortcut's note after a rebuild of the window.
    void pagesBuilt();
    // Shows the page again from the model: the folder, the program's state,
    // the mode's rows and the buttons.
    void updateRecordingTargetVisibility();
    void updateRecordingDirectoryUI() { updateRecordingTargetVisibility(); }
    // The screens may have changed: the device lists follow while the
    // Record page exists and the recorder is idle.
    void screensChanged();
    // Ends an open camera sheet as its Cancel would.
    void endCameraSheet();
    // Closes an open region picker without an answer: nothing is chosen
    // and the settings window stays as it is (the program quits).
    void closeRegionSelector();
    // The recorder's status texts.
    void recorderChanged(const QString &status);
    // Gives back the recordings an earlier run could not finish (it crashed,
    // was killed, lost its display) and tells the user once, on the settings
    // window, as soon as it is free (the recorder idle, no other sheet).
    void recoverRecordings();
    bool recovering() const { return m_recovery && m_recovery->running(); }

    bool regionSelectorOpen() const { return m_regionSelector != nullptr; }
    RecordingResultSheet *resultSheet() const { return m_resultSheet; }

    DemoRecorder recorder;
    RecordingDirectoryAccess directoryAccess;
    RecordingStartHotKey startHotKey;
    RecordingStartShortcut activeStartShortcut = RecordingStartShortcut::none;

private:
    void connectPage();
    // The automatic-stop numbers typed into the page's fields and not yet
    // taken, into the model.
    void takeTypedAutoStop();
    void showMicrophoneTest();
    void reportState();
    void setStatus(const QString &text);
    // The status line says why a start cannot begin; it says something else
    // as soon as that no longer holds.
    void showRefusal(const QString &text);
    void showAlert(const QString &message, const QString &informative);
    void presentRecoveryNotice();

    UserDefaults &m_defaults;
    Links m_links;
    Devices m_devices;
    std::unique_ptr<MicrophoneTest> m_microphoneTest;
    std::unique_ptr<PulseSourceList> m_sources;
    std::unique_ptr<FileReveal> m_reveal;
    RecordPageModel m_model;
    QPointer<RecordPage> m_page;
    QPointer<RecordingRegionSelector> m_regionSelector;
    QPointer<RecordingResultSheet> m_resultSheet;
    QPointer<CameraSettingsSheet> m_cameraSheet;
    FolderWatch m_folderWatch;
    // The start's refusal the status line shows, while it shows one.
    std::optional<QString> m_shownRefusal;
    // The start shortcut has been applied once (at launch).
    bool m_shortcutApplied = false;
    // Declared after the recorder, whose platform it uses.
    std::unique_ptr<RecordingRecovery> m_recovery;
    std::optional<RecordingRecovery::Outcome> m_recoveryNotice;
    QTimer *m_recoveryNoticeTimer = nullptr;
};

} // namespace veltrim
