#include "platform/x11/GlobalMouseMonitor.h"

#include "platform/core/Clock.h"
#include "platform/x11/Coordinates.h"
#include "platform/x11/EventConnection.h"
#include "platform/x11/X11.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QTimer>
#include <QWindow>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cmath>
#include <map>
#include <optional>
#include <vector>
#include <set>

namespace veltrim {

namespace {

// Which modifier bits mean Alt and Super on this display; re-read when the
// keyboard mapping changes.
struct ModifierMasks {
    unsigned int alt = Mod1Mask;
    unsigned int super = Mod4Mask;
    bool valid = false;
};

ModifierMasks &modifierMasks()
{
    static ModifierMasks masks;
    static bool watching = false;
    auto *c = x11::EventConnection::shared();
    if (!c)
        return masks;
    if (!watching) {
        watching = true;
        c->addListener([](XEvent &event) {
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                masks.valid = false;
            }
        });
    }
    if (!masks.valid) {
        const x11::ModifierMasks read = x11::readModifierMasks(c->display());
        masks = ModifierMasks{read.alt, read.super, true};
    }
    return masks;
}

Qt::KeyboardModifiers modifiersFromState(unsigned int state)
{
    const ModifierMasks &m = modifierMasks();
    Qt::KeyboardModifiers result;
    if (state & ShiftMask)
        result |= Qt::ShiftModifier;
    if (state & ControlMask)
        result |= Qt::ControlModifier;
    if (state & m.alt)
        result |= Qt::AltModifier;
    if (state & m.super)
        result |= Qt::MetaModifier;
    return result;
}

bool globalUnavailableForTesting = false;

constexpr Qt::KeyboardModifiers CountedModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

struct GlobalMouseMonitor::Private {
    GlobalMouseMonitor *q = nullptr;
    x11::EventConnection *connection = nullptr;
    int listener = -1;
    bool installed = false;
    bool fallback = false;

    std::set<int> down; // logical buttons 0 and 1 held
    // Where each held button went down: its drags and its release belong
    // there too, as they do to the window that took the press.
    std::map<int, MouseEventSource> pressSource;
    bool motionPending = false;
    bool motionScheduled = false;
    int motionDevice = XIAllMasterDevices;
    // Slave devices opened for their button maps, and the maps as last read;
    // the maps are read again after the server says they changed.
    struct DeviceButtons {
        XDevice *device = nullptr;
        std::vector<unsigned char> map;
        bool valid = false;
    };
    std::map<int, DeviceButtons> devices;
    int deviceMappingType = -1; // the event type of a device's map change
    std::vector<unsigned char> coreMap;
    bool coreMapValid = false;

    int lastButton = -1;
    double lastPressTime = -1;
    QPointF lastPressPoint;
    int clickCount = 0;

    struct Pointer {
        QPointF point;
        Window child = 0;
        Qt::KeyboardModifiers modifiers;
    };

