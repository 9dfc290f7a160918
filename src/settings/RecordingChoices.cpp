#include "settings/RecordingChoices.h"

#include "platform/core/UserDefaults.h"

#include <algorithm>

namespace veltrim {

RecordingChoices RecordingChoices::load(const UserDefaults &defaults)
{
    RecordingChoices c;
    if (defaults.contains(QStringLiteral("recordingCaptureMode")))
        c.captureMode = int(std::clamp<qint64>(defaults.integer(QStringLiteral("recordingCaptureMode")), 0, 2));
    else
        c.captureMode = defaults.boolean(QStringLiteral("recordingApplicationMode")) ? singleWindow : fullScreen;

    const qint64 countdown = defaults.integer(QStringLiteral("recordingCountdown"));
    c.countdownIndex = countdown == 10 ? 2 : countdown == 5 ? 1 : 0;

    const qint64 resolution = defaults.integer(QStringLiteral("recordingResolution"));
    c.resolutionIndex = resolution == 0 ? 0 : resolution == 1 ? 1 : 2;

    c.frameRateIndex = defaults.integer(QStringLiteral("recordingFrameRate")) == 60 ? 1 : 0;
    return c;
}

int RecordingChoices::countdownSeconds() const
{
    return countdownIndex == 2 ? 10 : countdownIndex == 1 ? 5 : 3;
}

int RecordingChoices::framesPerSecond() const
{
    return frameRateIndex == 1 ? 60 : 30;
}

} // namespace veltrim
