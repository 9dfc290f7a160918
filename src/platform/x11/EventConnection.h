#pragma once

// A second Xlib connection of our own, read through a socket notifier on the
// main thread. The mouse monitor, the stacking manager and the compositor
// watch select their events on it, so Qt's own event masks stay untouched.

#include <QObject>

#include <functional>
#include <map>

struct _XDisplay;
union _XEvent;

namespace veltrim::x11 {

class EventConnection : public QObject {
    Q_OBJECT
public:
    using Listener = std::function<void(_XEvent &)>;

    // The shared connection, opened on first use; null without an X display.
    static EventConnection *shared();

    _XDisplay *display() const { return m_display; }
    unsigned long root() const { return m_root; }
    int screen() const { return m_screen; }

    // Extension facts, read once.
    int xiOpcode() const { return m_xiOpcode; }
    int xiMajor() const { return m_xiMajor; }
    int xiMinor() const { return m_xiMinor; }
    bool hasXFixes() const { return m_xfixesEvent >= 0; }
    int xfixesEventBase() const { return m_xfixesEvent; }

    // Every event read goes to every listener (generic events with their data
    // already fetched).
    int addListener(Listener listener);
    void removeListener(int id);

    // Reads and dispatches whatever is waiting (also called before the event
    // loop sleeps, since replies can pull events into Xlib's queue).
    void drain();

    // To call after a request with a reply made outside drain(): a reply can
    // pull events into Xlib's queue, where the socket notifier does not see
    // them; they are handled at the next turn of the event loop.
    void drainLater();

private:
    EventConnection(_XDisplay *display);
    _XDisplay *m_display = nullptr;
    unsigned long m_root = 0;
    int m_screen = 0;
    int m_xiOpcode = -1;
    int m_xiMajor = 0;
    int m_xiMinor = 0;
    int m_xfixesEvent = -1;
    int m_nextId = 1;
    int m_draining = 0;
    std::map<int, Listener> m_listeners;
};

} // namespace veltrim::x11
