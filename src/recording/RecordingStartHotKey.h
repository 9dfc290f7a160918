#pragma once

// The global start hot key: one of three combinations (or none) that starts
// a recording from anywhere, whichever program has the focus.
//
//   RecordingStartHotKey hotKey;                       // grabs on the X display
//   hotKey.pressed = [this] { startRecording(); };
//   if (Result<void> r = hotKey.set(RecordingStartShortcut::controlOptionR); !r)
//       ...;                                           // held elsewhere: the old one still works
//   hotKey.unregister();                               // at exit
//
// The new combination is always grabbed before the old one is let go, so a
// change that fails (another program holds the keys) leaves the previous
// shortcut working. The grabbing itself sits behind HotKeyGrabber: the X11
// one in the program, a fake in headless tests.

#include "platform/core/Result.h"
#include "platform/x11/GlobalHotKey.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace veltrim {

class UserDefaults;

// The start shortcut choice, stored as a whole number under
// "recordingStartShortcut": Super+Shift+R, Ctrl+Alt+R, Super+Shift+9, none.
enum class RecordingStartShortcut { commandShiftR = 0, controlOptionR = 1, commandShift9 = 2, none = 3 };

// The stored number as a choice; anything outside 0 to 3 counts as 0.
constexpr RecordingStartShortcut recordingStartShortcutFromIndex(long long index)
{
    return index >= 0 && index <= 3 ? static_cast<RecordingStartShortcut>(index)
                                    : RecordingStartShortcut::commandShiftR;
}

// The combination of a choice; none for `none`.
std::optional<HotKeyCombination> recordingStartCombination(RecordingStartShortcut shortcut);

// The start shortcut pop-up's entries in choice order, looked up.
QStringList recordingStartShortcutEntries();

// Grabs combinations for the hot key; each grab lasts as long as its handle.
class HotKeyGrabber
{
public:
    class Grab
    {
    public:
        virtual ~Grab() = default;
    };
    virtual ~HotKeyGrabber() = default;
    // Fails with the reason when the combination cannot be had (another
    // program holds it: code GlobalHotKey::heldElsewhere).
    virtual Result<std::unique_ptr<Grab>> grab(const HotKeyCombination &combination, std::function<void()> pressed) = 0;
};

// The grabber on the X display; null when the program does not run on X11.
std::unique_ptr<HotKeyGrabber> makeX11HotKeyGrabber();

class RecordingStartHotKey
{
public:
    // The error code of set() when there is no grabber at all.
    static constexpr int noHandler = -9874;

    // With the X11 grabber (none without an X display).
    RecordingStartHotKey();
    explicit RecordingStartHotKey(std::unique_ptr<HotKeyGrabber> grabber);
    ~RecordingStartHotKey();
    RecordingStartHotKey(const RecordingStartHotKey &) = delete;
    RecordingStartHotKey &operator=(const RecordingStartHotKey &) = delete;

    // Runs on the main thread, after the key event was handled.
    std::function<void()> pressed;

    // Registers the choice; `none` releases the registered one. On failure
    // the registered combination stays as it was.
    Result<void> set(RecordingStartShortcut shortcut);
    // Releases the registered combination (at exit).
    void unregister();
    // What is registered now (none: nothing).
    std::optional<RecordingStartShortcut> registered() const { return m_registered; }

private:
    std::unique_ptr<HotKeyGrabber> m_grabber;
    std::unique_ptr<HotKeyGrabber::Grab> m_hotKey;
    std::optional<RecordingStartShortcut> m_registered;
};

// Applies the start shortcut pop-up's choice: `pickerIndex` (outside 0 to 3
// or none counts as the first entry). Unless `initial`, choosing the active
// shortcut again does nothing; "None" is the exception, stored and noted
// again, since it is also active after a stored shortcut failed at launch.
// On success it becomes `active`, is stored
// under "recordingStartShortcut" and the note says how to start; on failure
// the note says so and, unless `initial`, the pop-up should show `active`
// again.
struct StartShortcutOutcome {
    bool changed = false;             // false: nothing happened
    QString note;                     // looked up; empty when nothing happened
    std::optional<int> reselectIndex; // the entry the pop-up should select again
};
StartShortcutOutcome applyRecordingStartShortcut(RecordingStartHotKey &hotKey, std::optional<int> pickerIndex,
                                                 bool initial, RecordingStartShortcut &active, UserDefaults &defaults);

} // namespace veltrim
