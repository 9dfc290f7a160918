/*
 * Builds, on the X server, a picture of a root area as it would look with some top-level windows
 * left out, from each window's redirected pixmap over a desktop picture. m_stack mirrors the
 * root's children bottom to top; handleEvent() keeps it in step with the root's substructure
 * events and turns every create, map, move, restack, damage or shape change into a dirty region in
 * scene coordinates through markDirty(), which emits changed() once per batch. compose() paints
 * the desktop, then each attached window bottom to top, into the dirty part and clears it. With
 * Sources::nearLeftOut only windows overlapping a left-out one are redirected and named, and
 * refreshSources() re-decides that set after each change.
 */
#include "platform/capture/SceneCompositor.h"

#include "platform/capture/CaptureConnection.h"
#include "platform/capture/CaptureErrors.h"
#include "platform/capture/DesktopPicture.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

namespace veltrim::capture {

namespace {
// The root's subwindows stay redirected while any compositor of the
// connection lives (a redirection belongs to the connection that asked for
// it). Compositors of different connections may live on different threads.
std::mutex redirectMutex;
// Redirections per Display: the first compositor issues the request, the last one to go releases
// it, and the entry is erased at zero.
std::map<Display *, int> redirectCounts;

void redirect(Display *dpy, unsigned long root)
{
    std::lock_guard lock(redirectMutex);
    // Post-increment: the request is sent only on the step from 0 to 1.
    if (redirectCounts[dpy]++ == 0)
        XCompositeRedirectSubwindows(dpy, root, CompositeRedirectAutomatic);
}

void unredirect(Display *dpy, unsigned long root)
{
    std::lock_guard lock(redirectMutex);
    if (--redirectCounts[dpy] == 0) {
        redirectCounts.erase(dpy);
        XCompositeUnredirectSubwindows(dpy, root, CompositeRedirectAutomatic);
    }
}

// Turns a region into the rectangle list XFixesCreateRegion takes.
QVector<XRectangle> rectangles(const QRegion &region)
{
    QVector<XRectangle> out;
    out.reserve(region.rectCount());
    for (const QRect &r : region)
        out.push_back(XRectangle{short(r.x()), short(r.y()), (unsigned short)r.width(), (unsigned short)r.height()});
    return out;
}
} // namespace

// One child of the root as m_stack tracks it; the pixmap, picture and damage exist only between
// attach() and release().
struct SceneCompositor::Window {
    unsigned long id = 0;
    QRect geometry; // root coordinates, border included
    bool mapped = false;
    // Matched by included() against the scene's window list.
    QSet<quint32> ids; // the window and its direct children (a frame's client)
    Pixmap pixmap = 0;
    Picture picture = 0;
    Damage damage = 0;
    bool alpha = false;
    bool own = false;        // made by one of the scene's clients (ExceptClientWindows)
    bool redirected = false; // redirected on its own (Sources::nearLeftOut)
    // The window's bounding shape in its own coordinates, when it is shaped:
    // the server shows only those pixels, and the pixmap holds stale or
    // black ones elsewhere.
    std::optional<QRegion> shape;
    int border = 0; // the shape is given from inside the border
    bool attached() const { return picture != 0; }
};

// m_size is pictureSize bounded by the area, or the area's size when pictureSize is empty: a
// 1920×1080 area with pictureSize 960×540 gives 960×540, with 4000×3000 gives 1920×1080.
SceneCompositor::SceneCompositor(CaptureConnection &connection, const CaptureScene &scene, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_scene(scene)
    , m_size(scene.pictureSize.isEmpty() ? scene.area.size() : scene.pictureSize.boundedTo(scene.area.size()))
{
    Display *dpy = m_connection.display();
    const unsigned long root = m_connection.root();
    // An early return leaves m_picture zero, so compose() returns an empty region; m_status tells
    // why.
    if (m_scene.area.isEmpty()) {
        m_status = captureError(CaptureErrorCode::emptyArea, QStringLiteral("The capture area is empty."));
        return;
    }
    if (!m_connection.hasComposite() || !m_connection.hasRender() || !m_connection.hasDamage() ||
        !m_connection.hasXFixes()) {
        m_status = captureError(CaptureErrorCode::missingExtension,
                                QStringLiteral("The X server lacks Composite, Render, Damage or XFixes."));
        return;
    }

    // Passed with window ids to clientOf() in madeByClients().
    m_idMask = xcb_get_setup(XGetXCBConnection(dpy))->resource_id_mask;
    int shapeError = 0;
    // -1 turns off shape input selection and shape events.
    if (!XShapeQueryExtension(dpy, &m_shapeEvent, &shapeError))
        m_shapeEvent = -1;
    m_listener = m_connection.addListener([this](XEvent &event) { handleEvent(event); });
    XSelectInput(dpy, root, SubstructureNotifyMask | PropertyChangeMask);
    // In nearLeftOut mode nothing is redirected here; attach() redirects windows one by one.
    if (!nearLeftOutOnly()) {
        redirect(dpy, root);
        m_redirectedAll = true;
    }

    XWindowAttributes rootAttributes;
    XGetWindowAttributes(dpy, root, &rootAttributes);
    XRenderPictFormat *format = XRenderFindVisualFormat(dpy, rootAttributes.visual);
    // The scene pixmap has the root's depth and m_size, so a scaled scene holds fewer pixels than
    // the area.
    m_pixmap = XCreatePixmap(dpy, root, unsigned(m_size.width()), unsigned(m_size.height()), rootAttributes.depth);
    XRenderPictureAttributes pa{};
    m_picture = XRenderCreatePicture(dpy, m_pixmap, format, 0, &pa);

    m_desktop = std::make_unique<DesktopPicture>(
        m_connection, m_scene.area, m_size, [this] { return covers(); }, [this] { markDirty(m_scene.area); });

    ::Window rootReturn, parentReturn, *children = nullptr;
    unsigned int count = 0;
    // XQueryTree lists children bottom first, so pushing each on top makes m_stack bottom to top.
    if (XQueryTree(dpy, root, &rootReturn, &parentReturn, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            track(children[i], true);
        if (children)
            XFree(children);
    }
    // Decided after every window is tracked, since which windows overlap a left-out one depends on
    // all of them.
    refreshSources();
    m_desktop->load();
    // The first compose() draws the whole picture.
    m_dirty = QRegion(0, 0, m_size.width(), m_size.height());
}

SceneCompositor::~SceneCompositor()
{
    Display *dpy = m_connection.display();
    // The listener goes first, so no event reaches a window list being torn down.
    if (m_listener)
        m_connection.removeListener(m_listener);
    for (auto &window : m_stack)
        detach(*window);
    m_desktop.reset();
    if (m_picture)
        XRenderFreePicture(dpy, m_picture);
    if (m_pixmap)
        XFreePixmap(dpy, m_pixmap);
    // Last, after every per-window redirection has ended in detach().
    if (m_redirectedAll)
        unredirect(dpy, m_connection.root());
    XFlush(dpy);
}

void SceneCompositor::setWindows(const QSet<quint32> &windows)
{
    // Inclusion is recorded under the old list so that only windows whose inclusion changes are
    // redrawn.
    std::vector<bool> before;
    before.reserve(m_stack.size());
    for (const auto &window : m_stack)
        before.push_back(included(*window));
    m_scene.windows = windows;
    for (size_t i = 0; i < m_stack.size(); ++i) {
        Window &window = *m_stack[i];
        if (!window.mapped || before[i] == included(window))
            continue;
        markDirty(window.geometry);
        if (!nearLeftOutOnly())
            attach(window); // named when it joins, let go of when it leaves
    }
    refreshSources();
}

// Mapped windows bottom to top, with places and alpha, for DesktopPicture.
std::vector<DesktopPicture::Cover> SceneCompositor::covers() const
{
    std::vector<DesktopPicture::Cover> mapped;
    for (const auto &window : m_stack)
        if (window->mapped)
            mapped.push_back(DesktopPicture::Cover{window->id, window->geometry, window->alpha});
    return mapped;
}

// Linear search; -1 when the id is not tracked.
int SceneCompositor::indexOf(unsigned long id) const
{
    for (size_t i = 0; i < m_stack.size(); ++i)
        if (m_stack[i]->id == id)
            return int(i);
    return -1;
}

SceneCompositor::Window *SceneCompositor::find(unsigned long id)
{
    const int i = indexOf(id);
    return i < 0 ? nullptr : m_stack[size_t(i)].get();
}

void SceneCompositor::track(unsigned long id, bool atTop)
{
    // The desktop's own window is no window of the screen.
    if (indexOf(id) >= 0 || (m_desktop && id == m_desktop->backgroundWindow()))
        return;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_connection.display(), id, &attributes))
        return; // gone already
    auto window = std::make_unique<Window>();
    window->id = id;
    const XRenderPictFormat *format = XRenderFindVisualFormat(m_connection.display(), attributes.visual);
    // Only a direct format with an alpha mask counts as translucent; such windows are drawn with
    // PictOpOver.
    window->alpha = format && format->type == PictTypeDirect && format->direct.alphaMask != 0;
    // The border is included: a 100×50 window with border 1 gets a 102×52 geometry.
    window->geometry = QRect(attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                             attributes.height + 2 * attributes.border_width);
    // InputOnly windows are tracked but never counted as mapped, so never drawn.
    window->mapped = attributes.map_state != IsUnmapped && attributes.c_class == InputOutput;
    Window *raw = window.get();
    if (atTop)
        m_stack.push_back(std::move(window));
    else
        m_stack.insert(m_stack.begin(), std::move(window));
    if (raw->mapped) {
        classify(*raw);
        // Near left-out windows, whose places are known once every window
        // is: refreshSources() decides.
        if (!nearLeftOutOnly())
            attach(*raw);
        markDirty(raw->geometry);
    }
}

void SceneCompositor::forget(unsigned long id, bool destroyed)
{
    const int i = indexOf(id);
    if (i < 0)
        return;
    Window &window = *m_stack[size_t(i)];
    if (window.mapped)
        markDirty(window.geometry);
    if (destroyed)
        window.redirected = false; // its redirection ended with it
    detach(window);
    m_stack.erase(m_stack.begin() + i);
}

// Which windows make up this top-level (itself, and the window a frame
// holds) and whether it is the program's.
void SceneCompositor::classify(Window &window)
{
    // Reset each time, since a frame's children change when it takes in or lets go of a window.
    Display *dpy = m_connection.display();
    window.ids = {quint32(window.id)};
    ::Window rootReturn, parentReturn, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, window.id, &rootReturn, &parentReturn, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            window.ids.insert(quint32(children[i]));
        if (children)
            XFree(children);
    }
    // Other rules leave own false; included() reads it only for ExceptClientWindows.
    if (m_scene.rule == CaptureScene::Rule::ExceptClientWindows)
        window.own = madeByClients(window);
}

