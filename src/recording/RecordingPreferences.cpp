/*
 * Converts the recording choices between the settings store and a plain struct. load reads each
 * key, then either maps the value to a pop-up index or clamps it into range. save writes the
 * indices back as the stored values, such as frames per second and countdown seconds. The
 * auto-stop helpers keep both time fields within 0 to 59, and typed text passes through
 * leadingInteger and then the same clamp the steppers use.
 */
#include "recording/RecordingPreferences.h"

#include "common/SettingsKeys.h"
#include "platform/core/UserDefaults.h"

#include <algorithm>
#include <limits>

namespace veltrim {

namespace {

const QString systemAudioKey = SettingsKeys::recordingSystemAudio.key();
const QString resolutionKey = SettingsKeys::recordingResolution.key();
const QString frameRateKey = SettingsKeys::recordingFrameRate.key();
const QString captureModeKey = SettingsKeys::recordingCaptureMode.key();
const QString applicationModeKey = SettingsKeys::recordingApplicationMode.key();
const QString displayKey = SettingsKeys::recordingDisplayID.key();
const QString stopKeyKey = SettingsKeys::recordingStopKey.key();
const QString countdownKey = SettingsKeys::recordingCountdown.key();
const QString autoStopKey = SettingsKeys::recordingAutoStop.key();
const QString cameraKey = SettingsKeys::recordingCameraEnabled.key();
const QString startShortcutKey = SettingsKeys::recordingStartShortcut.key();

constexpr int maxAutoStop = int(SettingsKeys::recordingAutoStop.range->maximum);
// The stop keys' choices, 0 to 2.
constexpr int maxStopKey = int(SettingsKeys::recordingStopKey.range->maximum);

// Keeps one auto-stop field within 0 to 59: 75 becomes 59, and -3 becomes 0.
int clampedPart(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, 59));
}

} // namespace

qint64 RecordingPreferences::leadingInteger(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    qint64 value = 0;
    // While value is at most this limit, value * 10 + 9 still fits in qint64 (limit * 10 + 9 falls
    // below the maximum), so each added digit cannot overflow.
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 10 - 9;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Past any value that matters, the exact digits do not: saturate.
        if (value > limit) {
            value = std::numeric_limits<qint64>::max();
            continue;
        }
        value = value * 10 + (text[i].unicode() - u'0');
    }
    // A saturated value equals the qint64 maximum, whose negation still fits, so a long string of
    // digits after a minus sign yields minus that maximum.
    return negative ? -value : value;
}

RecordingResolution RecordingPreferences::resolutionForIndex(int index)
{
    return index == 0   ? RecordingResolution::fullHD
           : index == 1 ? RecordingResolution::fourK
                        : RecordingResolution::original;
}

RecordingStopKey RecordingPreferences::stopKeyForIndex(int index)
{
    return index == 1   ? RecordingStopKey::f8
           : index == 2 ? RecordingStopKey::commandEscape
                        : RecordingStopKey::doubleEscape;
}

