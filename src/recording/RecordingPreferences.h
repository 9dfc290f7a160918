#pragma once

// The choices of a recording as the Record page holds them, read from and
// written to the settings store under their plain keys. A plain value: the
// page copies its controls into it, the start action reads it.
//
//   RecordingPreferences choices = RecordingPreferences::load(defaults);
//   choices.setAutoStopOn(true);                          // "Set time": 1:00 when it read 0:00
//   choices.typeAutoStop(RecordingPreferences::minutes, field->text());
//   field->setText(QString::number(choices.autoStopMinutes));
//   choices.save(defaults, targets.selectedDisplayID());  // the nine keys
//   recorder.start({.framesPerSecond = choices.framesPerSecond(), .autoStopAfter = choices.autoStopLimit(), …});
//
// Why every read is forgiving: the store is a file the user (or an older
// build) may have written anything into. Each key reads through the store's
// coercions and then the key's own rule (clamped, or mapped to its first
// choice), so a wrong type or range never crashes and never reaches the
// recorder.

#include "recording/RecordingStartHotKey.h"
#include "recording/RecordingTypes.h"

#include <QString>

#include <optional>

namespace veltrim {

class UserDefaults;

// What a recording captures, stored as 0, 1, 2.
enum class RecordingCaptureMode : int { fullScreen = 0, singleWindow = 1, region = 2 };

struct RecordingPreferences {
    enum AutoStopPart { minutes, seconds };

    RecordingCaptureMode captureMode = RecordingCaptureMode::fullScreen;
    // The pop-up indices: "Full HD", "4K", "Original resolution"; "30 fps",
    // "60 fps"; 3, 5, 10 seconds; "Double-press Esc", "F8…", "Super+Esc".
    int resolutionIndex = 2;
    int frameRateIndex = 0;
    int countdownIndex = 0;
    int stopKeyIndex = 0;
    bool systemAudio = true;
    bool cameraEnabled = false;
    // The automatic stop: "Off" or "Set time", and the two fields (0 to 59
    // each, the steppers show the same numbers).
    bool autoStopOn = false;
    int autoStopMinutes = 0;
    int autoStopSeconds = 0;
    // The start shortcut pop-up's entry as stored (0 to 3).
    int startShortcutIndex = 0;
    // The display stored last, used while the display pop-up has no
    // selection yet; none when the stored value is not a display number.
    std::optional<quint32> storedDisplayID;

    // The choices as stored (registered defaults answer missing keys).
    static RecordingPreferences load(const UserDefaults &defaults);

    // Writes "recordingSystemAudio", "recordingResolution",
    // "recordingFrameRate", "recordingCaptureMode", "recordingApplicationMode",
    // "recordingDisplayID" (only with a selected display), "recordingStopKey",
    // "recordingCountdown" and "recordingAutoStop".
    void save(UserDefaults &defaults, std::optional<quint32> selectedDisplayID) const;
    // Writes "recordingCameraEnabled" (the camera switch's own key).
    void saveCameraEnabled(UserDefaults &defaults) const;

    // The automatic stop in seconds, 0 to 3599; 0 when off.
    int autoStopLimit() const;
    // The "Off" / "Set time" segment. Choosing "Set time" while the time
    // reads 0:00 makes it 1:00, so a chosen automatic stop is never empty.
    void setAutoStopOn(bool on);
    // A field's text after editing: the number it starts with ("12abc" is
    // 12, letters are 0), clamped to 0…59; both field and stepper show it.
    void typeAutoStop(AutoStopPart part, const QString &text);
    // A stepper's value, clamped to 0…59.
    void stepAutoStop(AutoStopPart part, qint64 value);

    // What the start action passes on.
    RecordingResolution resolution() const { return resolutionForIndex(resolutionIndex); }
    int framesPerSecond() const { return frameRateIndex == 1 ? 60 : 30; }
    int countdownSeconds() const { return countdownIndex == 2 ? 10 : countdownIndex == 1 ? 5 : 3; }
    RecordingStopKey stopKey() const { return stopKeyForIndex(stopKeyIndex); }
    RecordingStartShortcut startShortcut() const { return recordingStartShortcutFromIndex(startShortcutIndex); }

    // Index rules of the start action: resolution 0 Full HD, 1 4K, any other
    // original; stop key 1 F8, 2 Super+Esc, any other double Escape.
    static RecordingResolution resolutionForIndex(int index);
    static RecordingStopKey stopKeyForIndex(int index);
    // The whole number a text starts with, after spaces and an optional
    // sign; 0 when it starts with anything else; saturated, never overflowing.
    static qint64 leadingInteger(const QString &text);
};

} // namespace veltrim
