// Recording is not built yet: the recorder stays idle, there is no microphone
// test, hot key, device list or camera sheet, so most of these actions have
// nothing to do, except the deferred quit that waits for a recording's result.
#include "recording/RecordingController.h"

#include "common/AppLanguage.h"
#include "platform/core/Clock.h"
#include "platform/core/UserDefaults.h"

namespace veltrim {

RecordingController::RecordingController(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , directoryAccess(defaults)
{}

RecordingController::~RecordingController() = default;

void RecordingController::setLinks(Links links)
{
    m_links = std::move(links);
}

void RecordingController::connectRecorder()
{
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
    if (m_links.recorderStateChanged)
        m_links.recorderStateChanged(recorderIdle(), DemoRecorder::canRecord());
}

void RecordingController::stopIfBusy()
{
    if (!recorderIdle())
        recorder.stop(Clock::systemUptime());
}

QWidget *RecordingController::makeRecordPage()
{
    return nullptr;
}

void RecordingController::startRecording()
{}

void RecordingController::stopRecording()
{}

void RecordingController::stopMicrophoneTest()
{}

void RecordingController::applyStartShortcut(bool)
{}

void RecordingController::refreshRecordingDevices()
{}

void RecordingController::screensChanged()
{
    if (screenPicker && recorderIdle())
        refreshRecordingDevices();
}

void RecordingController::endCameraSheet()
{}

void RecordingController::recordingCompleted(const std::optional<QUrl> &, const std::optional<QString> &)
{
    if (m_links.pendingQuit && m_links.pendingQuit()) {
        // A quit waits for this result: answer it, and show nothing.
        if (m_links.replyToApplicationShouldTerminate)
            m_links.replyToApplicationShouldTerminate(true);
        return;
    }
}

void RecordingController::recorderChanged(const QString &status)
{
    if (recordingLabel)
        recordingLabel->setText(AppLanguage::text(status));
    if (m_links.recorderStateChanged)
        m_links.recorderStateChanged(recorderIdle(), DemoRecorder::canRecord());
}

} // namespace veltrim
