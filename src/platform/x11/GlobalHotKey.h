#pragma once

// A system-wide key combination: a passive grab of the key on the root
// window, so pressing it calls `pressed` whichever program has the focus,
// and the key never reaches that program.
//
//   auto hotKey = GlobalHotKey::grab({XK_r, HotKeyCombination::super | HotKeyCombination::shift});
//   if (!hotKey) ...;                        // hotKey.error(): another program holds it
//   (*hotKey)->pressed = [] { startRecording(); };
//   hotKey->reset();                         // releases the grab
//
// Rules, and why:
// - The key is grabbed four times, with and without Caps Lock and Num Lock:
//   a passive grab matches the modifier state exactly, so without the lock
//   variants the combination would go to the focused window whenever a lock
//   is on.
// - Each grab is checked: the X server refuses a grab another client holds
//   (BadAccess), but only an error reply says so. One refused variant fails
//   the whole combination and the variants already grabbed are released, so
//   a failure leaves nothing half-grabbed.
// - Key codes and the modifier bits of Super, Alt and Num Lock are read from
//   the keyboard mapping and read again whenever it changes (another layout,
//   a new keyboard), and the grab moves with them.
// - `pressed` runs from the event loop after the key event was handled,
//   never inside the X event dispatch, and not again while the key repeats.
//
// Main thread only. The grabs live on the program's shared event connection.

#include "platform/core/Result.h"

#include <QObject>

#include <functional>
#include <memory>

namespace veltrim {

struct HotKeyCombination {
    enum Modifier : unsigned { shift = 1, control = 2, alt = 4, super = 8 };
    unsigned long keysym = 0; // an X keysym: XK_r, XK_9, …
    unsigned modifiers = 0;   // Modifier bits
    bool operator==(const HotKeyCombination &) const = default;
};

class GlobalHotKey : public QObject
{
    Q_OBJECT
public:
    // The error code of a combination another client holds (X's BadAccess),
    // and of a display without the X11 connection or the key.
    static constexpr int heldElsewhere = 10;
    static constexpr int unavailable = -1;

    static Result<std::unique_ptr<GlobalHotKey>> grab(const HotKeyCombination &combination);
    ~GlobalHotKey() override;

    std::function<void()> pressed;

    const HotKeyCombination &combination() const { return m_combination; }
    // The key code grabbed now; 0 when the key is not on the keyboard.
    int keycode() const { return m_keycode; }

private:
    explicit GlobalHotKey(const HotKeyCombination &combination);
    struct Masks;
    Result<void> grabNow();
    void ungrabNow();
    void handleEvent(void *event);
    void mappingChanged();

    HotKeyCombination m_combination;
    int m_keycode = 0;
    unsigned m_modifierMask = 0;
    QList<unsigned> m_variants;
    int m_listener = 0;
    bool m_down = false;
};

} // namespace veltrim
