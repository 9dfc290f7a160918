/*
 * Grabs one key combination on the root window of the shared event connection and reports its
 * presses through the pressed callback. grab resolves the keysym and the current modifier bits,
 * grabs every Caps Lock and Num Lock variant, and only then registers handleEvent as a listener.
 * The destructor removes the listener before ungrabbing. On a keyboard mapping change, handleEvent
 * refreshes the mapping and regrabs when the keycode or modifier bits moved.
 */
#include "platform/x11/GlobalHotKey.h"

#include "platform/x11/EventConnection.h"

#include <QLoggingCategory>
#include <QSet>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace veltrim {

namespace {

// The X11 layer's log.
Q_LOGGING_CATEGORY(lcHotKey, "veltrim.x11", QtInfoMsg)

// The modifier bits that Super, Alt and Num Lock have in the current
// mapping (they are not fixed: any of Mod1 to Mod5 may carry them).
struct ModifierBits {
    unsigned super = 0;
    unsigned alt = 0;
    unsigned numLock = 0;
};

ModifierBits readModifierBits(Display *display)
{
    ModifierBits bits;
    XModifierKeymap *map = XGetModifierMapping(display);
    // Without a modifier map the usual bits are assumed: Super on Mod4, Alt on Mod1, Num Lock on
    // Mod2.
    if (!map)
        return {Mod4Mask, Mod1Mask, Mod2Mask};
    for (int row = Mod1MapIndex; row <= Mod5MapIndex; ++row) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            // The map holds max_keypermod keycodes per modifier row, with 0 for an empty slot;
            // with 2 per row, Mod4's second key sits at index 6*2+1 = 13.
            const KeyCode code = map->modifiermap[row * map->max_keypermod + k];
            if (code == 0)
                continue;
            const KeySym symbol = XkbKeycodeToKeysym(display, code, 0, 0);
            // The row index is also the modifier bit: Mod4MapIndex 6 gives mask 64, which is
            // Mod4Mask.
            const unsigned mask = 1u << row;
            if ((symbol == XK_Super_L || symbol == XK_Super_R) && !bits.super)
                bits.super = mask;
            else if ((symbol == XK_Alt_L || symbol == XK_Alt_R || symbol == XK_Meta_L) && !bits.alt)
                bits.alt = mask;
            else if (symbol == XK_Num_Lock && !bits.numLock)
                bits.numLock = mask;
        }
    }
    XFreeModifiermap(map);
    // Keyboards without a Super or Alt key still name the usual bits, so the
    // combination stays well defined.
    if (!bits.super)
        bits.super = Mod4Mask;
    if (!bits.alt)
        bits.alt = Mod1Mask;
    return bits;
}

// Keyboard mapping changes arrive as XKB events on connections that use
// XKB (Xlib does), as core MappingNotify otherwise; both are selected once.
int xkbEventBase(Display *display)
{
    // -2 means not asked yet and -1 that the server has no XKB; the query and the event selection
    // happen once per process.
    static int base = -2;
    if (base != -2)
        return base;
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
        base = event;
        const unsigned mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(display, XkbUseCoreKbd, mask, mask);
        // A held key then repeats as presses alone, which tells a repeat
        // from a new press.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display, True, &supported);
    } else {
        base = -1;
    }
    return base;
}

} // namespace

GlobalHotKey::GlobalHotKey(const HotKeyCombination &combination)
    : m_combination(combination)
{}

Result<std::unique_ptr<GlobalHotKey>> GlobalHotKey::grab(const HotKeyCombination &combination)
{
    x11::EventConnection *connection = x11::EventConnection::shared();
    if (!connection)
        return Error{QStringLiteral("X11"), unavailable, QStringLiteral("No X11 display for a global hot key.")};
    std::unique_ptr<GlobalHotKey> hotKey(new GlobalHotKey(combination));
    // Asked before the first grab, which also selects the mapping events and detectable
    // auto-repeat.
    xkbEventBase(connection->display());
    if (Result<void> grabbed = hotKey->grabNow(); !grabbed)
        return grabbed.error();
    GlobalHotKey *raw = hotKey.get();
    // The raw pointer stays valid because the destructor removes this listener first.
    hotKey->m_listener = connection->addListener([raw](XEvent &event) { raw->handleEvent(&event); });
    return hotKey;
}

GlobalHotKey::~GlobalHotKey()
{
    x11::EventConnection *connection = x11::EventConnection::shared();
    if (connection && m_listener)
        connection->removeListener(m_listener);
    ungrabNow();
}