QRegion SceneCompositor::leftOutRootRegion() const
{
    // Root coordinates clipped to the area, unlike leftOutRegion(), which gives scene coordinates.
    QRegion region;
    for (const auto &window : m_stack)
        if (window->mapped && !included(*window))
            region += window->geometry.intersected(m_scene.area);
    return region;
}

bool SceneCompositor::wanted(const Window &window, const QRegion &leftOut) const
{
    // A left-out window: neither its pixels nor its damage matter.
    if (!window.mapped || !included(window) || !window.geometry.intersects(m_scene.area))
        return false;
    // Without nearLeftOut every mapped, included window on the area is wanted.
    return !nearLeftOutOnly() || leftOut.intersects(window.geometry);
}

// Keeps the pixmaps of exactly the windows that overlap a left-out window
// (Sources::nearLeftOut): a window that comes to lie there is redirected
// and named, one that no longer does is let go of.
void SceneCompositor::refreshSources()
{
    // Without nearLeftOut, events attach and detach windows directly.
    if (!nearLeftOutOnly())
        return;
    const QRegion leftOut = leftOutRootRegion();
    for (const auto &window : m_stack) {
        const bool want = wanted(*window, leftOut);
        if (want && !window->attached()) {
            attach(*window);
            markDirty(window->geometry);
        } else if (!want && (window->attached() || window->redirected)) {
            detach(*window);
        }
    }
}

