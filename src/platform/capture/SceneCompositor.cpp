#include "platform/capture/SceneCompositor.h"

#include "platform/capture/CaptureConnection.h"
#include "platform/capture/CaptureErrors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>

#include <algorithm>

namespace veltrim::capture {

namespace {
// The root's subwindows stay redirected while any compositor lives.
int redirectCount = 0;

QVector<XRectangle> rectangles(const QRegion &region)
{
    QVector<XRectangle> out;
    out.reserve(region.rectCount());
    for (const QRect &r : region)
        out.push_back(XRectangle{short(r.x()), short(r.y()), (unsigned short)r.width(), (unsigned short)r.height()});
    return out;
}
} // namespace

struct SceneCompositor::Window {
    unsigned long id = 0;
    QRect geometry; // root coordinates, border included
    bool mapped = false;
    QSet<quint32> ids; // the window and its direct children (a frame's client)
    Pixmap pixmap = 0;
    Picture picture = 0;
    Damage damage = 0;
    bool alpha = false;
    bool attached() const { return picture != 0; }
};

SceneCompositor::SceneCompositor(CaptureConnection &connection, const CaptureScene &scene, QObject *parent)
    : QObject(parent)
    , connection_(connection)
    , scene_(scene)
{
    Display *dpy = connection_.display();
    const unsigned long root = connection_.root();
    if (scene_.area.isEmpty()) {
        status_ = captureError(CaptureErrorCode::emptyArea, QStringLiteral("The capture area is empty."));
        return;
    }
    if (!connection_.hasComposite() || !connection_.hasRender() || !connection_.hasDamage() ||
        !connection_.hasXFixes()) {
        status_ = captureError(CaptureErrorCode::missingExtension,
                               QStringLiteral("The X server lacks Composite, Render, Damage or XFixes."));
        return;
    }

    listener_ = connection_.addListener([this](XEvent &event) { handleEvent(event); });
    XSelectInput(dpy, root, SubstructureNotifyMask | PropertyChangeMask);
    if (redirectCount++ == 0)
        XCompositeRedirectSubwindows(dpy, root, CompositeRedirectAutomatic);

    XWindowAttributes rootAttributes;
    XGetWindowAttributes(dpy, root, &rootAttributes);
    XRenderPictFormat *format = XRenderFindVisualFormat(dpy, rootAttributes.visual);
    pixmap_ = XCreatePixmap(dpy, root, scene_.area.width(), scene_.area.height(), rootAttributes.depth);
    XRenderPictureAttributes pa{};
    picture_ = XRenderCreatePicture(dpy, pixmap_, format, 0, &pa);

    loadBackground();

    ::Window rootReturn, parentReturn, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, root, &rootReturn, &parentReturn, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            track(children[i], true);
        if (children)
            XFree(children);
    }
    dirty_ = QRegion(0, 0, scene_.area.width(), scene_.area.height());
}

SceneCompositor::~SceneCompositor()
{
    Display *dpy = connection_.display();
    if (listener_)
        connection_.removeListener(listener_);
    for (auto &window : stack_)
        detach(*window);
    if (background_)
        XRenderFreePicture(dpy, background_);
    if (picture_)
        XRenderFreePicture(dpy, picture_);
    if (pixmap_)
        XFreePixmap(dpy, pixmap_);
    if (listener_ && --redirectCount == 0)
        XCompositeUnredirectSubwindows(dpy, connection_.root(), CompositeRedirectAutomatic);
    XFlush(dpy);
}

void SceneCompositor::loadBackground()
{
    Display *dpy = connection_.display();
    if (background_)
        XRenderFreePicture(dpy, background_);
    background_ = 0;
    const Atom rootPixmapAtom = XInternAtom(dpy, "_XROOTPMAP_ID", True);
    if (rootPixmapAtom == None)
        return;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, connection_.root(), rootPixmapAtom, 0, 1, False, XA_PIXMAP, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1 && format == 32) {
        const Pixmap rootPixmap = *reinterpret_cast<unsigned long *>(data);
        XWindowAttributes rootAttributes;
        XGetWindowAttributes(dpy, connection_.root(), &rootAttributes);
        XRenderPictureAttributes repeat{};
        repeat.repeat = RepeatNormal;
        background_ = XRenderCreatePicture(dpy, rootPixmap, XRenderFindVisualFormat(dpy, rootAttributes.visual),
                                           CPRepeat, &repeat);
    }
    if (data)
        XFree(data);
}

