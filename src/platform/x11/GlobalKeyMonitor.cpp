#include "platform/x11/GlobalKeyMonitor.h"

#include "platform/core/Clock.h"
#include "platform/x11/QuitWatcher.h"
#include "platform/x11/X11.h"
#include "platform/x11/XConnection.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cmath>
#include <set>

namespace veltrim {

namespace {

// The monitor's own connection: selecting raw key events on the root of a
// shared connection would replace the raw events the mouse monitor selected
// there (a selection is per connection, window and device).
class KeyConnection : public x11::XConnection
{
public:
    explicit KeyConnection(Display *display, int xiOpcode)
        : XConnection(display)
    {
        setCookieExtension(xiOpcode);
    }
    ~KeyConnection() override
    {
        qDeleteAll(findChildren<QSocketNotifier *>());
        XCloseDisplay(display());
    }
};

// Local uptime (ms) minus the server's time, from one property change on a
// window of our own: the server stamps the notice with its clock.
qint64 measureClockOffset(Display *dpy, Window root)
{
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    const Window probe =
        XCreateWindow(dpy, root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attributes);
    const Atom atom = XInternAtom(dpy, "_VELTRIM_CLOCK", False);
    const double before = Clock::systemUptime();
    XChangeProperty(dpy, probe, atom, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(dpy, probe, PropertyChangeMask, &event);
    const double after = Clock::systemUptime();
    XDestroyWindow(dpy, probe);
    const qint64 localMs = std::llround((before + after) / 2 * 1000.0);
    return localMs - qint64(event.xproperty.time);
}

} // namespace

struct GlobalKeyMonitor::Private {
    std::unique_ptr<KeyConnection> connection;
    int listener = 0;
    Handler handler;
    int xiOpcode = -1;
    int xkbEvent = -1;
    unsigned int mods = 0; // XKB effective modifiers
    x11::ModifierMasks masks;
    qint64 clockOffsetMs = 0;
    std::set<unsigned int> down; // keycodes held

    void onEvent(XEvent &event);
    void onPress(const XIRawEvent &raw);
};

GlobalKeyMonitor::GlobalKeyMonitor()
    : m_d(std::make_unique<Private>())
{}

GlobalKeyMonitor::~GlobalKeyMonitor()
{
    remove();
}

bool GlobalKeyMonitor::install(Handler handler, QString *error)
{
    remove();
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!x11::available())
        return fail(QStringLiteral("No X display connection."));
    installDisplayLossHandler();
    const QByteArray name = x11::displayName();
    Display *dpy = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!dpy)
        return fail(QStringLiteral("The X display could not be opened."));
    int opcode = 0, event = 0, errorBase = 0;
    int major = 2, minor = 2;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &errorBase) ||
        XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        XCloseDisplay(dpy);
        // Below 2.1 raw events stop while another program holds a grab.
        return fail(QStringLiteral("The X server offers no XInput 2.1."));
    }
    int xkbOpcode = 0, xkbEvent = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (!XkbQueryExtension(dpy, &xkbOpcode, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor)) {
        XCloseDisplay(dpy);
        return fail(QStringLiteral("The X server offers no XKB."));
    }
    m_d->connection = std::make_unique<KeyConnection>(dpy, opcode);
    m_d->xiOpcode = opcode;
    m_d->xkbEvent = xkbEvent;
    m_d->handler = std::move(handler);
    m_d->masks = x11::readModifierMasks(dpy);
    m_d->clockOffsetMs = measureClockOffset(dpy, m_d->connection->root());

    // The modifiers follow the keyboard's XKB state, which the server
    // reports between the raw events in the order things happened.
    XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbStateNotify, XkbModifierStateMask, XkbModifierStateMask);
    XkbStateRec state{};
    if (XkbGetState(dpy, XkbUseCoreKbd, &state) == Success)
        m_d->mods = state.mods;
    // Keys already down count as down: their repeats are repeats.
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    m_d->down.clear();
    for (unsigned int code = 0; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8)))
            m_d->down.insert(code);

    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask masks{XIAllMasterDevices, int(sizeof mask), mask};
    XISelectEvents(dpy, m_d->connection->root(), &masks, 1);
    XSync(dpy, False);
    m_d->listener = m_d->connection->addListener([p = m_d.get()](XEvent &e) { p->onEvent(e); });
    return true;
}

void GlobalKeyMonitor::remove()
{
    m_d->handler = nullptr;
    m_d->down.clear();
    if (!m_d->connection)
        return;
    // No key reaches the program from here on. The connection itself is
    // closed once the event loop has left it: a handler may be removing the
    // monitor from inside the connection's own dispatch.
    KeyConnection *connection = m_d->connection.release();
    connection->removeListener(m_d->listener);
    m_d->listener = 0;
    unsigned char none[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask masks{XIAllMasterDevices, int(sizeof none), none};
    XISelectEvents(connection->display(), connection->root(), &masks, 1);
    XFlush(connection->display());
    connection->deleteLater();
}

bool GlobalKeyMonitor::isInstalled() const
{
    return m_d->connection != nullptr;
}

double GlobalKeyMonitor::uptimeOfServerTime(quint32 serverTime, qint64 offsetMs, double now)
{
    const qint64 nowMs = std::llround(now * 1000.0);
    // Differences of wrapping 32-bit times: the age of the event.
    const auto age = qint32(quint32(nowMs - offsetMs) - serverTime);
    if (age < 0 || age > 60000)
        return now;
    return double(nowMs - age) / 1000.0;
}

void GlobalKeyMonitor::Private::onEvent(XEvent &event)
{
    if (event.type == xkbEvent) {
        const auto &xkb = reinterpret_cast<const XkbEvent &>(event);
        if (xkb.any.xkb_type == XkbStateNotify)
            mods = xkb.state.mods;
        return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != xiOpcode || !event.xcookie.data)
        return;
    const auto &raw = *static_cast<const XIRawEvent *>(event.xcookie.data);
    if (event.xcookie.evtype == XI_RawKeyRelease)
        down.erase(unsigned(raw.detail));
    else if (event.xcookie.evtype == XI_RawKeyPress)
        onPress(raw);
}

void GlobalKeyMonitor::Private::onPress(const XIRawEvent &raw)
{
    const unsigned int code = unsigned(raw.detail);
    const bool repeat = !down.insert(code).second || (raw.flags & XIKeyRepeat);
    const KeySym sym = XkbKeycodeToKeysym(connection->display(), KeyCode(code), 0, 0);
    if (IsModifierKey(sym))
        return;
    KeyDown press;
    press.keysym = quint32(sym);
    press.keycode = code;
    if (mods & ShiftMask)
        press.modifiers |= Qt::ShiftModifier;
    if (mods & ControlMask)
        press.modifiers |= Qt::ControlModifier;
    if (mods & masks.alt)
        press.modifiers |= Qt::AltModifier;
    if (mods & masks.super)
        press.modifiers |= Qt::MetaModifier;
    press.time = GlobalKeyMonitor::uptimeOfServerTime(quint32(raw.time), clockOffsetMs, Clock::systemUptime());
    press.isRepeat = repeat;
    if (handler) {
        // The handler may remove the monitor (a stop key ends the watching).
        Handler call = handler;
        call(press);
    }
}

} // namespace veltrim
