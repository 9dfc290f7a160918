#pragma once

// Turns key presses into a stop of the recording, by the chosen shortcut.
//
//   StopKeyMatcher matcher{RecordingStopKey::doubleEscape};
//   if (auto at = matcher.match(press))
//       recorder.stop(*at);            // the time the shortcut was pressed
//
// Times are compared in whole milliseconds: key events carry millisecond
// times, and two presses exactly 450 ms apart must count as a double press
// whatever the rounding of their seconds.

#include "recording/RecordingTypes.h"

#include <QFlags>

#include <optional>

namespace veltrim {

// The keys the shortcuts are made of; every other key is `other`.
enum class StopKeyCode { other, escape, f8 };

// The modifiers that count. Caps Lock, Num Lock and the like are never
// reported: a shortcut works the same with them on.
enum class StopKeyModifier { shift = 0x1, control = 0x2, alt = 0x4, super = 0x8 };
Q_DECLARE_FLAGS(StopKeyModifiers, StopKeyModifier)
Q_DECLARE_OPERATORS_FOR_FLAGS(StopKeyModifiers)

// One key press anywhere on the desktop. `time` is in system-uptime seconds;
// `isRepeat` marks the auto-repeat of a key already held down.
struct KeyPress {
    StopKeyCode key = StopKeyCode::other;
    StopKeyModifiers modifiers;
    double time = 0;
    bool isRepeat = false;
};

// The longest gap between the two presses of a double Esc.
inline constexpr long long doubleEscapeMilliseconds = 450;

struct StopKeyMatcher {
    RecordingStopKey choice = RecordingStopKey::doubleEscape;
    // A first Esc press still waiting for its second (system-uptime seconds).
    std::optional<double> firstEscape;

    // The stop time when this press completes the shortcut: the press's own
    // time, or for a double Esc the time of the first press. Auto-repeats
    // neither count nor clear a pending first press.
    std::optional<double> match(const KeyPress &press);
};

} // namespace veltrim
