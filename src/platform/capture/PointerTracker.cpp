/*
 * Tracks where the pointer is and what it looks like, and paints it into captured frames. The
 * position query is sent by ask() and its reply collected by update(), so a caller can issue other
 * requests in between. The picture is fetched only after an XFixes cursor notification has set a
 * flag, which update() checks.
 */
#include "platform/capture/PointerTracker.h"

#include "platform/capture/CaptureConnection.h"

#include <QPainter>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include <cmath>

namespace veltrim::capture {

PointerTracker::PointerTracker(CaptureConnection &connection)
    : m_connection(connection)
{
    Display *dpy = connection.display();
    int error = 0;
    // Without XFixes the event base stays -1, no listener is added and update() never fetches a
    // picture.
    if (!connection.hasXFixes() || !XFixesQueryExtension(dpy, &m_eventBase, &error)) {
        m_eventBase = -1;
        return;
    }
    // Told of every change of the picture, so it is fetched only then.
    XFixesSelectCursorInput(dpy, connection.root(), XFixesDisplayCursorNotifyMask);
    // The listener only raises a flag; the fetch waits for the next update().
    m_listener = connection.addListener([this](XEvent &event) {
        if (event.type == m_eventBase + XFixesCursorNotify)
            m_pictureChanged = true;
    });
}

PointerTracker::~PointerTracker()
{
    // The listener id is nonzero only when setup succeeded, so cursor input is deselected only in
    // that case.
    if (m_listener) {
        m_connection.removeListener(m_listener);
        XFixesSelectCursorInput(m_connection.display(), m_connection.root(), 0);
    }
}

void PointerTracker::fetchPicture()
{
    m_pictureChanged = false;
    XFixesCursorImage *cursor = XFixesGetCursorImage(m_connection.display());
    // A failed fetch clears the picture but still bumps the serial, so callers comparing serials
    // see that it changed.
    if (!cursor) {
        m_state.image = QImage();
        ++m_state.pictureSerial;
        return;
    }
    // The pixels come as longs (64 bits here), each holding one
    // premultiplied ARGB value in its low 32 bits.
    QImage image(cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < cursor->height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < cursor->width; ++x)
            line[x] = quint32(cursor->pixels[size_t(y) * cursor->width + size_t(x)]);
    }
    m_state.image = image;
    m_state.hotSpot = QPoint(cursor->xhot, cursor->yhot);
    ++m_state.pictureSerial;
    XFree(cursor);
}

PointerTracker::Asked PointerTracker::ask(unsigned long window)
{
    xcb_connection_t *xcb = XGetXCBConnection(m_connection.display());
    // A zero window means the root. Only the sequence number is kept here; update() collects the
    // reply for it.
    return Asked{xcb_query_pointer(xcb, uint32_t(window ? window : m_connection.root())).sequence};
}

const PointerTracker::State &PointerTracker::update(const Asked &asked)
{
    xcb_generic_error_t *error = nullptr;
    xcb_query_pointer_reply_t *reply = xcb_query_pointer_reply(XGetXCBConnection(m_connection.display()),
                                                               xcb_query_pointer_cookie_t{asked.sequence}, &error);
    free(error);
    // A window that went away meanwhile: the pointer is not over it.
    m_state.onScreen = reply && reply->same_screen;
    m_state.position = reply ? QPoint(reply->win_x, reply->win_y) : QPoint();
    free(reply);
    if (m_eventBase >= 0 && m_pictureChanged)
        fetchPicture();
    return m_state;
}

void drawPointer(QImage &frame, const PointerTracker::State &pointer, QPointF origin, QPointF scale)
{
    if (!pointer.onScreen || pointer.image.isNull())
        return;
    // With the pointer at (2000, 1000), origin (1920, 0), scale 0.5 and hot spot (4, 4), place is
    // (80, 1000) and the top-left corner lands at (38, 498).
    const QPointF place = (QPointF(pointer.position) - origin);
    const QPointF topLeft(place.x() * scale.x() - pointer.hotSpot.x() * scale.x(),
                          place.y() * scale.y() - pointer.hotSpot.y() * scale.y());
    const QSizeF size(pointer.image.width() * scale.x(), pointer.image.height() * scale.y());
    // A pointer lying wholly outside the frame is skipped without creating a painter.
    if (!QRectF(topLeft, size).intersects(QRectF(frame.rect())))
        return;
    QPainter painter(&frame);
    // At (nearly) the source's own size the picture is drawn pixel for pixel,
    // as crisp as on screen; scaled frames get a smoothly scaled pointer.
    if (std::abs(scale.x() - 1.0) < 0.01 && std::abs(scale.y() - 1.0) < 0.01) {
        painter.drawImage(QPoint(int(std::lround(topLeft.x())), int(std::lround(topLeft.y()))), pointer.image);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(topLeft, size), pointer.image);
    }
}

} // namespace veltrim::capture