    void onXEvent(XEvent &event);
    void onButton(const XIRawEvent *raw, bool press);
    int mapButton(int sourceId, int physical);
    void closeDevices();
    Pointer query(int deviceId);
    MouseEventSource sourceAt(Window child);
    MouseEventSource heldSource(int button) const
    {
        const auto found = pressSource.find(button);
        return found != pressSource.end() ? found->second : MouseEventSource::Global;
    }
    void scheduleMotion();
    void deliverMotion();
    void deliver(MouseEventKind kind, int button, const QPointF &point, MouseEventSource source,
                 Qt::KeyboardModifiers modifiers);
    int countClick(int button, const QPointF &point, double now);
};

GlobalMouseMonitor::GlobalMouseMonitor(QObject *parent)
    : QObject(parent)
    , m_d(std::make_unique<Private>())
{
    m_d->q = this;
    qRegisterMetaType<veltrim::MouseEvent>();
}

GlobalMouseMonitor::~GlobalMouseMonitor()
{
    remove();
}

Result<void> GlobalMouseMonitor::install()
{
    if (m_d->installed || m_d->fallback)
        remove();
    auto fail = [&](const QString &why) -> Result<void> {
        // Keep seeing at least the program's own windows.
        qGuiApp->installEventFilter(this);
        m_d->fallback = true;
        return Error{QStringLiteral("X11"), 1, why};
    };
    auto *c = x11::EventConnection::shared();
    if (!c)
        return fail(QStringLiteral("No X display connection."));
    if (globalUnavailableForTesting)
        return fail(QStringLiteral("Global watching is switched off for testing."));
    if (c->xiOpcode() < 0)
        return fail(QStringLiteral("The X server has no XInput extension."));
    if (c->xiMajor() < 2 || (c->xiMajor() == 2 && c->xiMinor() < 1))
        return fail(QStringLiteral("The X server offers XInput %1.%2; 2.1 or later is needed.")
                        .arg(c->xiMajor())
                        .arg(c->xiMinor()));

    unsigned char rawMask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(rawMask, XI_RawButtonPress);
    XISetMask(rawMask, XI_RawButtonRelease);
    XISetMask(rawMask, XI_RawMotion);
    unsigned char hierarchyMask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchyMask, XI_HierarchyChanged);
    XIEventMask masks[2];
    masks[0].deviceid = XIAllMasterDevices;
    masks[0].mask_len = sizeof rawMask;
    masks[0].mask = rawMask;
    masks[1].deviceid = XIAllDevices;
    masks[1].mask_len = sizeof hierarchyMask;
    masks[1].mask = hierarchyMask;
    if (XISelectEvents(c->display(), c->root(), masks, 2) != Success)
        return fail(QStringLiteral("Could not select XInput raw events."));
    XSync(c->display(), False);

    m_d->connection = c;
    m_d->listener = c->addListener([this](XEvent &event) { m_d->onXEvent(event); });
    modifierMasks();
    m_d->installed = true;
    return {};
}

