/*
 * Shows a scene pixmap in an X window through an XRender picture whose transform maps window
 * pixels back to scene pixels, so scaling and moving happen on the server. Scene changes and moves
 * are gathered in a PendingPresent; present() takes one plan from it, updates the source transform
 * only when scale or position changed, copies the kept part of the window with a clipped GC when
 * the plan says so, and composites each rectangle the plan asks to be drawn. setSource() must give
 * a picture before anything is drawn; without one, present() returns false and draw() does
 * nothing.
 */
#include "platform/capture/ScaledWindowTarget.h"

#include "platform/capture/CaptureConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <cmath>
#include <optional>
#include <vector>

namespace veltrim::capture {

ScaledWindowTarget::ScaledWindowTarget(CaptureConnection &connection, unsigned long window, QSize size)
    : m_connection(connection)
    , m_window(window)
    , m_size(size)
    , m_pending(size, 1.0, QPointF())
{
    Display *dpy = m_connection.display();
    XWindowAttributes attributes;
    // When the attributes can't be read, m_target and m_gc stay zero and present() returns false
    // from then on.
    if (!XGetWindowAttributes(dpy, m_window, &attributes))
        return;
    XRenderPictFormat *format = XRenderFindVisualFormat(dpy, attributes.visual);
    XRenderPictureAttributes pa{};
    m_target = XRenderCreatePicture(dpy, m_window, format, 0, &pa);
    XGCValues values{};
    // No GraphicsExpose or NoExpose events come back from the XCopyArea in present().
    values.graphics_exposures = False;
    m_gc = XCreateGC(dpy, m_window, GCGraphicsExposures, &values);
}

ScaledWindowTarget::~ScaledWindowTarget()
{
    Display *dpy = m_connection.display();
    if (m_source)
        XRenderFreePicture(dpy, m_source);
    if (m_target)
        XRenderFreePicture(dpy, m_target);
    if (m_gc)
        XFreeGC(dpy, static_cast<GC>(m_gc));
    XFlush(dpy);
}

void ScaledWindowTarget::setSource(unsigned long scenePixmap)
{
    Display *dpy = m_connection.display();
    if (m_source)
        XRenderFreePicture(dpy, m_source);
    m_source = 0;
    // A zero pixmap leaves no source, so nothing is drawn until another one is set.
    if (!scenePixmap)
        return;
    XWindowAttributes rootAttributes;
    XGetWindowAttributes(dpy, m_connection.root(), &rootAttributes);
    XRenderPictFormat *format = XRenderFindVisualFormat(dpy, rootAttributes.visual);
    XRenderPictureAttributes pa{};
    m_source = XRenderCreatePicture(dpy, scenePixmap, format, 0, &pa);
    XRenderSetPictureFilter(dpy, m_source, FilterBilinear, nullptr, 0);
    // Zero never equals a valid scale, so the next applySourceTransform() sets the transform on
    // the new picture.
    m_sourceScale = 0; // a new picture carries no transform yet
    m_pending.redrawAll();
}

void ScaledWindowTarget::setTransform(double scale, QPointF position)
{
    m_pending.moveTo(scale, position);
    m_pending.redrawAll();
}

void ScaledWindowTarget::requestMove(double scale, QPointF position)
{
    m_pending.moveTo(scale, position);
}

void ScaledWindowTarget::sceneChanged(const QRegion &changed)
{
    m_pending.sceneChanged(changed);
}

void ScaledWindowTarget::applySourceTransform()
{
    const double scale = m_pending.scale();
    const QPointF position = m_pending.position();
    if (!m_source || (scale == m_sourceScale && position == m_sourcePosition))
        return;
    m_sourceScale = scale;
    m_sourcePosition = position;
    // The transform maps a window pixel to the scene pixel it shows:
    // q = (x − P) / k.
    const double inverse = 1.0 / scale;
    // Example: k = 2, P = (-480,-270) gives window pixel (0,0) → scene pixel ((0+480)/2,
    // (0+270)/2) = (240,135).
    XTransform transform{{{XDoubleToFixed(inverse), 0, XDoubleToFixed(-position.x() * inverse)},
                          {0, XDoubleToFixed(inverse), XDoubleToFixed(-position.y() * inverse)},
                          {0, 0, XDoubleToFixed(1.0)}}};
    XRenderSetPictureTransform(m_connection.display(), m_source, &transform);
}

bool ScaledWindowTarget::present()
{
    if (!m_source || !m_target)
        return false;
    const std::optional<PresentPlan> plan = m_pending.take();
    if (!plan)
        return false;
    // After take(), so the transform matches the position the plan was made for.
    applySourceTransform();
    Display *dpy = m_connection.display();
    if (plan->copy && m_gc) {
        const QRect all(QPoint(0, 0), m_size);
        const QPoint d = plan->shift;
        // Example: shift (2,0) in a 100×50 window keeps (2,0,98,50), copied from source x 0, so
        // pixels move two to the right.
        const QRect kept = all.translated(d).intersected(all);
        // What is drawn afterwards anyway (new frames) is not copied first.
        const QRegion copied = QRegion(kept).subtracted(plan->draw);
        if (!copied.isEmpty()) {
            std::vector<XRectangle> clip;
            clip.reserve(size_t(copied.rectCount()));
            for (const QRect &r : copied)
                clip.push_back(
                    XRectangle{short(r.x()), short(r.y()), (unsigned short)r.width(), (unsigned short)r.height()});
            GC gc = static_cast<GC>(m_gc);
            // Clipping restricts the copy to the part not redrawn below.
            XSetClipRectangles(dpy, gc, 0, 0, clip.data(), int(clip.size()), Unsorted);
            XCopyArea(dpy, m_window, m_window, gc, kept.x() - d.x(), kept.y() - d.y(), unsigned(kept.width()),
                      unsigned(kept.height()), kept.x(), kept.y());
            XSetClipMask(dpy, gc, None);
        }
    } else if (plan->copy) {
        // Without a GC no copy is possible, so the whole window is composited instead.
        draw(QRect(QPoint(0, 0), m_size));
    }
    for (const QRect &r : plan->draw)
        draw(r);
    XFlush(dpy);
    ++m_presents;
    return true;
}

void ScaledWindowTarget::redraw()
{
    m_pending.redrawAll();
    present();
}

void ScaledWindowTarget::moveTo(double scale, QPointF position)
{
    m_pending.moveTo(scale, position);
    present();
}

void ScaledWindowTarget::update(const QRegion &sceneChanged)
{
    m_pending.sceneChanged(sceneChanged);
    present();
}

void ScaledWindowTarget::draw(const QRect &rect)
{
    if (!m_source || !m_target)
        return;
    Display *dpy = m_connection.display();
    // With a transformed source, the source offset is given in window
    // coordinates before the transform: the same as the destination.
    XRenderComposite(dpy, PictOpSrc, m_source, None, m_target, rect.x(), rect.y(), 0, 0, rect.x(), rect.y(),
                     unsigned(rect.width()), unsigned(rect.height()));
}

} // namespace veltrim::capture
