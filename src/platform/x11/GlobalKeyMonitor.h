#pragma once

// Watches key presses in every program on the display, the program's own
// windows included, for as long as it is installed (XInput 2 raw key events
// on the root window, on an X connection of its own).
//
//   GlobalKeyMonitor keys;
//   QString why;
//   if (!keys.install([](const KeyDown &k) { if (k.keysym == XK_Escape) ...; }, &why))
//       ...;                                  // no global keys on this display
//   ...
//   keys.remove();                            // nothing is watched any more
//
// Only while installed does the program receive key events at all: the raw
// events are selected at install() and the connection is closed at
// remove(). Presses are delivered on the main thread, one call per key that
// goes down; releases are not delivered. Presses of modifier keys (Shift,
// Control, Alt, Super, Caps Lock, Num Lock, …) are not delivered either:
// they only change the modifiers of later presses. A press of a key that is
// already down (auto-repeat) is delivered with isRepeat set; a key held when
// the monitor was installed counts as down.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace veltrim {

struct KeyDown {
    quint32 keysym = 0;  // the key's symbol in the first group and level (XK_Escape, XK_F8, …), 0 for none
    quint32 keycode = 0; // the key's X keycode
    Qt::KeyboardModifiers modifiers; // Shift, Control, Alt, Meta (Super) held, from the XKB state
    double time = 0;                 // system uptime (seconds) at which the key went down
    bool isRepeat = false;           // the key was down already
};

class GlobalKeyMonitor
{
public:
    using Handler = std::function<void(const KeyDown &)>;

    GlobalKeyMonitor();
    ~GlobalKeyMonitor();
    GlobalKeyMonitor(const GlobalKeyMonitor &) = delete;
    GlobalKeyMonitor &operator=(const GlobalKeyMonitor &) = delete;

    // Starts watching (again, with this handler). False with a reason when
    // the display offers no global key events (no X display, no XInput 2.1,
    // no XKB).
    bool install(Handler handler, QString *error = nullptr);
    void remove();
    bool isInstalled() const;

    // The system uptime of an X server timestamp (milliseconds of the
    // server's clock, wrapping at 2³²), given `offsetMs` = local uptime in
    // milliseconds minus server time, measured once, and the uptime now. A
    // timestamp that would lie in the future, or more than a minute back,
    // answers `now`.
    static double uptimeOfServerTime(quint32 serverTime, qint64 offsetMs, double now);

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

} // namespace veltrim
