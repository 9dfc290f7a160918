/*
 * Lists other programs' visible, ordinary top-level windows with their id, title and rectangle in
 * root coordinates. ordinaryClientWindows takes the window manager's client list, or the root's
 * children when there is none. It keeps mapped InputOutput windows that are not override-redirect.
 * It then drops this program's own windows, by id or by process id on the same host, and drops
 * special window types. The small property readers wrap XGetWindowProperty and always XFree what
 * it returned.
 */
#include "platform/x11/ClientWindows.h"

#include <QByteArray>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

namespace veltrim {

namespace {

Atom atom(Display *display, const char *name)
{
    // With only_if_exists False, a missing atom is created, so comparisons always have a real
    // atom.
    return XInternAtom(display, name, False);
}

// A property as a list of 32-bit items (windows, atoms, cardinals).
QList<unsigned long> longs(Display *display, Window window, Atom property, Atom type)
{
    QList<unsigned long> values;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // The length is counted in 32-bit units, so up to 65536 items are read. Format-32 data comes
    // back as an array of unsigned long, one per item. A property of another type or format gives
    // an empty list.
    if (XGetWindowProperty(display, window, property, 0, 65536, False, type, &actualType, &format, &count, &after,
                           &data) == Success &&
        data && actualType == type && format == 32) {
        const auto *items = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long i = 0; i < count; ++i)
            values << items[i];
    }
    if (data)
        XFree(data);
    return values;
}

QByteArray bytes(Display *display, Window window, Atom property, Atom type)
{
    QByteArray value;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // 4096 units are at most 16384 bytes, and a longer value is cut there.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &count, &after,
                           &data) == Success &&
        data && format == 8)
        value = QByteArray(reinterpret_cast<const char *>(data), int(count));
    if (data)
        XFree(data);
    return value;
}

QString title(Display *display, Window window)
{
    // The window's names are tried in order: the UTF-8 _NET_WM_NAME, then WM_NAME converted to
    // UTF-8, then the class name.
    const QByteArray utf8 = bytes(display, window, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"));
    if (!utf8.isEmpty())
        return QString::fromUtf8(utf8);
    XTextProperty property{};
    if (XGetWMName(display, window, &property) && property.value) {
        QString name;
        char **list = nullptr;
        int count = 0;
        // A positive return counts characters that could not be converted, and the text is still
        // used.
        if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && list && count > 0)
            name = QString::fromUtf8(list[0]);
        if (list)
            XFreeStringList(list);
        XFree(property.value);
        if (!name.isEmpty())
            return name;
    }
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
        const QString name = QString::fromUtf8(hint.res_class ? hint.res_class : "");
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
        return name;
    }
    return {};
}

// Only "normal" and "dialog" windows are ordinary; the first type the list
// names that we know decides (the list is in order of preference).
bool ordinaryType(Display *display, Window window)
{
    static const char *const ordinary[] = {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG"};
    static const char *const special[] = {
        "_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",       "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_MENU",          "_NET_WM_WINDOW_TYPE_UTILITY",    "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_COMBO",      "_NET_WM_WINDOW_TYPE_DND"};
    const QList<unsigned long> types = longs(display, window, atom(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM);
    // For example, a list naming an unknown type, then DIALOG, then UTILITY is ordinary: the
    // unknown type is passed over and DIALOG decides first.
    for (unsigned long type : types) {
        for (const char *name : ordinary)
            if (type == atom(display, name))
                return true;
        for (const char *name : special)
            if (type == atom(display, name))
                return false;
    }
    return true; // no type known: a normal window
}

bool ours(Display *display, Window window, const QSet<quint32> &ownWindows, qint64 ownPid)
{
    if (ownWindows.contains(quint32(window)))
        return true;
    const QList<unsigned long> pid = longs(display, window, atom(display, "_NET_WM_PID"), XA_CARDINAL);
    // Exactly one cardinal is expected; a missing or malformed pid means the window is not counted
    // as ours.
    if (pid.size() != 1 || qint64(pid[0]) != ownPid)
        return false;
    // A process id means this program only on this host.
    const QByteArray machine = bytes(display, window, XA_WM_CLIENT_MACHINE, XA_STRING);
    char host[256] = {};
    // The buffer is zeroed and one byte is held back, so the host name stays terminated. With no
    // machine property or no host name, the pid match alone decides.
    if (machine.isEmpty() || gethostname(host, sizeof host - 1) != 0)
        return true;
    return machine == QByteArray(host);
}

} // namespace

QList<ClientWindow> ordinaryClientWindows(Display *display, const QSet<quint32> &ownWindows, qint64 ownPid)
{
    const Window root = DefaultRootWindow(display);
    // The stacking list runs from bottom to top of the stacking order; _NET_CLIENT_LIST is the
    // fallback.
    QList<unsigned long> candidates = longs(display, root, atom(display, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    if (candidates.isEmpty())
        candidates = longs(display, root, atom(display, "_NET_CLIENT_LIST"), XA_WINDOW);
    const bool managed = !candidates.isEmpty();
    if (!managed) {
        // No window manager: the top-level windows themselves.
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i)
                candidates << children[i];
            if (children)
                XFree(children);
        }
    }

    QList<ClientWindow> windows;
    for (unsigned long id : candidates) {
        XWindowAttributes attributes;
        // A window that went away meanwhile simply fails here.
        if (!XGetWindowAttributes(display, id, &attributes))
            continue;
        // IsViewable requires the window and all its ancestors to be mapped. InputOnly windows and
        // override-redirect windows such as menus are skipped.
        if (attributes.map_state != IsViewable || attributes.c_class != InputOutput || attributes.override_redirect)
            continue;
        if (ours(display, id, ownWindows, ownPid) || !ordinaryType(display, id))
            continue;
        int x = 0, y = 0;
        Window child = 0;
        // Translating the window's origin gives its position on the root, whatever frame the
        // window manager put around it.
        if (!XTranslateCoordinates(display, id, root, 0, 0, &x, &y, &child))
            continue;
        windows << ClientWindow{quint32(id), title(display, id), QRect(x, y, attributes.width, attributes.height)};
    }
    return windows;
}

} // namespace veltrim