int SceneCompositor::indexOf(unsigned long id) const
{
    for (size_t i = 0; i < stack_.size(); ++i)
        if (stack_[i]->id == id)
            return int(i);
    return -1;
}

SceneCompositor::Window *SceneCompositor::find(unsigned long id)
{
    const int i = indexOf(id);
    return i < 0 ? nullptr : stack_[size_t(i)].get();
}

void SceneCompositor::track(unsigned long id, bool atTop)
{
    if (indexOf(id) >= 0)
        return;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(connection_.display(), id, &attributes))
        return; // gone already
    auto window = std::make_unique<Window>();
    window->id = id;
    window->geometry = QRect(attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                             attributes.height + 2 * attributes.border_width);
    window->mapped = attributes.map_state != IsUnmapped && attributes.c_class == InputOutput;
    Window *raw = window.get();
    if (atTop)
        stack_.push_back(std::move(window));
    else
        stack_.insert(stack_.begin(), std::move(window));
    if (raw->mapped) {
        attach(*raw);
        markDirty(raw->geometry);
    }
}

void SceneCompositor::forget(unsigned long id)
{
    const int i = indexOf(id);
    if (i < 0)
        return;
    Window &window = *stack_[size_t(i)];
    if (window.mapped)
        markDirty(window.geometry);
    detach(window);
    stack_.erase(stack_.begin() + i);
}

void SceneCompositor::attach(Window &window)
{
    Display *dpy = connection_.display();
    detach(window);
    window.ids = {quint32(window.id)};
    ::Window rootReturn, parentReturn, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, window.id, &rootReturn, &parentReturn, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            window.ids.insert(quint32(children[i]));
        if (children)
            XFree(children);
    }
    if (!included(window) || !window.geometry.intersects(scene_.area))
        return; // left out: neither its pixels nor its damage matter
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, window.id, &attributes) || attributes.map_state != IsViewable)
        return;
    XRenderPictFormat *format = XRenderFindVisualFormat(dpy, attributes.visual);
    if (!format)
        return;
    window.alpha = format->type == PictTypeDirect && format->direct.alphaMask != 0;
    window.pixmap = XCompositeNameWindowPixmap(dpy, window.id);
    XRenderPictureAttributes pa{};
    pa.subwindow_mode = IncludeInferiors;
    window.picture = XRenderCreatePicture(dpy, window.pixmap, format, CPSubwindowMode, &pa);
    window.damage = XDamageCreate(dpy, window.id, XDamageReportBoundingBox);
}

