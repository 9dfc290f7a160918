/*
 * Keeps an overlay window's X bounding shape in step with the compositor. With a compositing
 * manager the shape is the whole window; without one it is the drawn region scaled to device
 * pixels. The shape is sent when the native window is created or replaced, when the compositor
 * state changes, and, without a compositor, when the drawn region changes. m_applied,
 * m_appliedWhole and m_applyValid record the last shape sent, so an unchanged request sends
 * nothing. Stacking is handed to StackingManager from construction until destruction.
 */
#include "platform/x11/OverlayWindow.h"

#include "platform/x11/CompositorWatch.h"
#include "platform/x11/StackingManager.h"
#include "platform/x11/X11.h"

#include <QEvent>
#include <QResizeEvent>
#include <QWindow>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cmath>
#include <vector>

namespace veltrim {

OverlayWindow::OverlayWindow(int level)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
    , m_level(level)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Create the X window now so that it is shaped before it is first mapped:
    // without a compositor an unshaped translucent window shows black.
    winId();
    applyShape();
    connect(&CompositorWatch::instance(), &CompositorWatch::changed, this, [this] { applyShape(); });
    // Registered before the first show, so the Show that follows triggers a restack.
    StackingManager::instance().manage(this, m_level);
}

OverlayWindow::~OverlayWindow()
{
    StackingManager::instance().unmanage(this);
}

int OverlayWindow::level() const
{
    return m_level;
}

void OverlayWindow::setLevel(int level)
{
    // An unchanged level returns early and causes no restack.
    if (level == m_level)
        return;
    m_level = level;
    StackingManager::instance().setLevel(this, level);
}

quint32 OverlayWindow::windowNumber()
{
    return quint32(winId());
}

void OverlayWindow::setContentWidget(QWidget *content)
{
    if (m_content == content)
        return;
    // Any previous content widget is destroyed, even if the caller still holds it; passing the
    // current one again is a no-op.
    delete m_content;
    m_content = content;
    if (content) {
        content->setParent(this);
        content->setGeometry(rect());
        // Keeps the window click-through even when the content widget would take mouse events.
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        content->show();
    }
}

QWidget *OverlayWindow::contentWidget() const
{
    return m_content;
}

QRegion OverlayWindow::drawnRegion() const
{
    return m_drawn;
}

QRegion OverlayWindow::appliedShape() const
{
    // With a compositor this follows the current rect(), so a resize needs no new shape.
    return m_appliedWhole ? QRegion(rect()) : m_applied;
}

void OverlayWindow::setDrawnRegion(const QRegion &region)
{
    m_drawn = region;
    // With a compositor the region is only stored; the changed() connection applies it if
    // compositing stops later.
    if (!CompositorWatch::instance().active())
        applyShape();
}

bool OverlayWindow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::WinIdChange:
        // A new X window has no shape yet, so the cache is cleared to force a resend even when the
        // region is the same.
        m_applyValid = false;
        applyShape();
        break;
    case QEvent::Show:
        StackingManager::instance().scheduleRestack();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void OverlayWindow::resizeEvent(QResizeEvent *event)
{
    if (m_content)
        m_content->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void OverlayWindow::applyShape()
{
    const bool whole = CompositorWatch::instance().active();
    const QRegion wanted = whole ? QRegion() : m_drawn;
    // Returns without sending when the mode matches and, without a compositor, the region is the
    // same.
    if (m_applyValid && whole == m_appliedWhole && (whole || wanted == m_applied))
        return;
    xcb_connection_t *c = x11::qtConnection();
    // Returns before the cache is updated, so a later call tries again once the window exists.
    if (!c || !testAttribute(Qt::WA_WState_Created))
        return;
    const xcb_window_t window = xcb_window_t(winId());
    if (whole) {
        // A mask of None removes the bounding shape, so the whole window shows.
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_PIXMAP_NONE);
    } else {
        // The region is in logical pixels; the window in device pixels.
        const qreal ratio = windowHandle() ? windowHandle()->devicePixelRatio() : devicePixelRatioF();
        std::vector<xcb_rectangle_t> rects;
        for (const QRect &r : wanted) {
            // floor and ceil push the edges outward so partly covered pixels stay visible; for
            // example, at ratio 1.5 a rect x 1 width 1 becomes x 1 width 2.
            const int x0 = int(std::floor(r.left() * ratio));
            const int y0 = int(std::floor(r.top() * ratio));
            const int x1 = int(std::ceil((r.left() + r.width()) * ratio));
            const int y1 = int(std::ceil((r.top() + r.height()) * ratio));
            rects.push_back(xcb_rectangle_t{int16_t(x0), int16_t(y0), uint16_t(x1 - x0), uint16_t(y1 - y0)});
        }
        // An empty region sends zero rectangles, which gives an empty shape, so nothing is
        // visible.
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                             uint32_t(rects.size()), rects.data());
    }
    xcb_flush(c);
    m_appliedWhole = whole;
    m_applied = wanted;
    m_applyValid = true;
}

} // namespace veltrim