void SceneCompositor::attach(Window &window)
{
    Display *dpy = m_connection.display();
    // Release first: attach() also renames after a resize, and for an unwanted window it only lets
    // go of the pixmap.
    release(window);
    if (!wanted(window, nearLeftOutOnly() ? leftOutRootRegion() : QRegion()))
        return;
    if (nearLeftOutOnly() && !window.redirected) {
        // Its own pixmap from now on, also where others cover it. The
        // server asks it to draw what it had no pixels for.
        XCompositeRedirectWindow(dpy, window.id, CompositeRedirectAutomatic);
        window.redirected = true;
    }
    XWindowAttributes attributes;
    // A window that is not viewable keeps its redirection without a picture; refreshSources()
    // detaches it once it is no longer wanted.
    if (!XGetWindowAttributes(dpy, window.id, &attributes) || attributes.map_state != IsViewable)
        return;
    XRenderPictFormat *format = XRenderFindVisualFormat(dpy, attributes.visual);
    if (!format)
        return;
    window.alpha = format->type == PictTypeDirect && format->direct.alphaMask != 0;
    window.border = attributes.border_width;
    // Named after redirection; the pixmap keeps the window's size at naming, so a resize needs a
    // new attach().
    window.pixmap = XCompositeNameWindowPixmap(dpy, window.id);
    XRenderPictureAttributes pa{};
    // IncludeInferiors makes the picture show the window's children too.
    pa.subwindow_mode = IncludeInferiors;
    window.picture = XRenderCreatePicture(dpy, window.pixmap, format, CPSubwindowMode, &pa);
    scaleSource(dpy, window.picture, m_scene.area.size(), m_size);
    // One bounding box per report, in the window's coordinates; handleEvent() moves it to root
    // coordinates.
    window.damage = XDamageCreate(dpy, window.id, XDamageReportBoundingBox);
    if (m_shapeEvent >= 0) {
        XShapeSelectInput(dpy, window.id, ShapeNotifyMask);
        readShape(window);
    }
}

