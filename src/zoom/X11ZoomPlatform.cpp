#include "zoom/X11ZoomPlatform.h"

#include "common/AppLanguage.h"
#include "platform/capture/CaptureConnection.h"
#include "platform/capture/CaptureStream.h"
#include "platform/capture/ScaledWindowTarget.h"
#include "platform/capture/SceneCompositor.h"
#include "platform/x11/Coordinates.h"
#include "platform/x11/GlobalMouseMonitor.h"
#include "platform/x11/Screens.h"
#include "zoom/ZoomLogic.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QScreen>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <xcb/xcb.h>

#include <cmath>
#include <map>

namespace veltrim {

using capture::CaptureConnection;

namespace {

// The zoom's own failures at this boundary (domain "VeltrimZoom").
enum class ZoomErrorCode { noDisplay = 1, rightButtonTaken = 2, rightButtonRefused = 3 };

Error zoomError(ZoomErrorCode code, const QString &message)
{
    return Error{QStringLiteral("VeltrimZoom"), int(code), message};
}

class X11ZoomPanel : public ZoomPanel
{
public:
    X11ZoomPanel(CaptureConnection &connection, const ZoomScreen &screen)
        : m_connection(connection)
        , m_screen(screen)
        , m_native(ScreenMapping{screen.frame, screen.pixelRatio}.nativeGeometry().toRect())
    {
        Display *dpy = m_connection.display();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixmap = None; // never painted by the server: no flash of black
        attributes.border_pixel = 0;
        m_window = XCreateWindow(dpy, m_connection.root(), m_native.x(), m_native.y(), unsigned(m_native.width()),
                                 unsigned(m_native.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixmap | CWBorderPixel, &attributes);
        // Clicks go through to the windows below.
        XserverRegion empty = XFixesCreateRegion(dpy, nullptr, 0);
        XFixesSetWindowShapeRegion(dpy, m_window, ShapeInput, 0, 0, empty);
        XFixesDestroyRegion(dpy, empty);
        XStoreName(dpy, m_window, "Veltrim Zoom");
        XClassHint hint{const_cast<char *>("veltrim"), const_cast<char *>("Veltrim")};
        XSetClassHint(dpy, m_window, &hint);
        XFlush(dpy);
    }
    ~X11ZoomPanel() override
    {
        XDestroyWindow(m_connection.display(), m_window);
        XFlush(m_connection.display());
    }

    quint32 windowID() const override { return quint32(m_window); }
    QRect frame() const override { return m_screen.frame; }
    quint32 displayID() const override { return m_screen.displayID; }

    const ZoomScreen &screen() const { return m_screen; }
    QRect nativeGeometry() const { return m_native; }
    unsigned long window() const { return m_window; }

    // Maps the panel directly above the given window (the topmost window
    // that is not one of the program's panels), or on top of all without
    // one. The program's effect panels, kept on top by their stacking
    // manager, stay above it.
    void show(unsigned long aboveSibling)
    {
        Display *dpy = m_connection.display();
        XMapRaised(dpy, m_window);
        if (aboveSibling) {
            XWindowChanges changes{};
            changes.sibling = aboveSibling;
            changes.stack_mode = Above;
            XConfigureWindow(dpy, m_window, CWSibling | CWStackMode, &changes);
        }
        XFlush(dpy);
    }
    void hide()
    {
        XUnmapWindow(m_connection.display(), m_window);
        XFlush(m_connection.display());
    }

private:
    CaptureConnection &m_connection;
    ZoomScreen m_screen;
    QRect m_native;
    unsigned long m_window = 0;
};

class X11ZoomCapture : public ZoomCapture
{
public:
    X11ZoomCapture(CaptureConnection &connection, X11ZoomPanel &panel, const QSet<quint32> &excluded)
        : m_connection(connection)
        , m_panel(panel)
        , m_excluded(excluded)
        , m_target(connection, panel.window(), panel.nativeGeometry().size())
    {
        // The picture is at most 3840 pixels on its larger side: a larger
        // screen is composed scaled down, and magnified from there.
        const QSize native = panel.nativeGeometry().size();
        QSize pictureSize = captureSize(QSizeF(panel.frame().size()), panel.screen().pixelRatio).boundedTo(native);
        if (pictureSize.isEmpty())
            pictureSize = native;
        m_pictureScale = double(native.width()) / pictureSize.width();
        capture::CaptureScene scene{
            panel.nativeGeometry(), capture::CaptureScene::Rule::ExceptWindows, excluded, {}, pictureSize};
        auto compositor = std::make_unique<capture::SceneCompositor>(connection, scene);
        if (const Result<void> &valid = compositor->status(); !valid) {
            m_started = valid;
            return;
        }
        m_target.setSource(compositor->pixmap());
        // A frame is only gathered here; the zoom draws it at its next
        // display refresh, together with any move of the picture.
        m_stream = std::make_unique<capture::CaptureStream>(std::move(compositor), 1.0 / 60,
                                                            [this](capture::SceneCompositor &, const QRegion &changed) {
                                                                m_ready = true;
                                                                m_target.sceneChanged(changed);
                                                            });
        m_started = m_stream->start();
        if (!m_started) {
            m_stream.reset();
            return;
        }
        // Windows that appear or come forward while the zoom shows go under
        // the magnified picture, as they would under a panel that floats
        // above ordinary windows.
        m_restack.setSingleShot(true);
        QObject::connect(&m_restack, &QTimer::timeout, &m_restack, [this] { keepAbove(); });
        m_listener = connection.addListener([this](XEvent &event) {
            const bool stacking = (event.type == MapNotify && event.xmap.event == m_connection.root()) ||
                                  (event.type == ConfigureNotify && event.xconfigure.event == m_connection.root()) ||
                                  (event.type == CirculateNotify && event.xcirculate.event == m_connection.root());
            if (stacking && m_visible && !m_restack.isActive())
                m_restack.start(0);
        });
        m_restacks.start();
    }
    ~X11ZoomCapture() override
    {
        if (m_listener)
            m_connection.removeListener(m_listener);
        if (m_stream)
            m_stream->stop();
        if (m_visible)
            m_panel.hide();
    }

