#include "platform/x11/StackingManager.h"

#include "platform/x11/EventConnection.h"
#include "platform/x11/X11.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <algorithm>

namespace veltrim {

namespace {
// Two programs that both insist on the top would restack each other without
// end; between restacks at least this much time passes.
constexpr int MinimumRestackGapMs = 30;
} // namespace

StackingManager &StackingManager::instance()
{
    static StackingManager *manager = new StackingManager;
    return *manager;
}

StackingManager::StackingManager()
{
    if (auto *c = x11::EventConnection::shared()) {
        // Our own connection's event mask on the root: Qt's stays as it is.
        XWindowAttributes attributes;
        XGetWindowAttributes(c->display(), c->root(), &attributes);
        XSelectInput(c->display(), c->root(), attributes.your_event_mask | SubstructureNotifyMask);
        c->addListener([this](XEvent &event) { onXEvent(&event); });
        m_watching = true;
    }
}

void StackingManager::onXEvent(void *raw)
{
    const XEvent &event = *static_cast<XEvent *>(raw);
    switch (event.type) {
    case MapNotify:
    case ConfigureNotify:
    case CirculateNotify:
    case ReparentNotify:
        if (!m_entries.isEmpty())
            scheduleRestack();
        break;
    default:
        break;
    }
}

void StackingManager::manage(QWidget *window, int level)
{
    if (!window)
        return;
    for (Entry &e : m_entries) {
        if (e.window == window) {
            e.level = level;
            scheduleRestack();
            return;
        }
    }
    m_entries.append(Entry{window, level, ++m_serial});
    window->installEventFilter(this);
    scheduleRestack();
}

void StackingManager::setLevel(QWidget *window, int level)
{
    manage(window, level);
}

void StackingManager::unmanage(QWidget *window)
{
    m_entries.removeIf([window](const Entry &e) { return e.window.isNull() || e.window == window; });
    if (window)
        window->removeEventFilter(this);
}

bool StackingManager::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show)
        scheduleRestack();
    return QObject::eventFilter(watched, event);
}

QList<QWidget *> StackingManager::orderedWindows() const
{
    QList<Entry> entries = m_entries;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.level != b.level ? a.level < b.level : a.serial < b.serial;
    });
    QList<QWidget *> result;
    for (const Entry &e : entries)
        if (e.window)
            result.append(e.window);
    return result;
}

int StackingManager::restackCount() const
{
    return m_restacks;
}

void StackingManager::scheduleRestack()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    static QElapsedTimer last;
    int delay = 0;
    if (last.isValid() && last.elapsed() < MinimumRestackGapMs)
        delay = int(MinimumRestackGapMs - last.elapsed());
    QTimer::singleShot(delay, this, [this] {
        m_scheduled = false;
        if (restackNow())
            last.start();
    });
}

bool StackingManager::restackNow()
{
    auto *c = x11::EventConnection::shared();
    xcb_connection_t *qt = x11::qtConnection();
    if (!c || !qt)
        return false;
    // Let the server see Qt's pending map requests first.
    xcb_flush(qt);

    QList<Window> wanted;
    for (QWidget *w : orderedWindows())
        if (w->isVisible() && w->testAttribute(Qt::WA_WState_Created))
            wanted.append(Window(w->winId()));
    if (wanted.isEmpty())
        return false;

    Window rootReturn = 0, parentReturn = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(c->display(), c->root(), &rootReturn, &parentReturn, &children, &count))
        return false;
    QList<Window> stack(children, children + count); // bottom to top
    if (children)
        XFree(children);

    // Windows the server does not list under the root (not created yet, or
    // reparented by a window manager) are not ours to stack; a map of a new
    // one brings us back here.
    wanted.removeIf([&stack](Window w) { return !stack.contains(w); });
    if (wanted.isEmpty())
        return false;

    bool correct = true;
    int lowest = -1;
    int previous = -1;
    for (Window w : wanted) {
        const int index = int(stack.indexOf(w));
        if (lowest < 0)
            lowest = index;
        if (index < previous) {
            correct = false;
            break;
        }
        previous = index;
    }
    if (correct) {
        for (int i = lowest + 1; i < stack.size() && correct; ++i) {
            if (wanted.contains(stack[i]))
                continue;
            XWindowAttributes attributes;
            if (XGetWindowAttributes(c->display(), stack[i], &attributes) && attributes.map_state != IsUnmapped)
                correct = false;
        }
    }
    c->drainLater();
    if (correct)
        return false;

    // Raise the lowest of ours to the top, then put each next one directly
    // above the one before.
    Window below = 0;
    for (Window w : wanted) {
        if (below == 0) {
            const uint32_t values[] = {XCB_STACK_MODE_ABOVE};
            xcb_configure_window(qt, xcb_window_t(w), XCB_CONFIG_WINDOW_STACK_MODE, values);
        } else {
            const uint32_t values[] = {uint32_t(below), XCB_STACK_MODE_ABOVE};
            xcb_configure_window(qt, xcb_window_t(w), XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
        }
        below = w;
    }
    xcb_flush(qt);
    ++m_restacks;
    return true;
}

} // namespace veltrim