void SceneCompositor::readShape(Window &window)
{
    window.shape.reset();
    int count = 0, ordering = 0;
    XRectangle *rects = XShapeGetRectangles(m_connection.display(), window.id, ShapeBounding, &count, &ordering);
    QRegion shape;
    for (int i = 0; i < count; ++i)
        shape += QRect(rects[i].x + window.border, rects[i].y + window.border, rects[i].width, rects[i].height);
    if (rects)
        XFree(rects);
    // Example: border 1, 102×52 geometry, one shape rectangle (-1,-1,102,52) becomes (0,0,102,52),
    // equal to the full window, so shape stays empty and compose() takes the unshaped path.
    if (shape != QRegion(QRect(QPoint(0, 0), window.geometry.size())))
        window.shape = shape;
}

// Unlike release(), also ends a per-window redirection.
void SceneCompositor::detach(Window &window)
{
    release(window);
    if (window.redirected) {
        XCompositeUnredirectWindow(m_connection.display(), window.id, CompositeRedirectAutomatic);
        window.redirected = false;
    }
}

void SceneCompositor::release(Window &window)
{
    Display *dpy = m_connection.display();
    if (window.damage)
        XDamageDestroy(dpy, window.damage);
    if (window.picture)
        XRenderFreePicture(dpy, window.picture);
    if (window.pixmap)
        XFreePixmap(dpy, window.pixmap);
    window.damage = 0;
    window.picture = 0;
    window.pixmap = 0;
}

// True when the window itself comes from a scene client, or when a child other than itself does
// and lacks _XEMBED_INFO.
bool SceneCompositor::madeByClients(const Window &window) const
{
    if (m_scene.clients.contains(clientOf(quint32(window.id), m_idMask)))
        return true;
    // A window manager's frame holding one of the clients' windows. A panel
    // of another program that embeds one of ours (a tray icon, which
    // carries _XEMBED_INFO) stays.
    Display *dpy = m_connection.display();
    const Atom embedInfo = XInternAtom(dpy, "_XEMBED_INFO", False);
    for (const quint32 child : window.ids) {
        if (child == window.id || !m_scene.clients.contains(clientOf(child, m_idMask)))
            continue;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        // Zero length is read: only whether the property exists (type not None) matters.
        const bool embedded = XGetWindowProperty(dpy, child, embedInfo, 0, 0, False, AnyPropertyType, &type, &format,
                                                 &count, &after, &data) == Success &&
                              type != None;
        if (data)
            XFree(data);
        if (!embedded)
            return true;
    }
    return false;
}

