#include "platform/capture/CaptureConnection.h"

#include "platform/x11/X11.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>

#include <atomic>

namespace veltrim::capture {

namespace {

Display *ownDisplay = nullptr;
XErrorHandler previousHandler = nullptr;
std::atomic<int> ignoredCount{0};

int onError(Display *display, XErrorEvent *error)
{
    if (display == ownDisplay) {
        // Windows come and go while we look at them: a pixmap named or a
        // damage object made for a window destroyed a moment ago fails.
        ++ignoredCount;
        return 0;
    }
    return previousHandler ? previousHandler(display, error) : 0;
}

} // namespace

CaptureConnection *CaptureConnection::shared()
{
    static CaptureConnection *connection = nullptr;
    static bool tried = false;
    if (tried)
        return connection;
    if (!QCoreApplication::instance())
        return nullptr;
    tried = true;
    if (!x11::available())
        return nullptr;
    // The display Qt itself runs on (also when given by -display).
    const QByteArray name = x11::displayName();
    Display *display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display)
        return nullptr;
    ownDisplay = display;
    previousHandler = XSetErrorHandler(onError);
    // Kept to the end of the process: windows, pictures and grabs made on it
    // may be released by owners that outlive the application object.
    connection = new CaptureConnection(display);
    return connection;
}

int CaptureConnection::ignoredErrors()
{
    return ignoredCount.load();
}

CaptureConnection::CaptureConnection(Display *display)
    : display_(display)
{
    screen_ = DefaultScreen(display);
    root_ = RootWindow(display, screen_);

    int event = 0, error = 0, opcode = 0;
    if (XCompositeQueryExtension(display, &event, &error)) {
        int major = 0, minor = 4;
        XCompositeQueryVersion(display, &major, &minor);
        composite_ = major > 0 || minor >= 2;
    }
    render_ = XRenderQueryExtension(display, &event, &error);
    if (XDamageQueryExtension(display, &event, &error)) {
        int major = 1, minor = 1;
        XDamageQueryVersion(display, &major, &minor);
        damageEvent_ = event;
    }
    if (XFixesQueryExtension(display, &event, &error)) {
        int major = 5, minor = 0;
        XFixesQueryVersion(display, &major, &minor);
        xfixes_ = major >= 2;
    }
    if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
        int major = 2, minor = 1;
        xinput21_ = XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 1));
    }
    shm_ = XShmQueryExtension(display);

    auto *notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &CaptureConnection::drain);
    // Replies can pull events into Xlib's queue without the socket becoming
    // readable again: look before the event loop sleeps.
    if (auto *dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            XFlush(display_);
            if (XEventsQueued(display_, QueuedAlready) > 0)
                drain();
        });
}

QStringList CaptureConnection::missingZoomExtensions() const
{
    QStringList missing;
    if (!composite_)
        missing << QStringLiteral("Composite");
    if (!render_)
        missing << QStringLiteral("Render");
    if (damageEvent_ < 0)
        missing << QStringLiteral("Damage");
    if (!xfixes_)
        missing << QStringLiteral("XFixes");
    if (!xinput21_)
        missing << QStringLiteral("XInput 2.1");
    return missing;
}

int CaptureConnection::addListener(Listener listener)
{
    const int id = nextId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void CaptureConnection::removeListener(int id)
{
    listeners_.erase(id);
}

void CaptureConnection::drain()
{
    if (draining_)
        return;
    draining_ = true;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // A listener may remove itself (or another) while it runs.
        std::vector<int> ids;
        ids.reserve(listeners_.size());
        for (const auto &entry : listeners_)
            ids.push_back(entry.first);
        for (int id : ids) {
            auto it = listeners_.find(id);
            if (it != listeners_.end()) {
                Listener listener = it->second;
                listener(event);
            }
        }
    }
    draining_ = false;
}

} // namespace veltrim::capture
