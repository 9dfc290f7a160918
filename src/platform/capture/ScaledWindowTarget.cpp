#include "platform/capture/ScaledWindowTarget.h"

#include "platform/capture/CaptureConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <cmath>

namespace veltrim::capture {

ScaledWindowTarget::ScaledWindowTarget(CaptureConnection &connection, unsigned long window, QSize size)
    : connection_(connection)
    , window_(window)
    , size_(size)
{
    Display *dpy = connection_.display();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, window_, &attributes))
        return;
    XRenderPictFormat *format = XRenderFindVisualFormat(dpy, attributes.visual);
    XRenderPictureAttributes pa{};
    target_ = XRenderCreatePicture(dpy, window_, format, 0, &pa);
    XGCValues values{};
    values.graphics_exposures = False;
    gc_ = XCreateGC(dpy, window_, GCGraphicsExposures, &values);
}

ScaledWindowTarget::~ScaledWindowTarget()
{
    Display *dpy = connection_.display();
    if (source_)
        XRenderFreePicture(dpy, source_);
    if (target_)
        XRenderFreePicture(dpy, target_);
    if (gc_)
        XFreeGC(dpy, static_cast<GC>(gc_));
    XFlush(dpy);
}

void ScaledWindowTarget::setSource(unsigned long scenePixmap)
{
    Display *dpy = connection_.display();
    if (source_)
        XRenderFreePicture(dpy, source_);
    source_ = 0;
    if (!scenePixmap)
        return;
    XWindowAttributes rootAttributes;
    XGetWindowAttributes(dpy, connection_.root(), &rootAttributes);
    XRenderPictFormat *format = XRenderFindVisualFormat(dpy, rootAttributes.visual);
    XRenderPictureAttributes pa{};
    source_ = XRenderCreatePicture(dpy, scenePixmap, format, 0, &pa);
    XRenderSetPictureFilter(dpy, source_, FilterBilinear, nullptr, 0);
    setTransform(scale_, position_);
}

void ScaledWindowTarget::setTransform(double scale, QPointF position)
{
    scale_ = scale > 0 ? scale : 1.0;
    position_ = position;
    if (!source_)
        return;
    // The transform maps a window pixel to the scene pixel it shows:
    // q = (x − P) / k.
    const double inverse = 1.0 / scale_;
    XTransform transform{{{XDoubleToFixed(inverse), 0, XDoubleToFixed(-position_.x() * inverse)},
                          {0, XDoubleToFixed(inverse), XDoubleToFixed(-position_.y() * inverse)},
                          {0, 0, XDoubleToFixed(1.0)}}};
    XRenderSetPictureTransform(connection_.display(), source_, &transform);
}

void ScaledWindowTarget::redraw()
{
    draw(QRect(QPoint(0, 0), size_));
}

void ScaledWindowTarget::moveTo(double scale, QPointF position)
{
    const QPointF shift = position - position_;
    const bool whole =
        std::abs(shift.x() - std::round(shift.x())) < 1e-9 && std::abs(shift.y() - std::round(shift.y())) < 1e-9;
    const int dx = int(std::round(shift.x())), dy = int(std::round(shift.y()));
    const bool sameScale = scale == scale_;
    setTransform(scale, position);
    if (!sameScale || !whole || !gc_ || std::abs(dx) >= size_.width() || std::abs(dy) >= size_.height()) {
        redraw();
        return;
    }
    if (dx == 0 && dy == 0)
        return;
    // What was shown moves with the picture; only the uncovered edges need
    // the scaled picture drawn again.
    Display *dpy = connection_.display();
    const QRect all(QPoint(0, 0), size_);
    const QRect kept = all.translated(dx, dy).intersected(all);
    XCopyArea(dpy, window_, window_, static_cast<GC>(gc_), kept.x() - dx, kept.y() - dy, unsigned(kept.width()),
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
    const QRectF shown(position_.x() + r.x() * scale_, position_.y() + r.y() * scale_, r.width() * scale_,
                       r.height() * scale_);
    const QRect rect = shown.toAlignedRect().intersected(QRect(QPoint(0, 0), size_));
    if (!rect.isEmpty())
        draw(rect);
}

void ScaledWindowTarget::draw(const QRect &rect)
{
    if (!source_ || !target_)
        return;
    Display *dpy = connection_.display();
    // With a transformed source, the source offset is given in window
    // coordinates before the transform: the same as the destination.
    XRenderComposite(dpy, PictOpSrc, source_, None, target_, rect.x(), rect.y(), 0, 0, rect.x(), rect.y(), rect.width(),
                     rect.height());
    XFlush(dpy);
}

} // namespace veltrim::capture