bool SceneCompositor::included(const Window &window) const
{
    // ExceptWindows drops listed windows, OnlyWindows keeps only them, and ExceptClientWindows
    // drops the clients' own windows unless they are listed.
    const bool listed = window.ids.intersects(m_scene.windows);
    switch (m_scene.rule) {
    case CaptureScene::Rule::ExceptWindows:
        return !listed;
    case CaptureScene::Rule::OnlyWindows:
        return listed;
    case CaptureScene::Rule::ExceptClientWindows:
        return listed || !window.own;
    }
    return true;
}

// Example: area (100,100,1920,1080), m_size 960×540, root rect (300,200,50,50) → (200,100,50,50) →
// (100,50,25,25) → widened to (99,49,27,27).
QRect SceneCompositor::toScene(const QRect &rootRect) const
{
    const QRect r = rootRect.intersected(m_scene.area).translated(-m_scene.area.topLeft());
    if (r.isEmpty() || !scaled())
        return r;
    const double sx = double(m_size.width()) / m_scene.area.width();
    const double sy = double(m_size.height()) / m_scene.area.height();
    // The filter reads a pixel beyond each edge.
    return QRectF(r.x() * sx, r.y() * sy, r.width() * sx, r.height() * sy)
        .toAlignedRect()
        .adjusted(-1, -1, 1, 1)
        .intersected(QRect(QPoint(0, 0), m_size));
}

void SceneCompositor::markDirty(const QRect &rootRect)
{
    const QRect r = toScene(rootRect);
    if (r.isEmpty())
        return;
    // m_changes counts every change that touched the scene.
    ++m_changes;
    m_dirty += r;
    // compose() clears m_notified, so changed() is emitted once until the next compose().
    if (!m_notified) {
        m_notified = true;
        emit changed();
    }
}

