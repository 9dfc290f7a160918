#pragma once

// An Xlib connection of the program's own, read through a socket notifier on
// the thread that made it (the main thread, unless a thread opens one for its
// own use), so that nothing selected on it touches Qt's connection.
// Every event read goes to every listener. The mouse monitor's connection
// (EventConnection) and the screen capture's (CaptureConnection) are both
// made this way.

#include <QObject>

#include <functional>
#include <map>

struct _XDisplay;
union _XEvent;

namespace veltrim::x11 {

class XConnection : public QObject
{
    Q_OBJECT
public:
    using Listener = std::function<void(_XEvent &)>;

    _XDisplay *display() const { return m_display; }
    unsigned long root() const { return m_root; }
    int screen() const { return m_screen; }

    // Listeners may be added or removed while listeners run.
    int addListener(Listener listener);
    void removeListener(int id);

    // Reads and dispatches whatever is waiting. Also runs before the event
    // loop sleeps, since replies can pull events into Xlib's queue where the
    // socket notifier does not see them.
    void drain();

    // To call after a request with a reply made outside drain(): events the
    // reply pulled into Xlib's queue are handled at the next turn of the
    // event loop.
    void drainLater();

protected:
    explicit XConnection(_XDisplay *display);
    // The major opcode of the extension whose generic events carry data to
    // fetch before the listeners see them (-1: none).
    void setCookieExtension(int opcode) { m_cookieExtension = opcode; }

private:
    _XDisplay *m_display = nullptr;
    unsigned long m_root = 0;
    int m_screen = 0;
    int m_cookieExtension = -1;
    int m_nextId = 1;
    int m_draining = 0;
    std::map<int, Listener> m_listeners;
};

} // namespace veltrim::x11
