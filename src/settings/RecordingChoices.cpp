/*
 * Turns stored recording preferences into the choice indexes shown on the Record page, and turns
 * the countdown and frame-rate indexes back into seconds and frames per second.
 */
#include "settings/RecordingChoices.h"

#include "common/SettingsKeys.h"
#include "platform/core/UserDefaults.h"

#include <algorithm>

namespace veltrim {

namespace keys = SettingsKeys;

RecordingChoices RecordingChoices::load(const UserDefaults &defaults)
{
    RecordingChoices c;
    const SettingKey &mode = keys::recordingCaptureMode;
    // A stored capture mode takes precedence; only when it is absent does the
    // recordingApplicationMode boolean choose between single window and full screen.
    if (defaults.contains(mode.key()))
        c.captureMode = int(
            std::clamp<qint64>(defaults.integer(mode.key()), qint64(mode.range->minimum), qint64(mode.range->maximum)));
    else
        c.captureMode = defaults.boolean(keys::recordingApplicationMode.key()) ? singleWindow : fullScreen;

    const qint64 countdown = defaults.integer(keys::recordingCountdown.key());
    // Any countdown other than 10 or 5, such as 3 or 7, maps to index 0, which countdownSeconds
    // reads as 3.
    c.countdownIndex = countdown == 10 ? 2 : countdown == 5 ? 1 : 0;

    const qint64 resolution = defaults.integer(keys::recordingResolution.key());
    c.resolutionIndex = resolution == 0 ? 0 : resolution == 1 ? 1 : 2;

    c.frameRateIndex = defaults.integer(keys::recordingFrameRate.key()) == 60 ? 1 : 0;
    return c;
}

int RecordingChoices::countdownSeconds() const
{
    return countdownIndex == 2 ? 10 : countdownIndex == 1 ? 5 : 3;
}

int RecordingChoices::framesPerSecond() const
{
    // Any index other than 1 means 30.
    return frameRateIndex == 1 ? 60 : 30;
}

} // namespace veltrim