void SceneCompositor::handleEvent(XEvent &event)
{
    const unsigned long root = m_connection.root();
    if (event.type == m_connection.damageEventBase() + XDamageNotify) {
        auto &damage = reinterpret_cast<XDamageNotifyEvent &>(event);
        Window *window = find(damage.drawable);
        // Damage from a window that is not tracked, or from an older damage object replaced in
        // attach(), is ignored.
        if (!window || window->damage != damage.damage)
            return;
        // Clearing the damage lets the server report the next change.
        XDamageSubtract(m_connection.display(), damage.damage, None, None);
        markDirty(QRect(damage.area.x, damage.area.y, damage.area.width, damage.area.height)
                      .translated(window->geometry.topLeft()));
        return;
    }
    if (m_shapeEvent >= 0 && event.type == m_shapeEvent + ShapeNotify) {
        const auto &notify = reinterpret_cast<const XShapeEvent &>(event);
        Window *window = find(notify.window);
        if (!window || notify.kind != ShapeBounding || !window->attached())
            return;
        const QRegion before = window->shape.value_or(QRect(QPoint(0, 0), window->geometry.size()));
        readShape(*window);
        const QRegion after = window->shape.value_or(QRect(QPoint(0, 0), window->geometry.size()));
        // What appeared or went away shows what lies there now.
        const QRect changed = (before ^ after).boundingRect();
        if (!changed.isEmpty())
            markDirty(changed.translated(window->geometry.topLeft()));
        return;
    }
    switch (event.type) {
    case CreateNotify:
        if (event.xcreatewindow.parent == root)
            track(event.xcreatewindow.window, true);
        break;
    case DestroyNotify:
        // Only events of the root's own children, selected through SubstructureNotify on the root.
        if (event.xdestroywindow.event == root) {
            forget(event.xdestroywindow.window, true);
            refreshSources();
        }
        break;
    case MapNotify:
        if (event.xmap.event == root) {
            if (Window *window = find(event.xmap.window)) {
                window->mapped = true;
                // Classified again on map, since its children and clients may have changed since
                // creation.
                classify(*window);
                attach(*window);
                markDirty(window->geometry);
                refreshSources();
                m_desktop->windowsChanged();
            }
        }
        break;
    case UnmapNotify:
        if (event.xunmap.event == root) {
            if (Window *window = find(event.xunmap.window)) {
                window->mapped = false;
                detach(*window);
                markDirty(window->geometry);
                refreshSources();
                m_desktop->windowsChanged();
            }
        }
        break;
    case ReparentNotify:
        if (event.xreparent.event != root)
            break;
        // A window reparented onto the root becomes a top-level; one moved away is no longer
        // tracked.
        if (event.xreparent.parent == root) {
            track(event.xreparent.window, true);
        } else {
            forget(event.xreparent.window, false);
            // A frame taking in a window: what it holds decides whether it
            // is left out.
            Window *frame = find(event.xreparent.parent);
            if (frame && frame->mapped) {
                classify(*frame);
                attach(*frame);
                markDirty(frame->geometry);
            }
        }
        refreshSources();
        break;
    case ConfigureNotify: {
        if (event.xconfigure.event != root)
            break;
        const XConfigureEvent &c = event.xconfigure;
        const int i = indexOf(c.window);
        if (i < 0)
            break;
        Window &window = *m_stack[size_t(i)];
        const QRect old = window.geometry;
        window.geometry = QRect(c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width);
        if (window.mapped) {
            markDirty(old);
            markDirty(window.geometry);
            // A resized window gets a new pixmap.
            const bool resized = old.size() != window.geometry.size();
            // nearLeftOut: only an attached window that resized is renamed; otherwise also one
            // that moved onto or off the area, so attached matches intersecting the area.
            if (nearLeftOutOnly() ? resized && window.attached()
                                  : resized || window.attached() != window.geometry.intersects(m_scene.area))
                attach(window);
        }
        // Restack: just above `above`, or at the bottom.
        std::unique_ptr<Window> moved = std::move(m_stack[size_t(i)]);
        m_stack.erase(m_stack.begin() + i);
        // Removed before the search so the index is right; with no sibling, -1 + 1 puts it at the
        // bottom.
        const int below = c.above ? indexOf(c.above) : -1;
        m_stack.insert(m_stack.begin() + (below + 1), std::move(moved));
        // Stacking alone changes no left-out overlaps or desktop covers, so only a changed
        // geometry refreshes them.
        if (old != window.geometry) {
            refreshSources();
            if (window.mapped)
                m_desktop->windowsChanged();
        }
        break;
    }
    case CirculateNotify: {
        if (event.xcirculate.event != root)
            break;
        const int i = indexOf(event.xcirculate.window);
        if (i < 0)
            break;
        std::unique_ptr<Window> moved = std::move(m_stack[size_t(i)]);
        m_stack.erase(m_stack.begin() + i);
        // Its pixels lie above or below others now, so its area is drawn again.
        if (moved->mapped)
            markDirty(moved->geometry);
        if (event.xcirculate.place == PlaceOnTop)
            m_stack.push_back(std::move(moved));
        else
            m_stack.insert(m_stack.begin(), std::move(moved));
        break;
    }
    default:
        break;
    }
}

QRegion SceneCompositor::compose()
{
    return compose(QRegion(0, 0, m_size.width(), m_size.height()));
}