void SceneCompositor::detach(Window &window)
{
    Display *dpy = connection_.display();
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

bool SceneCompositor::included(const Window &window) const
{
    const bool listed = window.ids.intersects(scene_.windows);
    return scene_.rule == CaptureScene::Rule::ExceptWindows ? !listed : listed;
}

void SceneCompositor::markDirty(const QRect &rootRect)
{
    const QRect r = rootRect.intersected(scene_.area).translated(-scene_.area.topLeft());
    if (r.isEmpty())
        return;
    dirty_ += r;
    if (!notified_) {
        notified_ = true;
        emit changed();
    }
}

void SceneCompositor::handleEvent(XEvent &event)
{
    const unsigned long root = connection_.root();
    if (event.type == connection_.damageEventBase() + XDamageNotify) {
        auto &damage = reinterpret_cast<XDamageNotifyEvent &>(event);
        Window *window = find(damage.drawable);
        if (!window || window->damage != damage.damage)
            return;
        XDamageSubtract(connection_.display(), damage.damage, None, None);
        markDirty(QRect(damage.area.x, damage.area.y, damage.area.width, damage.area.height)
                      .translated(window->geometry.topLeft()));
        return;
    }
    switch (event.type) {
    case CreateNotify:
        if (event.xcreatewindow.parent == root)
            track(event.xcreatewindow.window, true);
        break;
    case DestroyNotify:
        if (event.xdestroywindow.event == root)
            forget(event.xdestroywindow.window);
        break;
    case MapNotify:
        if (event.xmap.event == root) {
            if (Window *window = find(event.xmap.window)) {
                window->mapped = true;
                attach(*window);
                markDirty(window->geometry);
            }
        }
        break;
    case UnmapNotify:
        if (event.xunmap.event == root) {
            if (Window *window = find(event.xunmap.window)) {
                window->mapped = false;
                detach(*window);
                markDirty(window->geometry);
            }
        }
        break;
    case ReparentNotify:
        if (event.xreparent.event != root)
            break;
        if (event.xreparent.parent == root)
            track(event.xreparent.window, true);
        else
            forget(event.xreparent.window);
        break;
    case ConfigureNotify: {
        if (event.xconfigure.event != root)
            break;
        const XConfigureEvent &c = event.xconfigure;
        const int i = indexOf(c.window);
        if (i < 0)
            break;
        Window &window = *stack_[size_t(i)];
        const QRect old = window.geometry;
        window.geometry = QRect(c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width);
        if (window.mapped) {
            markDirty(old);
            markDirty(window.geometry);
            if (old.size() != window.geometry.size() || window.attached() != window.geometry.intersects(scene_.area))
                attach(window); // a resized window gets a new pixmap
        }
        // Restack: just above `above`, or at the bottom.
        std::unique_ptr<Window> moved = std::move(stack_[size_t(i)]);
        stack_.erase(stack_.begin() + i);
        const int below = c.above ? indexOf(c.above) : -1;
        stack_.insert(stack_.begin() + (below + 1), std::move(moved));
        break;
    }
    case CirculateNotify: {
        if (event.xcirculate.event != root)
            break;
        const int i = indexOf(event.xcirculate.window);
        if (i < 0)
            break;
        std::unique_ptr<Window> moved = std::move(stack_[size_t(i)]);
        stack_.erase(stack_.begin() + i);
        if (moved->mapped)
            markDirty(moved->geometry);
        if (event.xcirculate.place == PlaceOnTop)
            stack_.push_back(std::move(moved));
        else
            stack_.insert(stack_.begin(), std::move(moved));
        break;
    }
    case PropertyNotify:
        if (event.xproperty.window == root &&
            event.xproperty.atom == XInternAtom(connection_.display(), "_XROOTPMAP_ID", True)) {
            loadBackground(); // a new desktop picture
            markDirty(scene_.area);
        }
        break;
    default:
        break;
    }
}

QRegion SceneCompositor::compose()
{
    if (!picture_ || dirty_.isEmpty())
        return {};
    Display *dpy = connection_.display();
    const QRegion region = dirty_;
    dirty_ = QRegion();
    notified_ = false;

    QVector<XRectangle> rects = rectangles(region);
    XserverRegion clip = XFixesCreateRegion(dpy, rects.data(), int(rects.size()));
    XFixesSetPictureClipRegion(dpy, picture_, 0, 0, clip);
    const int w = scene_.area.width(), h = scene_.area.height();
    if (background_) {
        XRenderComposite(dpy, PictOpSrc, background_, None, picture_, scene_.area.x(), scene_.area.y(), 0, 0, 0, 0, w,
                         h);
    } else {
        const XRenderColor black{0, 0, 0, 0xffff};
        XRenderFillRectangle(dpy, PictOpSrc, picture_, &black, 0, 0, w, h);
    }
    const QRect bounds = region.boundingRect().translated(scene_.area.topLeft());
    for (const auto &window : stack_) {
        if (!window->mapped || !window->attached() || !window->geometry.intersects(bounds))
            continue;
        const QRect g = window->geometry.translated(-scene_.area.topLeft());
        XRenderComposite(dpy, window->alpha ? PictOpOver : PictOpSrc, window->picture, None, picture_, 0, 0, 0, 0,
                         g.x(), g.y(), g.width(), g.height());
    }
    XFixesSetPictureClipRegion(dpy, picture_, 0, 0, None);
    XFixesDestroyRegion(dpy, clip);
    return region;
}

QList<quint32> SceneCompositor::composedWindows() const
{
    QList<quint32> ids;
    for (const auto &window : stack_)
        if (window->mapped && window->attached())
            ids << quint32(window->id);
    return ids;
}

QList<quint32> SceneCompositor::stackingOrder() const
{
    QList<quint32> ids;
    for (const auto &window : stack_)
        if (window->mapped)
            ids << quint32(window->id);
    return ids;
}

} // namespace veltrim::capture