Result<void> GlobalHotKey::grabNow()
{
    Display *display = x11::EventConnection::shared()->display();
    const Window root = x11::EventConnection::shared()->root();
    // 0 means no key of the current mapping produces the keysym.
    const KeyCode code = XKeysymToKeycode(display, KeySym(m_combination.keysym));
    if (code == 0)
        return Error{QStringLiteral("X11"), unavailable, QStringLiteral("The key is not on this keyboard.")};

    const ModifierBits bits = readModifierBits(display);
    unsigned mask = 0;
    if (m_combination.modifiers & HotKeyCombination::shift)
        mask |= ShiftMask;
    if (m_combination.modifiers & HotKeyCombination::control)
        mask |= ControlMask;
    if (m_combination.modifiers & HotKeyCombination::alt)
        mask |= bits.alt;
    if (m_combination.modifiers & HotKeyCombination::super)
        mask |= bits.super;
    QList<unsigned> variants;
    // The grab matches the exact modifier state, so each Caps Lock and Num Lock combination is
    // grabbed too. Shift+Super, with Super on Mod4 and Num Lock on Mod2, gives 0x41, 0x43, 0x51
    // and 0x53. Without a Num Lock bit the duplicates drop out, leaving two.
    for (unsigned locks : {0u, unsigned(LockMask), bits.numLock, bits.numLock | LockMask})
        if (!variants.contains(mask | locks))
            variants << (mask | locks);

    xcb_connection_t *xcb = XGetXCBConnection(display);
    // Xlib and xcb share this connection; flushing first sends the requests Xlib still buffers
    // ahead of the grabs.
    XFlush(display);
    QList<xcb_void_cookie_t> cookies;
    for (unsigned variant : variants)
        cookies << xcb_grab_key_checked(xcb, 0, xcb_window_t(root), uint16_t(variant), xcb_keycode_t(code),
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    int refused = 0;
    QList<unsigned> granted;
    for (int i = 0; i < cookies.size(); ++i) {
        if (xcb_generic_error_t *error = xcb_request_check(xcb, cookies[i])) {
            refused = error->error_code;
            std::free(error);
        } else {
            granted << variants[i];
        }
    }
    if (refused) {
        // One variant held elsewhere fails the combination: give back the
        // variants this call got, so nothing stays half-grabbed.
        for (unsigned variant : granted)
            xcb_ungrab_key(xcb, xcb_keycode_t(code), xcb_window_t(root), uint16_t(variant));
        xcb_flush(xcb);
        qCDebug(lcHotKey) << "hot key refused by the X server, error" << refused;
        return Error{QStringLiteral("X11"), refused == heldElsewhere ? heldElsewhere : refused,
                     QStringLiteral("Another program holds this key combination.")};
    }
    // Stored only after success, so ungrabNow and the press test work on what is actually held.
    m_keycode = code;
    m_modifierMask = mask;
    m_variants = variants;
    m_down = false;
    return {};
}

void GlobalHotKey::ungrabNow()
{
    x11::EventConnection *connection = x11::EventConnection::shared();
    // m_keycode 0, as after ungrabNow, means nothing is held, so a repeated call releases nothing.
    if (!connection || m_keycode == 0)
        return;
    for (unsigned variant : m_variants)
        XUngrabKey(connection->display(), m_keycode, variant, connection->root());
    XFlush(connection->display());
    m_keycode = 0;
    m_variants.clear();
}

void GlobalHotKey::mappingChanged()
{
    Display *display = x11::EventConnection::shared()->display();
    const KeyCode code = XKeysymToKeycode(display, KeySym(m_combination.keysym));
    const ModifierBits bits = readModifierBits(display);
    unsigned mask = (m_combination.modifiers & HotKeyCombination::shift ? ShiftMask : 0) |
                    (m_combination.modifiers & HotKeyCombination::control ? ControlMask : 0) |
                    (m_combination.modifiers & HotKeyCombination::alt ? bits.alt : 0) |
                    (m_combination.modifiers & HotKeyCombination::super ? bits.super : 0);
    // Keeps the grab when the key, the modifier bits and the Num Lock bit used for the variants
    // are all unchanged.
    if (code == m_keycode && mask == m_modifierMask && m_variants.contains(mask | bits.numLock))
        return;
    // Everything is released before regrabbing; if the new grab fails, the hot key stays inactive
    // with m_keycode 0.
    ungrabNow();
    if (Result<void> grabbed = grabNow(); !grabbed)
        qCWarning(lcHotKey) << "the start hot key could not follow the new keyboard mapping:"
                            << grabbed.error().message;
}

void GlobalHotKey::handleEvent(void *raw)
{
    XEvent &event = *static_cast<XEvent *>(raw);
    Display *display = x11::EventConnection::shared()->display();
    const int xkbBase = xkbEventBase(display);
    // XKB events share one event type at the extension base and carry their kind in xkb_type.
    if (xkbBase >= 0 && event.type == xkbBase) {
        const auto &xkb = reinterpret_cast<const XkbAnyEvent &>(event);
        if (xkb.xkb_type == XkbMapNotify || xkb.xkb_type == XkbNewKeyboardNotify) {
            // Updates Xlib's cached mapping so the XKeysymToKeycode call in mappingChanged sees
            // the new layout.
            XkbRefreshKeyboardMapping(reinterpret_cast<XkbMapNotifyEvent *>(&event));
            mappingChanged();
        }
        return;
    }
    switch (event.type) {
    case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request != MappingPointer)
            mappingChanged();
        break;
    case KeyPress: {
        if (m_keycode == 0 || int(event.xkey.keycode) != m_keycode)
            break;
        // Only this combination: another hot key of the program may share
        // the key with other modifiers.
        const unsigned relevant = (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask);
        unsigned state = event.xkey.state & relevant;
        // Each variant minus the combination's own bits is a lock set, so the lock bits are
        // cleared before comparing: state 0x51 with mask 0x41 becomes 0x41.
        for (unsigned variant : m_variants)
            state &= ~(variant & ~m_modifierMask); // the lock bits
        // m_down drops repeated presses of a held key until its release; with detectable
        // auto-repeat, the repeats arrive without releases.
        if (state != m_modifierMask || m_down)
            break;
        m_down = true;
        // Deferred so the callback runs from the event loop rather than inside the listener
        // dispatch, and copied so that replacing pressed inside it does no harm.
        QTimer::singleShot(0, this, [this] {
            if (std::function<void()> callback = pressed)
                callback();
        });
        break;
    }
    case KeyRelease:
        if (int(event.xkey.keycode) == m_keycode)
            m_down = false;
        break;
    default:
        break;
    }
}

} // namespace veltrim
