#include "platform/capture/CaptureConnection.h"

#include "platform/x11/QuitWatcher.h"
#include "platform/x11/X11.h"

#include <QCoreApplication>
#include <QSocketNotifier>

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
    // The program-wide X error handlers first, so that ours below passes
    // other connections' errors on to them whichever connection opens first.
    installDisplayLossHandler();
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

std::unique_ptr<CaptureConnection> CaptureConnection::open(const QByteArray &displayName)
{
    Display *display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display)
        return nullptr;
    return std::unique_ptr<CaptureConnection>(new CaptureConnection(display));
}

CaptureConnection::~CaptureConnection()
{
    // Only connections made by open() are ever destroyed. The socket's
    // notifier goes first, so it never watches a closed descriptor.
    if (display() != ownDisplay) {
        qDeleteAll(findChildren<QSocketNotifier *>());
        XCloseDisplay(display());
    }
}

int CaptureConnection::ignoredErrors()
{
    return ignoredCount.load();
}

CaptureConnection::CaptureConnection(Display *display)
    : XConnection(display)
{
    int event = 0, error = 0, opcode = 0;
    if (XCompositeQueryExtension(display, &event, &error)) {
        int major = 0, minor = 4;
        XCompositeQueryVersion(display, &major, &minor);
        m_composite = major > 0 || minor >= 2;
    }
    m_render = XRenderQueryExtension(display, &event, &error);
    if (XDamageQueryExtension(display, &event, &error)) {
        int major = 1, minor = 1;
        XDamageQueryVersion(display, &major, &minor);
        m_damageEvent = event;
    }
    if (XFixesQueryExtension(display, &event, &error)) {
        int major = 5, minor = 0;
        XFixesQueryVersion(display, &major, &minor);
        m_xfixes = major >= 2;
        m_xfixesEvent = event;
    }
    if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
        int major = 2, minor = 1;
        m_xinput21 = XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 1));
    }
    m_shm = XShmQueryExtension(display);
}

QStringList CaptureConnection::missingZoomExtensions() const
{
    QStringList missing;
    if (!m_composite)
        missing << QStringLiteral("Composite");
    if (!m_render)
        missing << QStringLiteral("Render");
    if (m_damageEvent < 0)
        missing << QStringLiteral("Damage");
    if (!m_xfixes)
        missing << QStringLiteral("XFixes");
    if (!m_xinput21)
        missing << QStringLiteral("XInput 2.1");
    return missing;
}

} // namespace veltrim::capture
