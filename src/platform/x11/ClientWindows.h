#pragma once

// The ordinary windows of other programs on screen now, as a window picker
// offers them.
//
//   QList<ClientWindow> windows = ordinaryClientWindows(display, ownWindowIDs, getpid());
//   for (const ClientWindow &w : windows) ... w.id, w.title, w.geometry ...;
//
// The windows come from the window manager's list (_NET_CLIENT_LIST_STACKING,
// else _NET_CLIENT_LIST), bottom to top; without a window manager, from the
// root's mapped children. Offered are only windows that are viewable now,
// of the window types "normal" or "dialog" (or no type, which means normal):
// never desktops, docks, panels, menus, tooltips, notifications, splash
// screens or utility palettes, never override-redirect popups, and never a
// window of this program (by window id, or by _NET_WM_PID on this host).

#include <QList>
#include <QRect>
#include <QSet>
#include <QString>

typedef struct _XDisplay Display;

namespace veltrim {

struct ClientWindow {
    quint32 id = 0; // the client's own window (not a window manager frame)
    QString title;  // _NET_WM_NAME, else WM_NAME, else the class name
    QRect geometry; // the client's area in root coordinates, device pixels
    bool operator==(const ClientWindow &) const = default;
};

QList<ClientWindow> ordinaryClientWindows(Display *display, const QSet<quint32> &ownWindows, qint64 ownPid);

} // namespace veltrim
