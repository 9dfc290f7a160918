/*
 * Tracks whether some client owns the compositing-manager selection for the shared event
 * connection's screen. The constructor reads the owner once and, when XFixes exists, registers a
 * listener that calls refresh on every selection notification for that atom. refresh re-reads the
 * owner and emits changed only when the reported answer moves. A test override takes precedence
 * over the detected value.
 */
#include "platform/x11/CompositorWatch.h"

#include "platform/x11/EventConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace veltrim {

namespace {
Atom selectionAtom(x11::EventConnection *c)
{
    // On screen 0 this names _NET_WM_CM_S0; False lets the server create the atom if nobody
    // interned it yet.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(c->screen());
    return XInternAtom(c->display(), name.constData(), False);
}
} // namespace

CompositorWatch &CompositorWatch::instance()
{
    // Never deleted, so the this captured by the listener stays valid for the life of the process.
    static CompositorWatch *watch = new CompositorWatch;
    return *watch;
}

CompositorWatch::CompositorWatch()
{
    auto *c = x11::EventConnection::shared();
    if (!c)
        return;
    const Atom atom = selectionAtom(c);
    if (c->hasXFixes()) {
        XFixesSelectSelectionInput(c->display(), c->root(), atom,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        const int base = c->xfixesEventBase();
        c->addListener([this, base, atom](XEvent &event) {
            if (event.type == base + XFixesSelectionNotify &&
                reinterpret_cast<XFixesSelectionNotifyEvent &>(event).selection == atom)
                refresh();
        });
    }
    m_detected = XGetSelectionOwner(c->display(), atom) != None;
    // m_reported holds the last answer emitted, so changed fires only on a real change.
    m_reported = m_detected;
}

void CompositorWatch::refresh()
{
    auto *c = x11::EventConnection::shared();
    if (!c)
        return;
    m_detected = XGetSelectionOwner(c->display(), selectionAtom(c)) != None;
    c->drainLater();
    const bool now = active();
    if (now != m_reported) {
        m_reported = now;
        emit changed(now);
    }
}

bool CompositorWatch::active() const
{
    return m_override.value_or(m_detected);
}

void CompositorWatch::setOverrideForTesting(std::optional<bool> value)
{
    m_override = value;
    if (!value)
        refresh();
    const bool now = active();
    if (now != m_reported) {
        m_reported = now;
        emit changed(now);
    }
}

} // namespace veltrim