// Composes the dirty part inside `within`, removes it from m_dirty and returns it; parts outside
// stay dirty for a later call.
QRegion SceneCompositor::compose(const QRegion &within)
{
    if (!m_picture || m_dirty.isEmpty())
        return {};
    Display *dpy = m_connection.display();
    const QRegion region = m_dirty.intersected(within);
    if (region.isEmpty())
        return {};
    m_dirty -= region;
    m_notified = false;

    QVector<XRectangle> rects = rectangles(region);
    XserverRegion clip = XFixesCreateRegion(dpy, rects.data(), int(rects.size()));
    // Everything below is clipped to the dirty region.
    XFixesSetPictureClipRegion(dpy, m_picture, 0, 0, clip);
    const int w = m_size.width(), h = m_size.height();
    const double sx = double(w) / m_scene.area.width(), sy = double(h) / m_scene.area.height();
    // A scaled source is sampled at (source offset + i) / s: offsets are in
    // scene pixels, the area's origin and each window's place scaled.
    const auto placedOf = [&](const Window &window) {
        const QRect g = window.geometry.translated(-m_scene.area.topLeft());
        return scaled() ? QRectF(g.x() * sx, g.y() * sy, g.width() * sx, g.height() * sy).toAlignedRect() : g;
    };
    // The desktop, where no opaque window is drawn over it (most often a
    // window lies under a left-out one).
    QRegion desktop = region;
    // Translucent or shaped windows let the desktop show through, so they stay in the desktop
    // part.
    for (const auto &window : m_stack)
        if (window->mapped && window->attached() && !window->alpha && !window->shape)
            desktop -= placedOf(*window);
    // When no window covers the region, the clip already set is enough.
    if (desktop == region) {
        m_desktop->draw(m_picture);
    } else if (!desktop.isEmpty()) {
        QVector<XRectangle> parts = rectangles(desktop);
        XserverRegion shown = XFixesCreateRegion(dpy, parts.data(), int(parts.size()));
        XFixesSetPictureClipRegion(dpy, m_picture, 0, 0, shown);
        m_desktop->draw(m_picture);
        XFixesSetPictureClipRegion(dpy, m_picture, 0, 0, clip);
        XFixesDestroyRegion(dpy, shown);
    }
    const QRect bounds = region.boundingRect();
    // Bottom to top, so upper windows end up over lower ones; opaque windows replace pixels,
    // translucent ones blend.
    for (const auto &window : m_stack) {
        if (!window->mapped || !window->attached())
            continue;
        const QRect g = window->geometry.translated(-m_scene.area.topLeft());
        const QRect placed = placedOf(*window);
        // Skips windows that miss the dirty region's bounding box.
        if (!placed.intersects(bounds))
            continue;
        if (window->shape) {
            // Only the shaped pixels, as the server shows them.
            QRegion shown;
            for (const QRect &r : *window->shape) {
                const QRect root = r.translated(g.topLeft());
                shown +=
                    scaled()
                        ? QRectF(root.x() * sx, root.y() * sy, root.width() * sx, root.height() * sy).toAlignedRect()
                        : root;
            }
            // The shaped pixels are kept only where the scene is dirty.
            shown &= region;
            if (shown.isEmpty())
                continue;
            QVector<XRectangle> parts = rectangles(shown);
            XserverRegion within = XFixesCreateRegion(dpy, parts.data(), int(parts.size()));
            XFixesSetPictureClipRegion(dpy, m_picture, 0, 0, within);
            XRenderComposite(dpy, window->alpha ? PictOpOver : PictOpSrc, window->picture, None, m_picture, 0, 0, 0, 0,
                             placed.x(), placed.y(), unsigned(placed.width()), unsigned(placed.height()));
            // The region clip is restored for the windows above.
            XFixesSetPictureClipRegion(dpy, m_picture, 0, 0, clip);
            XFixesDestroyRegion(dpy, within);
            continue;
        }
        XRenderComposite(dpy, window->alpha ? PictOpOver : PictOpSrc, window->picture, None, m_picture, 0, 0, 0, 0,
                         placed.x(), placed.y(), unsigned(placed.width()), unsigned(placed.height()));
    }
    // Cleared so later users of m_picture draw unclipped.
    XFixesSetPictureClipRegion(dpy, m_picture, 0, 0, None);
    XFixesDestroyRegion(dpy, clip);
    return region;
}

// Ids of windows that have a picture, bottom to top.
QList<quint32> SceneCompositor::composedWindows() const
{
    QList<quint32> ids;
    for (const auto &window : m_stack)
        if (window->mapped && window->attached())
            ids << quint32(window->id);
    return ids;
}

// Scene coordinates, widened by toScene() when the scene is scaled.
QRegion SceneCompositor::leftOutRegion() const
{
    QRegion region;
    for (const auto &window : m_stack)
        if (window->mapped && !included(*window))
            region += toScene(window->geometry);
    return region;
}

// Every mapped tracked window, bottom to top, whether drawn or left out.
QList<quint32> SceneCompositor::stackingOrder() const
{
    QList<quint32> ids;
    for (const auto &window : m_stack)
        if (window->mapped)
            ids << quint32(window->id);
    return ids;
}

} // namespace veltrim::capture
