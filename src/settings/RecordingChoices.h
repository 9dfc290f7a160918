#pragma once

namespace veltrim {

class UserDefaults;

// The recording choices the settings window holds while it is open: capture
// mode, countdown, resolution and frame rate, each as the index of its
// choice. The Record page shows and edits them; the start action reads them.
struct RecordingChoices {
    enum CaptureMode { fullScreen = 0, singleWindow = 1, region = 2 };

    // "Full screen", "Single window", "Region".
    int captureMode = fullScreen;
    // 3, 5, 10 seconds.
    int countdownIndex = 0;
    // "Full HD", "4K", "Original resolution".
    int resolutionIndex = 2;
    // "30 fps", "60 fps".
    int frameRateIndex = 0;

    // The choices as stored: a stored "recordingCaptureMode" clamped to 0…2,
    // else "Single window" when "recordingApplicationMode" is on; countdown
    // 10 -> 2, 5 -> 1, else 0; resolution 0 -> 0, 1 -> 1, else 2; frame rate
    // 60 -> 1, else 0.
    static RecordingChoices load(const UserDefaults &defaults);

    int countdownSeconds() const;
    int framesPerSecond() const;
};

} // namespace veltrim
