#pragma once

#include <functional>
#include <optional>

namespace veltrim {

// The start shortcut choice, stored as a whole number under
// "recordingStartShortcut": Ctrl+Shift+R, Ctrl+Alt+R, Ctrl+Shift+9, none.
enum class RecordingStartShortcut { commandShiftR = 0, controlOptionR = 1, commandShift9 = 2, none = 3 };

// The stored number as a choice; anything outside 0 to 3 counts as 0.
constexpr RecordingStartShortcut recordingStartShortcutFromIndex(long long index)
{
    return index >= 0 && index <= 3 ? static_cast<RecordingStartShortcut>(index)
                                    : RecordingStartShortcut::commandShiftR;
}

// Holder of the global start hot key: `pressed` runs when the registered key
// is pressed anywhere. `handler` and `hotKey` identify what is registered
// with the X server (none while nothing is).
struct RecordingStartHotKey {
    std::function<void()> pressed;
    std::optional<unsigned long> handler;
    std::optional<unsigned long> hotKey;

    // Gives up the registered key and the handler.
    void unregister()
    {
        hotKey.reset();
        handler.reset();
    }
};

} // namespace veltrim