RecordingPreferences RecordingPreferences::load(const UserDefaults &defaults)
{
    RecordingPreferences p;
    p.systemAudio = defaults.boolean(systemAudioKey);

    const qint64 resolution = defaults.integer(resolutionKey);
    // Any stored number other than 0 or 1 selects index 2, for example 7 or -1.
    p.resolutionIndex = resolution == 0 ? 0 : resolution == 1 ? 1 : 2;
    // Only exactly 60 selects the second entry; 30, 0 or any other number gives index 0.
    p.frameRateIndex = defaults.integer(frameRateKey) == 60 ? 1 : 0;

    // The capture mode: the stored number when there is one, else the older
    // single-window switch.
    if (defaults.contains(captureModeKey))
        p.captureMode = RecordingCaptureMode(std::clamp<qint64>(defaults.integer(captureModeKey), 0, 2));
    else
        p.captureMode = defaults.boolean(applicationModeKey) ? RecordingCaptureMode::singleWindow
                                                             : RecordingCaptureMode::fullScreen;

    // The program writes only 32-bit display numbers; anything else names no
    // display.
    const qint64 display = defaults.integer(displayKey);
    // A negative number, or one above the largest 32-bit unsigned value, leaves storedDisplayID
    // empty.
    if (display >= 0 && display <= qint64(std::numeric_limits<quint32>::max()))
        p.storedDisplayID = quint32(display);

    p.stopKeyIndex = int(std::clamp<qint64>(defaults.integer(stopKeyKey), 0, maxStopKey));

    const qint64 countdown = defaults.integer(countdownKey);
    // 10 maps to index 2, 5 to index 1, and anything else, including 3, to index 0.
    p.countdownIndex = countdown == 10 ? 2 : countdown == 5 ? 1 : 0;

    const qint64 autoStop = defaults.integer(autoStopKey);
    // The on flag comes from the unclamped value, so a negative number reads as off at 0:00. For
    // example, 125 gives limit 125, which is 2 minutes and 5 seconds.
    const int limit = int(std::clamp<qint64>(autoStop, 0, maxAutoStop));
    p.autoStopOn = autoStop > 0;
    p.autoStopMinutes = limit / 60;
    p.autoStopSeconds = limit % 60;

    p.cameraEnabled = defaults.boolean(cameraKey);

    const qint64 shortcut = defaults.integer(startShortcutKey);
    // Values outside 1 to 3 fall back to entry 0.
    p.startShortcutIndex = shortcut >= 1 && shortcut <= 3 ? int(shortcut) : 0;
    return p;
}

void RecordingPreferences::save(UserDefaults &defaults, std::optional<quint32> selectedDisplayID) const
{
    defaults.set(systemAudioKey, systemAudio);
    // Clamping keeps an out-of-range index from writing a number that load would map to a
    // different choice.
    defaults.set(resolutionKey, std::clamp(resolutionIndex, 0, 2));
    defaults.set(frameRateKey, framesPerSecond());
    defaults.set(captureModeKey, int(captureMode));
    // Keeps the older single-window switch matching the mode, so the fallback branch in load
    // agrees with the stored mode.
    defaults.set(applicationModeKey, captureMode == RecordingCaptureMode::singleWindow);
    // With no display selected, the display stored earlier stays in place.
    if (selectedDisplayID)
        defaults.set(displayKey, qint64(*selectedDisplayID));
    defaults.set(stopKeyKey, std::clamp(stopKeyIndex, 0, maxStopKey));
    defaults.set(countdownKey, countdownSeconds());
    // Writes 0 when the stop is off, which load reads back as off.
    defaults.set(autoStopKey, autoStopLimit());
}

void RecordingPreferences::saveCameraEnabled(UserDefaults &defaults) const
{
    defaults.set(cameraKey, cameraEnabled);
}

int RecordingPreferences::autoStopLimit() const
{
    if (!autoStopOn)
        return 0;
    // For example, 2 minutes and 5 seconds gives 125. Because fields above 59 are clamped, the
    // result is at most 3599.
    return clampedPart(autoStopMinutes) * 60 + clampedPart(autoStopSeconds);
}

void RecordingPreferences::setAutoStopOn(bool on)
{
    autoStopOn = on;
    // Without this step, turning the stop on at 0:00 would give a limit of 0, which save stores
    // and load reads as off.
    if (on && autoStopLimit() == 0)
        autoStopMinutes = 1;
}

void RecordingPreferences::typeAutoStop(AutoStopPart part, const QString &text)
{
    stepAutoStop(part, leadingInteger(text));
}

// Clamps the value before storing it, so -5 becomes 0 and 200 becomes 59 in the chosen field.
void RecordingPreferences::stepAutoStop(AutoStopPart part, qint64 value)
{
    (part == minutes ? autoStopMinutes : autoStopSeconds) = clampedPart(value);
}

} // namespace veltrim
