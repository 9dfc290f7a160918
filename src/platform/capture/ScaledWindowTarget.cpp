#include "platform/capture/ScaledWindowTarget.h"

#include "platform/capture/CaptureConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <cmath>

namespace veltrim::capture {

ScaledWindowTarget::ScaledWindowTarget(CaptureConnection &connection, unsigned long window, QSize size)
    : m_connection(connection)
    , m_window(window)
    , m_size(size)
{
    Display *dpy = m_connection.display();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, m_window, &attributes))
        return;
    XRenderPictFormat *format = XRenderFindVisualFormat(dpy, attributes.visual);
    XRenderPictureAttributes pa{};
    m_target = XRenderCreatePicture(dpy, m_window, format, 0, &pa);
    XGCValues values{};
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
    if (!scenePixmap)
        return;
    XWindowAttributes rootAttributes;
    XGetWindowAttributes(dpy, m_connection.root(), &rootAttributes);
    XRenderPictFormat *format = XRenderFindVisualFormat(dpy, rootAttributes.visual);
    XRenderPictureAttributes pa{};
    m_source = XRenderCreatePicture(dpy, scenePixmap, format, 0, &pa);
    XRenderSetPictureFilter(dpy, m_source, FilterBilinear, nullptr, 0);
    setTransform(m_scale, m_position);
}

void ScaledWindowTarget::setTransform(double scale, QPointF position)
{
    m_scale = scale > 0 ? scale : 1.0;
    m_position = position;
    if (!m_source)
        return;
    // The transform maps a window pixel to the scene pixel it shows:
    // q = (x − P) / k.
    const double inverse = 1.0 / m_scale;
    XTransform transform{{{XDoubleToFixed(inverse), 0, XDoubleToFixed(-m_position.x() * inverse)},
                          {0, XDoubleToFixed(inverse), XDoubleToFixed(-m_position.y() * inverse)},
                          {0, 0, XDoubleToFixed(1.0)}}};
    XRenderSetPictureTransform(m_connection.display(), m_source, &transform);
}

void ScaledWindowTarget::redraw()
{
    draw(QRect(QPoint(0, 0), m_size));
}

void ScaledWindowTarget::moveTo(double scale, QPointF position)
{
    const QPointF shift = position - m_position;
    const bool whole =
        std::abs(shift.x() - std::round(shift.x())) < 1e-9 && std::abs(shift.y() - std::round(shift.y())) < 1e-9;
    const int dx = int(std::round(shift.x())), dy = int(std::round(shift.y()));
    const bool sameScale = scale == m_scale;
    setTransform(scale, position);
    if (!sameScale || !whole || !m_gc || std::abs(dx) >= m_size.width() || std::abs(dy) >= m_size.height()) {
        redraw();
        return;
    }
    if (dx == 0 && dy == 0)
        return;
    // What was shown moves with the picture; only the uncovered edges need
    // the scaled picture drawn again.
    Display *dpy = m_connection.display();
    const QRect all(QPoint(0, 0), m_size);
    const QRect kept = all.translated(dx, dy).intersected(all);
    XCopyArea(dpy, m_window, m_window, static_cast<GC>(m_gc), kept.x() - dx, kept.y() - dy, unsigned(kept.width()),
              unsigned(kept.height()), kept.x(), kept.y());
    for (const QRect &strip : QRegion(all).subtracted(kept))
        draw(strip);
    XFlush(dpy);
}

void ScaledWindowTarget::update(const QRegion &sceneChanged)
{
    if (sceneChanged.isEmpty())
        return;
    // Bilinear filtering reads one pixel beyond each edge.
    const QRectF r = QRectF(sceneChanged.boundingRect()).adjusted(-1, -1, 1, 1);
    const QRectF shown(m_position.x() + r.x() * m_scale, m_position.y() + r.y() * m_scale, r.width() * m_scale,
                       r.height() * m_scale);
    const QRect rect = shown.toAlignedRect().intersected(QRect(QPoint(0, 0), m_size));
    if (!rect.isEmpty())
        draw(rect);
}

void ScaledWindowTarget::draw(const QRect &rect)
{
    if (!m_source || !m_target)
        return;
    Display *dpy = m_connection.display();
    // With a transformed source, the source offset is given in window
    // coordinates before the transform: the same as the destination.
    XRenderComposite(dpy, PictOpSrc, m_source, None, m_target, rect.x(), rect.y(), 0, 0, rect.x(), rect.y(),
                     rect.width(), rect.height());
    XFlush(dpy);
}

} // namespace veltrim::capture
