#pragma once

// Builds the picture of an area of the screen from the windows' own pixmaps,
// so that chosen windows of the program can be left out (or kept alone).
//
//   CaptureScene scene{screenArea, CaptureScene::Rule::ExceptWindows, ownPanels};
//   SceneCompositor compositor(*CaptureConnection::shared(), scene);
//   if (!compositor.isValid()) ...;        // compositor.status() says why
//   QRegion changed = compositor.compose();   // brings the picture up to date
//   unsigned long picture = compositor.picture(); // an XRender Picture
//
// The root's subwindows are redirected (automatic mode, so the server keeps
// drawing the screen as before, with or without a compositing manager); each
// mapped top-level's pixmap is named and composited bottom to top with
// XRender. Maps, unmaps, restacking, resizes and damage are followed, and
// compose() redraws only what changed since the last call. Under the windows
// lies the desktop as the screen shows it (DesktopPicture); the pointer is
// never in the picture.
//
// A consumer that reads the screen itself and needs the scene only where
// left-out windows lie (AreaGrabber's root grab) asks for the pixmaps of the
// windows there alone (Sources::nearLeftOut): only those windows are
// redirected, one by one, while they share the screen with a left-out
// window. Without a compositing manager a redirected window costs the
// server a second copy of everything it draws, so the windows elsewhere
// are left as they are.

#include "platform/capture/DesktopPicture.h"
#include "platform/core/Result.h"

#include <QObject>
#include <QRect>
#include <QRegion>
#include <QSet>

#include <memory>
#include <vector>

union _XEvent;
struct _XDisplay;

namespace veltrim::capture {

class CaptureConnection;

struct CaptureScene {
    enum class Rule {
        ExceptWindows, // every mapped top-level except `windows`
        OnlyWindows,   // only the mapped top-levels in `windows`
        // every mapped top-level except those of the X clients in `clients`
        // (a window manager's frame counts with the window it holds), but
        // `windows` stay: a program leaving all its windows out but a few,
        // also windows it opens later
        ExceptClientWindows,
    };
    QRect area; // root coordinates, device pixels
    Rule rule = Rule::ExceptWindows;
    QSet<quint32> windows;      // window ids created by the program
    QSet<quint32> clients = {}; // resource-id bases of X connections (see clientOf)
    // The picture's size in pixels; empty: the area's own size. A smaller
    // size scales the whole area down into it (filtered), which bounds what
    // a very large screen costs to compose and to magnify.
    QSize pictureSize = {};
    // Whose pixmaps are kept: every window's (the whole picture can be
    // composed), or only those of windows that overlap a left-out window
    // (the picture is composed right only where left-out windows lie).
    enum class Sources { everyWindow, nearLeftOut };
    Sources sources = Sources::everyWindow;
};

// The resource-id base of the X client that made `id`: every id a connection
// makes shares it (`mask` is the server's resource-id mask).
inline quint32 clientOf(quint32 id, quint32 mask)
{
    return id & ~mask;
}

class SceneCompositor : public QObject
{
    Q_OBJECT
public:
    SceneCompositor(CaptureConnection &connection, const CaptureScene &scene, QObject *parent = nullptr);
    ~SceneCompositor() override;

    bool isValid() const { return m_picture != 0; }
    // Why the scene cannot be composed (domain "VeltrimCapture"); ok while
    // valid.
    const Result<void> &status() const { return m_status; }
    const CaptureScene &scene() const { return m_scene; }
    // A new list of the scene's windows (CaptureScene::windows): windows
    // that join or leave the picture by it are drawn or left out from the
    // next compose() on.
    void setWindows(const QSet<quint32> &windows);
    // The picture's size (scene coordinates are its pixels: the area's
    // device pixels, scaled when the scene asks for a smaller picture).
    QSize size() const { return m_size; }

    // The scene's pixmap and a Picture on it (scene coordinates, origin at
    // the area's top-left).
    unsigned long pixmap() const { return m_pixmap; }
    unsigned long picture() const { return m_picture; }

    // True when something changed since the last compose().
    bool dirty() const { return !m_dirty.isEmpty(); }
    // Redraws what changed; answers that region in scene coordinates.
    QRegion compose();
    // Redraws what changed inside `within` only (scene coordinates); the
    // rest stays to be drawn. For a consumer that takes most of the picture
    // from elsewhere and needs the scene only where windows are left out.
    QRegion compose(const QRegion &within);
    // Counts every change seen in the area (also those not drawn yet).
    quint64 changeCount() const { return m_changes; }
    // Where mapped windows left out of the picture lie, scene coordinates.
    QRegion leftOutRegion() const;
    // The same in root coordinates.
    QRegion leftOutRootRegion() const;
    // The root window painted something besides the left-out windows: the
    // desktop may have changed (DesktopPicture::rootPainted).
    void rootPainted() { m_desktop->rootPainted(); }

    // The mapped top-levels that go into the picture, bottom to top (for checks).
    QList<quint32> composedWindows() const;
    // Every mapped top-level, left out or not, bottom to top.
    QList<quint32> stackingOrder() const;

signals:
    // Something in the area changed (emitted once until the next compose()).
    void changed();

private:
    struct Window;
    void handleEvent(_XEvent &event);
    std::vector<DesktopPicture::Cover> covers() const;
    void track(unsigned long id, bool atTop);
    void forget(unsigned long id, bool destroyed);
    void classify(Window &window);
    bool wanted(const Window &window, const QRegion &leftOut) const;
    void refresh(Window &window);
    void refreshSources();
    void attach(Window &window);
    void detach(Window &window);
    void release(Window &window);
    void readShape(Window &window);
    bool included(const Window &window) const;
    bool madeByClients(const Window &window) const;
    void markDirty(const QRect &rootRect);
    // Root rectangle to scene coordinates (scaled outward to whole pixels).
    QRect toScene(const QRect &rootRect) const;
    bool scaled() const { return m_size != m_scene.area.size(); }
    bool nearLeftOutOnly() const { return m_scene.sources == CaptureScene::Sources::nearLeftOut; }
    Window *find(unsigned long id);
    int indexOf(unsigned long id) const;

    CaptureConnection &m_connection;
    CaptureScene m_scene;
    QSize m_size; // the picture's size
    Result<void> m_status;
    int m_listener = 0;
    unsigned long m_pixmap = 0;
    unsigned long m_picture = 0;
    std::unique_ptr<DesktopPicture> m_desktop;
    std::vector<std::unique_ptr<Window>> m_stack; // bottom to top
    QRegion m_dirty;                              // scene coordinates
    bool m_notified = false;
    quint64 m_changes = 0;
    bool m_redirectedAll = false; // the root's subwindows (Sources::everyWindow)
    quint32 m_idMask = 0;         // the server's resource-id mask
    int m_shapeEvent = -1;        // the Shape extension's first event, -1 without it
};

} // namespace veltrim::capture
