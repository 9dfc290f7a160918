#pragma once

// The recorder's application side: the recording actions of the status menu,
// the Record page and the start hot key, the recorder's reports, and the
// state that the quit decision and the other subsystems read.
//
//   RecordingController recording(UserDefaults::standard());
//   recording.setLinks({...});       // the quit that waits, the status menu
//   recording.connectRecorder();     // status texts, results, hot key
//   recording.applyStartShortcut(true);

#include "recording/DemoRecorder.h"
#include "recording/RecordingDirectoryAccess.h"
#include "recording/RecordingStartHotKey.h"

#include <QComboBox>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace veltrim {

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
    };

    explicit RecordingController(UserDefaults &defaults, QObject *parent = nullptr);
    ~RecordingController() override;

    void setLinks(Links links);

    // Connects the recorder's status and result reports and the start hot
    // key, and reports the recorder's state once.
    void connectRecorder();

    bool recorderIdle() const { return recorder.phase() == DemoRecorder::Phase::idle; }
    // Ends a busy recorder now (a pending start or countdown is cancelled, a
    // recording is stopped and saved).
    void stopIfBusy();

    // The settings window's Record page, made again at every rebuild of the
    // window; none while recording is not built (the page stays empty).
    QWidget *makeRecordPage();

    void startRecording();
    void stopRecording();
    void stopMicrophoneTest();
    void applyStartShortcut(bool initial);
    void recordingCompleted(const std::optional<QUrl> &url, const std::optional<QString> &error);
    void refreshRecordingDevices();
    // The screens may have changed: the device lists follow while the
    // Record page exists and the recorder is idle.
    void screensChanged();
    // Ends an open camera sheet as its Cancel would.
    void endCameraSheet();
    // The recorder's status texts.
    void recorderChanged(const QString &status);

    DemoRecorder recorder;
    RecordingDirectoryAccess directoryAccess;
    RecordingStartHotKey startHotKey;
    RecordingStartShortcut activeStartShortcut = RecordingStartShortcut::none;

    // The Record page's controls (none while the page is not built).
    QPointer<QComboBox> screenPicker;
    QPointer<QComboBox> microphonePicker;
    QPointer<QLabel> recordingLabel;

private:
    Links m_links;
};

} // namespace veltrim