void GlobalMouseMonitor::remove()
{
    if (m_d->fallback) {
        qGuiApp->removeEventFilter(this);
        m_d->fallback = false;
    }
    if (!m_d->installed)
        return;
    m_d->connection->removeListener(m_d->listener);
    m_d->listener = -1;
    // The program runs one monitor; with it gone, stop the raw events.
    unsigned char none[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask masks[2] = {{XIAllMasterDevices, int(sizeof none), none}, {XIAllDevices, int(sizeof none), none}};
    XISelectEvents(m_d->connection->display(), m_d->connection->root(), masks, 2);
    XFlush(m_d->connection->display());
    m_d->closeDevices();
    m_d->down.clear();
    m_d->pressSource.clear();
    m_d->motionPending = false;
    m_d->installed = false;
}

bool GlobalMouseMonitor::isInstalled() const
{
    return m_d->installed;
}

bool GlobalMouseMonitor::isLocalFallback() const
{
    return m_d->fallback;
}

void GlobalMouseMonitor::Private::onXEvent(XEvent &event)
{
    if (event.type == MappingNotify && event.xmapping.request == MappingPointer) {
        coreMapValid = false;
        return;
    }
    if (deviceMappingType >= 0 && event.type == deviceMappingType) {
        const auto *changed = reinterpret_cast<const XDeviceMappingEvent *>(&event);
        const auto found = devices.find(int(changed->deviceid));
        if (found != devices.end())
            found->second.valid = false;
        return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != connection->xiOpcode())
        return;
    switch (event.xcookie.evtype) {
    case XI_RawButtonPress:
        onButton(static_cast<XIRawEvent *>(event.xcookie.data), true);
        break;
    case XI_RawButtonRelease:
        onButton(static_cast<XIRawEvent *>(event.xcookie.data), false);
        break;
    case XI_RawMotion:
        if (!down.empty()) {
            motionDevice = static_cast<XIRawEvent *>(event.xcookie.data)->deviceid;
            scheduleMotion();
        }
        break;
    case XI_HierarchyChanged:
        closeDevices();
        break;
    default:
        break;
    }
}

int GlobalMouseMonitor::Private::mapButton(int sourceId, int physical)
{
    Display *dpy = connection->display();
    int button = physical;
    // The physical device's own map (xinput set-button-map) ...
    auto it = devices.find(sourceId);
    if (it == devices.end()) {
        DeviceButtons entry;
        entry.device = XOpenDevice(dpy, XID(sourceId));
        if (entry.device) {
            // Hear of changes to its map from now on.
            int type = -1;
            XEventClass changes = 0;
            DeviceMappingNotify(entry.device, type, changes);
            if (changes) {
                deviceMappingType = type;
                XSelectExtensionEvent(dpy, connection->root(), &changes, 1);
            }
        }
        it = devices.emplace(sourceId, std::move(entry)).first;
    }
    DeviceButtons &source = it->second;
    if (source.device && !source.valid) {
        unsigned char map[256];
        const int n = XGetDeviceButtonMapping(dpy, source.device, map, sizeof map);
        source.map.assign(map, map + std::max(0, n));
        source.valid = true;
    }
    if (button >= 1 && button <= int(source.map.size()))
        button = source.map[size_t(button - 1)];
    // ... then the core pointer's (xmodmap's "pointer", left-handed set-ups).
    if (!coreMapValid) {
        unsigned char core[256];
        const int n = XGetPointerMapping(dpy, core, sizeof core);
        coreMap.assign(core, core + std::max(0, n));
        coreMapValid = true;
    }
    if (button >= 1 && button <= int(coreMap.size()))
        button = coreMap[size_t(button - 1)];
    return button;
}

void GlobalMouseMonitor::Private::closeDevices()
{
    if (!connection)
        return;
    for (auto &[id, entry] : devices)
        if (entry.device)
            XCloseDevice(connection->display(), entry.device);
    devices.clear();
    coreMapValid = false;
}

GlobalMouseMonitor::Private::Pointer GlobalMouseMonitor::Private::query(int deviceId)
{
    Pointer p;
    Display *dpy = connection->display();
    Window rootReturn = 0, child = 0;
    double rootX = 0, rootY = 0, winX = 0, winY = 0;
    XIButtonState buttons{};
    XIModifierState mods{};
    XIGroupState group{};
    if (deviceId == XIAllMasterDevices)
        XIGetClientPointer(dpy, None, &deviceId);
    if (XIQueryPointer(dpy, deviceId, connection->root(), &rootReturn, &child, &rootX, &rootY, &winX, &winY, &buttons,
                       &mods, &group)) {
        p.point = nativeToLogical(QPointF(rootX, rootY));
        p.child = child;
        p.modifiers = modifiersFromState(unsigned(mods.effective));
    } else {
        p.point = GlobalMouseMonitor::currentPointerLocation();
    }
    if (buttons.mask)
        XFree(buttons.mask);
    connection->drainLater();
    return p;
}

MouseEventSource GlobalMouseMonitor::Private::sourceAt(Window child)
{
    if (!child)
        return MouseEventSource::Global;
    Display *dpy = connection->display();
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        if (!w->handle() || !w->isVisible() || (w->flags() & Qt::WindowTransparentForInput))
            continue;
        // Walk up to the root's child that holds the window (a window
        // manager's frame when the window is managed).
        Window current = Window(w->winId());
        for (int depth = 0; depth < 8 && current; ++depth) {
            if (current == child)
                return MouseEventSource::Local;
            Window rootReturn = 0, parent = 0;
            Window *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(dpy, current, &rootReturn, &parent, &children, &count))
                break;
            if (children)
                XFree(children);
            if (parent == rootReturn)
                break;
            current = parent;
        }
    }
    return MouseEventSource::Global;
}

int GlobalMouseMonitor::Private::countClick(int button, const QPointF &point, double now)
{
    const double interval = GlobalMouseMonitor::doubleClickInterval();
    const int distance = GlobalMouseMonitor::doubleClickDistance();
    const bool continues = button == lastButton && lastPressTime >= 0 && now - lastPressTime <= interval &&
                           std::hypot(point.x() - lastPressPoint.x(), point.y() - lastPressPoint.y()) <= distance;
    clickCount = continues ? clickCount + 1 : 1;
    lastButton = button;
    lastPressTime = now;
    lastPressPoint = point;
    return clickCount;
}

void GlobalMouseMonitor::Private::deliver(MouseEventKind kind, int button, const QPointF &point,
                                          MouseEventSource source, Qt::KeyboardModifiers modifiers)
{
    MouseEvent event;
    event.kind = kind;
    event.button = button;
    event.point = point;
    event.source = source;
    event.modifiers = modifiers & CountedModifiers;
    event.time = Clock::mediaTime();
    event.clickCount = kind == MouseEventKind::Press ? countClick(button, point, event.time) : 0;
    QPointer<GlobalMouseMonitor> guard(q);
    emit q->mouseEvent(event);
}