    // Whether the picture is being composed, or why not.
    const Result<void> &started() const { return m_started; }

    bool readyForDisplay() const override { return m_ready; }
    void setVisible(bool visible) override
    {
        if (visible == m_visible)
            return;
        m_visible = visible;
        if (visible) {
            m_panel.show(topmostOther());
            m_target.redraw();
        } else {
            m_panel.hide();
        }
    }
    void setTransform(double scale, QPointF position) override
    {
        // Whole device pixels: a pointer that moves over a settled zoom then
        // shifts the picture instead of scaling it all again, and the focus
        // stays within half a pixel of its place.
        const QPointF device = position * m_panel.screen().pixelRatio;
        const QPointF snapped(std::round(device.x()), std::round(device.y()));
        // The picture may be coarser than the screen's pixels.
        if (m_visible)
            m_target.requestMove(scale * m_pictureScale, snapped);
        else
            m_target.setTransform(scale * m_pictureScale, snapped);
    }
    void present() override
    {
        if (m_visible)
            m_target.present();
    }
    // What the compositor really composes.
    QSize pictureSize() const override { return m_stream ? m_stream->compositor().size() : QSize(); }

private:
    // The topmost mapped window that is neither this panel nor one left
    // out of the picture (the program's panels); 0 when there is none.
    unsigned long topmostOther() const
    {
        if (!m_stream)
            return 0;
        const QList<quint32> order = m_stream->compositor().stackingOrder();
        for (qsizetype i = order.size() - 1; i >= 0; --i)
            if (order[i] != m_panel.windowID() && !m_excluded.contains(order[i]))
                return order[i];
        return 0;
    }

    // Puts the panel back above a window that came over it. Another program
    // that insists on being on top is not fought: a few restacks a second
    // at most.
    void keepAbove()
    {
        if (!m_visible || !m_stream)
            return;
        const QList<quint32> order = m_stream->compositor().stackingOrder();
        const qsizetype own = order.indexOf(m_panel.windowID());
        bool covered = false;
        for (qsizetype i = own + 1; own >= 0 && i < order.size(); ++i)
            covered = covered || !m_excluded.contains(order[i]);
        if (!covered)
            return;
        if (m_restacks.elapsed() > 1000) {
            m_restacks.restart();
            m_restackCount = 0;
        }
        if (++m_restackCount > 5)
            return;
        m_panel.show(topmostOther());
    }

