/*
 * Reaches Qt's own X connection through its native interface, only when the platform is xcb, and
 * derives from it the root window, display name, atoms and Motif decoration hints. Off X11 each
 * helper quietly yields null, 0, an empty fallback or XCB_ATOM_NONE, or does nothing. The modifier
 * masks are read from whatever Xlib display the caller passes in.
 */
#include "platform/x11/X11.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace veltrim::x11 {

namespace {
QNativeInterface::QX11Application *native()
{
    // No application object, or any platform other than xcb, gives null, and every helper below
    // falls back on it.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
}
} // namespace

bool available()
{
    auto *n = native();
    return n && n->connection() && !xcb_connection_has_error(n->connection());
}

xcb_connection_t *qtConnection()
{
    auto *n = native();
    return n ? n->connection() : nullptr;
}

int screenNumber()
{
    auto *n = native();
    if (n && n->display())
        return DefaultScreen(n->display());
    return 0;
}

quint32 rootWindow()
{
    xcb_connection_t *c = qtConnection();
    if (!c)
        return 0;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps the roots iterator forward to the default screen; when the setup lists fewer screens,
    // `rem` reaches 0 and the root is 0.
    for (int i = 0; it.rem && i < screenNumber(); ++i)
        xcb_screen_next(&it);
    return it.rem ? it.data->root : 0;
}

QByteArray displayName()
{
    auto *n = native();
    if (n && n->display())
        return QByteArray(DisplayString(n->display()));
    return qgetenv("DISPLAY");
}

quint32 atom(const char *name, bool onlyIfExists)
{
    xcb_connection_t *c = qtConnection();
    if (!c || !available())
        return XCB_ATOM_NONE;
    // A blocking round trip with no error out-parameter: an error gives a null reply and so
    // XCB_ATOM_NONE. The reply is malloc'd by xcb, hence std::free.
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, onlyIfExists, quint16(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

void setTitleBarOnly(quint32 window)
{
    xcb_connection_t *c = qtConnection();
    const xcb_atom_t hintsAtom = atom("_MOTIF_WM_HINTS");
    if (!c || !window || hintsAtom == XCB_ATOM_NONE)
        return;
    // flags, functions, decorations, input mode, status: the functions and
    // the decorations are given, the move alone and the border and title.
    enum : quint32 { functionsGiven = 1, decorationsGiven = 2, move = 4, border = 2, title = 8 };
    // The five 32-bit words come to flags 3, functions 4 and decorations 10 (border 2 plus title
    // 8).
    const quint32 hints[5] = {functionsGiven | decorationsGiven, move, border | title, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, hintsAtom, hintsAtom, 32, 5, hints);
    xcb_flush(c);
}

ModifierMasks readModifierMasks(Display *display)
{
    ModifierMasks masks;
    if (XModifierKeymap *map = XGetModifierMapping(display)) {
        // Each modifier row holds `max_keypermod` key codes; a zero code is an empty slot.
        for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
                if (!code)
                    continue;
                // The keysym of group 0, level 0, so the unshifted symbol decides.
                const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
                if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R)
                    masks.alt |= 1u << mod;
                if (sym == XK_Super_L || sym == XK_Super_R)
                    masks.super |= 1u << mod;
            }
        }
        XFreeModifiermap(map);
    }
    // A display with no Alt or Super key mapped still gets the usual bits.
    if (!masks.alt)
        masks.alt = Mod1Mask;
    if (!masks.super)
        masks.super = Mod4Mask;
    return masks;
}

} // namespace veltrim::x11