void GlobalMouseMonitor::Private::onButton(const XIRawEvent *raw, bool press)
{
    const int logical = mapButton(raw->sourceid, raw->detail);
    int button;
    if (logical == 1)
        button = 0;
    else if (logical == 3)
        button = 1;
    else
        return;
    // A drag still waiting goes out before the button changes.
    if (motionPending)
        deliverMotion();
    if (press)
        down.insert(button);
    else if (!down.erase(button))
        return; // a release whose press was not seen
    const Pointer p = query(raw->deviceid);
    MouseEventSource source;
    if (press) {
        source = sourceAt(p.child);
        pressSource[button] = source;
    } else {
        source = heldSource(button);
        pressSource.erase(button);
    }
    deliver(press ? MouseEventKind::Press : MouseEventKind::Release, button, p.point, source, p.modifiers);
}

void GlobalMouseMonitor::Private::scheduleMotion()
{
    motionPending = true;
    if (motionScheduled)
        return;
    motionScheduled = true;
    QTimer::singleShot(0, q, [this] {
        motionScheduled = false;
        if (motionPending)
            deliverMotion();
    });
}

void GlobalMouseMonitor::Private::deliverMotion()
{
    motionPending = false;
    if (down.empty())
        return;
    const int button = down.count(0) ? 0 : 1;
    const Pointer p = query(motionDevice);
    deliver(MouseEventKind::Drag, button, p.point, heldSource(button), p.modifiers);
}

bool GlobalMouseMonitor::eventFilter(QObject *watched, QEvent *event)
{
    // Local fallback: Qt's own mouse events, taken once per event at the
    // window that receives it.
    const QEvent::Type type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseMove) &&
        watched->isWindowType()) {
        auto *window = static_cast<QWindow *>(watched);
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (window->isTopLevel() && !(window->flags() & Qt::WindowTransparentForInput)) {
            if (type == QEvent::MouseMove) {
                const Qt::MouseButtons held = mouse->buttons();
                if (held & (Qt::LeftButton | Qt::RightButton))
                    m_d->deliver(MouseEventKind::Drag, (held & Qt::LeftButton) ? 0 : 1, mouse->globalPosition(),
                                 MouseEventSource::Local, mouse->modifiers());
            } else if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton) {
                m_d->deliver(type == QEvent::MouseButtonPress ? MouseEventKind::Press : MouseEventKind::Release,
                             mouse->button() == Qt::LeftButton ? 0 : 1, mouse->globalPosition(),
                             MouseEventSource::Local, mouse->modifiers());
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// The core pointer's root position (device pixels) and key and button state,
// when the X server answers.
struct CorePointer {
    QPointF root;
    unsigned int state = 0;
};

std::optional<CorePointer> queryCorePointer()
{
    auto *c = x11::EventConnection::shared();
    if (!c)
        return std::nullopt;
    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    const bool ok = XQueryPointer(c->display(), c->root(), &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
    c->drainLater();
    if (!ok)
        return std::nullopt;
    return CorePointer{QPointF(rootX, rootY), mask};
}

} // namespace

QPointF GlobalMouseMonitor::currentPointerLocation()
{
    if (const auto pointer = queryCorePointer())
        return nativeToLogical(pointer->root);
    return QPointF(QCursor::pos());
}

Qt::KeyboardModifiers GlobalMouseMonitor::pressedModifiers()
{
    if (const auto pointer = queryCorePointer())
        return modifiersFromState(pointer->state) & CountedModifiers;
    return QGuiApplication::queryKeyboardModifiers() & CountedModifiers;
}

bool GlobalMouseMonitor::leftButtonHeld()
{
    const auto pointer = queryCorePointer();
    return pointer && (pointer->state & Button1Mask);
}

void GlobalMouseMonitor::setGlobalUnavailableForTesting(bool unavailable)
{
    globalUnavailableForTesting = unavailable;
}

double GlobalMouseMonitor::doubleClickInterval()
{
    return QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
}

int GlobalMouseMonitor::doubleClickDistance()
{
    return QGuiApplication::styleHints()->mouseDoubleClickDistance();
}

} // namespace veltrim
