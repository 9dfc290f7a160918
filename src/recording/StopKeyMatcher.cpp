/*
 * Matches key presses against the chosen stop shortcut. Between calls it keeps only the pending
 * first Esc, and it masks modifiers down to Shift, Control, Alt and Super before comparing.
 */
#include "recording/StopKeyMatcher.h"

#include <cmath>

namespace veltrim {

namespace {

long long milliseconds(double seconds)
{
    return std::llround(seconds * 1000.0);
}

} // namespace

std::optional<double> StopKeyMatcher::match(const KeyPress &press)
{
    if (press.isRepeat)
        return std::nullopt;
    const StopKeyModifiers modifiers =
        press.modifiers & StopKeyModifiers(StopKeyModifier::shift | StopKeyModifier::control | StopKeyModifier::alt |
                                           StopKeyModifier::super);
    switch (choice) {
    case RecordingStopKey::doubleEscape: {
        // Any other key, or Esc held with a modifier, breaks a pending double press.
        if (press.key != StopKeyCode::escape || modifiers) {
            firstEscape.reset();
            return std::nullopt;
        }
        if (firstEscape) {
            // Presses at 10.0004 s and 10.4504 s round to 10000 and 10450 ms: 450 ms apart, which
            // is a double press. A negative gap, from an older time, starts over.
            const long long gap = milliseconds(press.time) - milliseconds(*firstEscape);
            if (gap >= 0 && gap <= doubleEscapeMilliseconds) {
                const double first = *firstEscape;
                firstEscape.reset();
                return first;
            }
        }
        // A first Esc, or a second one that came too late, becomes the pending first press.
        firstEscape = press.time;
        return std::nullopt;
    }
    case RecordingStopKey::f8:
        if (press.key == StopKeyCode::f8 && !modifiers)
            return press.time;
        return std::nullopt;
    case RecordingStopKey::commandEscape:
        if (press.key == StopKeyCode::escape && modifiers == StopKeyModifiers(StopKeyModifier::super))
            return press.time;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace veltrim