    CaptureConnection &m_connection;
    X11ZoomPanel &m_panel;
    QSet<quint32> m_excluded;
    QTimer m_restack;
    QElapsedTimer m_restacks;
    int m_restackCount = 0;
    int m_listener = 0;
    capture::ScaledWindowTarget m_target;
    double m_pictureScale = 1.0; // screen pixels per picture pixel
    std::unique_ptr<capture::CaptureStream> m_stream;
    Result<void> m_started;
    bool m_ready = false;
    bool m_visible = false;
};

class X11ZoomPlatform : public ZoomPlatform
{
public:
    X11ZoomPlatform() = default;
    ~X11ZoomPlatform() override { removeRightTap(); }

    CaptureConnection *connection() const { return CaptureConnection::shared(); }

    QList<ZoomScreen> screens() override
    {
        QList<ZoomScreen> list;
        for (QScreen *screen : QGuiApplication::screens())
            list << ZoomScreen{screen->geometry(), screen->devicePixelRatio(), displayNumber(screen),
                               screen->refreshRate()};
        return list;
    }

    std::unique_ptr<ZoomPanel> makePanel(const ZoomScreen &screen) override
    {
        CaptureConnection *c = connection();
        if (!c || screen.frame.isEmpty())
            return nullptr;
        return std::make_unique<X11ZoomPanel>(*c, screen);
    }

    QPointF pointerLocation() override { return GlobalMouseMonitor::currentPointerLocation(); }

    bool leftButtonDown() override { return GlobalMouseMonitor::leftButtonHeld(); }

    // X11 asks no permission for capturing the screen or watching input.
    QList<ZoomPermission> missingPermissions() override { return {}; }

    QString unavailableReason() override
    {
        CaptureConnection *c = connection();
        if (!c)
            return AppLanguage::text("Screen zoom needs an X11 display.");
        const QStringList missing = c->missingZoomExtensions();
        if (missing.isEmpty())
            return {};
        return AppLanguage::text("Screen zoom needs these X server extensions, which are missing: %1.")
            .arg(missing.join(QStringLiteral(", ")));
    }

    Result<void> installRightTap(std::function<bool(RightEvent)> filter) override
    {
        m_filter = std::move(filter);
        if (m_grabbed)
            return {};
        CaptureConnection *c = connection();
        if (!c)
            return zoomError(ZoomErrorCode::noDisplay, AppLanguage::text("Screen zoom needs an X11 display."));
        // A checked request: a grab that another program holds already is
        // refused with BadAccess, which only a reply reveals.
        xcb_connection_t *xcb = XGetXCBConnection(c->display());
        const uint16_t events =
            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_3_MOTION;
        xcb_void_cookie_t cookie =
            xcb_grab_button_checked(xcb, 0, xcb_window_t(c->root()), events, XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC,
                                    XCB_NONE, XCB_NONE, XCB_BUTTON_INDEX_3, XCB_MOD_MASK_ANY);
        if (xcb_generic_error_t *error = xcb_request_check(xcb, cookie)) {
            const int code = error->error_code;
            free(error);
            if (code == BadAccess)
                return zoomError(
                    ZoomErrorCode::rightButtonTaken,
                    AppLanguage::text("Another program holds the right mouse button, so screen zoom could not start."));
            return zoomError(ZoomErrorCode::rightButtonRefused, AppLanguage::text("Could not start screen zoom."));
        }
        m_grabbed = true;
        m_listener = c->addListener([this](XEvent &event) { onEvent(event); });
        return {};
    }

    void removeRightTap() override
    {
        if (!m_grabbed)
            return;
        CaptureConnection *c = connection();
        m_grabbed = false;
        if (m_listener)
            c->removeListener(m_listener);
        m_listener = 0;
        XUngrabButton(c->display(), Button3, AnyModifier, c->root());
        XFlush(c->display());
    }

    bool rightTapInstalled() const override { return m_grabbed; }

