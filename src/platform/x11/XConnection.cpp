#include "platform/x11/XConnection.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <X11/Xlib.h>

#include <vector>

namespace veltrim::x11 {

XConnection::XConnection(Display *display)
    : m_display(display)
{
    m_screen = DefaultScreen(display);
    m_root = RootWindow(display, m_screen);

    auto *notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &XConnection::drain);
    // The event loop of the thread the connection is made on (the main
    // thread, or a capture thread that owns a connection of its own).
    if (auto *dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            XFlush(m_display);
            if (XEventsQueued(m_display, QueuedAlready) > 0)
                drain();
        });
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { XFlush(m_display); });
}

int XConnection::addListener(Listener listener)
{
    const int id = m_nextId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void XConnection::removeListener(int id)
{
    m_listeners.erase(id);
}

void XConnection::drainLater()
{
    if (m_draining == 0 && XEventsQueued(m_display, QueuedAlready) > 0)
        QMetaObject::invokeMethod(this, &XConnection::drain, Qt::QueuedConnection);
}

void XConnection::drain()
{
    // A listener may run a nested event loop (a dialog opened for a click);
    // events keep flowing then, through a nested drain.
    ++m_draining;
    // XPending reads what the socket holds; a dead connection ends in the
    // I/O error handler.
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        const bool cookie =
            event.type == GenericEvent && m_cookieExtension >= 0 && event.xcookie.extension == m_cookieExtension;
        if (cookie && !XGetEventData(m_display, &event.xcookie))
            continue;
        std::vector<int> ids;
        ids.reserve(m_listeners.size());
        for (const auto &entry : m_listeners)
            ids.push_back(entry.first);
        for (int id : ids) {
            const auto it = m_listeners.find(id);
            if (it != m_listeners.end()) {
                Listener listener = it->second;
                listener(event);
            }
        }
        if (cookie)
            XFreeEventData(m_display, &event.xcookie);
    }
    --m_draining;
}

} // namespace veltrim::x11
