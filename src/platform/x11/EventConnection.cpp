#include "platform/x11/EventConnection.h"

#include "platform/x11/QuitWatcher.h"
#include "platform/x11/X11.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

namespace veltrim::x11 {

EventConnection *EventConnection::shared()
{
    static EventConnection *connection = nullptr;
    static bool tried = false;
    if (tried)
        return connection;
    if (!QCoreApplication::instance() || !available())
        return nullptr;
    tried = true;
    installDisplayLossHandler();
    const QByteArray name = displayName();
    Display *display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display)
        return nullptr;
    // Lives as long as the process: monitors may outlive the application
    // object, and the process exit closes the connection.
    connection = new EventConnection(display);
    return connection;
}

EventConnection::EventConnection(Display *display)
    : m_display(display)
{
    m_screen = DefaultScreen(display);
    m_root = RootWindow(display, m_screen);

    int event = 0, error = 0;
    if (XQueryExtension(display, "XInputExtension", &m_xiOpcode, &event, &error)) {
        int major = 2, minor = 2;
        if (XIQueryVersion(display, &major, &minor) == Success) {
            m_xiMajor = major;
            m_xiMinor = minor;
        }
    } else {
        m_xiOpcode = -1;
    }
    int fixesEvent = 0, fixesError = 0;
    if (XFixesQueryExtension(display, &fixesEvent, &fixesError)) {
        int major = 5, minor = 0;
        XFixesQueryVersion(display, &major, &minor);
        m_xfixesEvent = fixesEvent;
    }

    auto *notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &EventConnection::drain);
    if (auto *dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (XEventsQueued(m_display, QueuedAlready) > 0)
                drain();
        });
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { XFlush(m_display); });
}

int EventConnection::addListener(Listener listener)
{
    const int id = m_nextId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void EventConnection::removeListener(int id)
{
    m_listeners.erase(id);
}

void EventConnection::drainLater()
{
    if (m_draining == 0 && XEventsQueued(m_display, QueuedAlready) > 0)
        QMetaObject::invokeMethod(this, &EventConnection::drain, Qt::QueuedConnection);
}

void EventConnection::drain()
{
    // A listener may run a nested event loop (a dialog opened for a click);
    // events keep flowing then, through a nested drain.
    ++m_draining;
    // XPending reads what the socket holds; a dead connection ends in the
    // I/O error handler, which ends the process.
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        const bool generic = event.type == GenericEvent && event.xcookie.extension == m_xiOpcode;
        if (generic && !XGetEventData(m_display, &event.xcookie))
            continue;
        // Listeners may be added or removed while we call them.
        std::vector<int> ids;
        for (auto &[id, _] : m_listeners)
            ids.push_back(id);
        for (int id : ids) {
            auto it = m_listeners.find(id);
            if (it != m_listeners.end()) {
                Listener copy = it->second;
                copy(event);
            }
        }
        if (generic)
            XFreeEventData(m_display, &event.xcookie);
    }
    --m_draining;
}

} // namespace veltrim::x11