    Result<std::unique_ptr<ZoomCapture>> startCapture(ZoomPanel &panel, const QSet<quint32> &excluded,
                                                      std::function<void()> stopped) override
    {
        CaptureConnection *c = connection();
        auto *x11Panel = dynamic_cast<X11ZoomPanel *>(&panel);
        if (!c || !x11Panel)
            return zoomError(ZoomErrorCode::noDisplay, QStringLiteral("No X display for the zoom's capture."));
        // The scene is composed on the server; nothing in it can stop on its
        // own, so `stopped` is not needed here.
        Q_UNUSED(stopped);
        auto capture = std::make_unique<X11ZoomCapture>(*c, *x11Panel, excluded);
        if (const Result<void> &started = capture->started(); !started)
            return started.error();
        return std::unique_ptr<ZoomCapture>(std::move(capture));
    }

private:
    void onEvent(XEvent &event)
    {
        CaptureConnection *c = connection();
        Display *dpy = c->display();
        switch (event.type) {
        case ButtonPress: {
            if (event.xbutton.button != Button3) {
                // Only while a swallowed right press holds the pointer do
                // other buttons come here: they belong to the program under
                // the pointer.
                passOn(event);
                return;
            }
            const bool swallow = m_filter && m_filter(RightEvent::Press);
            // The pointer is frozen until we answer: let the press go on to
            // the window under the pointer, or keep it (and the rest of the
            // click) for ourselves. A kept press holds the pointer until
            // every button is up; other buttons' events are passed on.
            XAllowEvents(dpy, swallow ? AsyncPointer : ReplayPointer, event.xbutton.time);
            XFlush(dpy);
            return;
        }
        case ButtonRelease:
            if (event.xbutton.button != Button3)
                passOn(event);
            else if (m_filter)
                m_filter(RightEvent::Release);
            return;
        case MotionNotify:
            if (m_filter)
                m_filter(RightEvent::Drag);
            return;
        default:
            return;
        }
    }

    // Hands a press or release of another button, which came to us only
    // because the swallowed right press holds the pointer, to the window
    // that would have had it: the deepest one under the pointer that listens
    // for it (a release goes where its press went, as the server's own grab
    // of a pressed button would send it).
    void passOn(const XEvent &event)
    {
        Display *dpy = connection()->display();
        const unsigned long root = connection()->root();
        const bool press = event.type == ButtonPress;
        const long mask = press ? ButtonPressMask : ButtonReleaseMask;
        const unsigned button = event.xbutton.button;
        ::Window target = 0;
        if (!press) {
            const auto found = m_passedPresses.find(button);
            if (found != m_passedPresses.end()) {
                target = found->second;
                m_passedPresses.erase(found);
            }
        }
        if (!target)
            target = listenerUnderPointer(dpy, root, mask);
        if (!target)
            return;
        if (press)
            m_passedPresses[button] = target;

        XEvent out = event;
        XButtonEvent &b = out.xbutton;
        b.window = target;
        b.subwindow = None;
        b.same_screen = True;
        ::Window child = 0;
        if (!XTranslateCoordinates(dpy, root, target, event.xbutton.x_root, event.xbutton.y_root, &b.x, &b.y, &child))
            return; // the window went away meanwhile
        XSendEvent(dpy, target, False, mask, &out);
        XFlush(dpy);
    }

    // The deepest window under the pointer, then up to the first one some
    // client listens on for `mask`; 0 when none does.
    static ::Window listenerUnderPointer(Display *dpy, unsigned long root, long mask)
    {
        ::Window window = root, rootReturn = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int state = 0;
        // Input shapes count: our click-through panels are never found.
        while (XQueryPointer(dpy, window, &rootReturn, &child, &rx, &ry, &wx, &wy, &state) && child)
            window = child;
        while (window && window != root) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(dpy, window, &attributes))
                return 0;
            if (attributes.all_event_masks & mask)
                return window;
            if (attributes.do_not_propagate_mask & mask)
                return 0;
            ::Window parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(dpy, window, &rootReturn, &parent, &children, &count))
                return 0;
            if (children)
                XFree(children);
            window = parent;
        }
        return 0;
    }

    std::function<bool(RightEvent)> m_filter;
    // Where each passed-on press went, so that its release follows it.
    std::map<unsigned, ::Window> m_passedPresses;
    bool m_grabbed = false;
    int m_listener = 0;
};

} // namespace

std::unique_ptr<ZoomPlatform> makeX11ZoomPlatform()
{
    return std::make_unique<X11ZoomPlatform>();
}

} // namespace veltrim
