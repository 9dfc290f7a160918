// The application delegate's recording members. Recording is not built yet:
// the recorder stays idle, there is no microphone test, hot key, device list
// or camera sheet, so these members have nothing to do, except the deferred
// quit that waits for a recording's result.
#include "app/AppDelegate.h"

namespace veltrim {

void AppDelegate::startRecording()
{}

void AppDelegate::stopRecording()
{}

void AppDelegate::stopMicrophoneTest()
{}

void AppDelegate::applyStartShortcut(bool)
{}

void AppDelegate::refreshRecordingDevices()
{}

void AppDelegate::endCameraSheet()
{}

void AppDelegate::recordingCompleted(const std::optional<QUrl> &, const std::optional<QString> &)
{
    if (pendingQuit) {
        // A quit waits for this result: answer it, and show nothing.
        replyToApplicationShouldTerminate(true);
        return;
    }
}

} // namespace veltrim
