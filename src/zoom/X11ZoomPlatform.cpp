#include "zoom/X11ZoomPlatform.h"

#include "common/AppLanguage.h"
#include "platform/capture/CaptureConnection.h"
#include "platform/capture/CaptureStream.h"
#include "platform/capture/ScaledWindowTarget.h"
#include "platform/capture/SceneCompositor.h"
#include "platform/x11/Coordinates.h"
#include "platform/x11/GlobalMouseMonitor.h"
#include "platform/x11/Screens.h"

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
        : connection_(connection)
        , screen_(screen)
        , native_(ScreenMapping{screen.frame, screen.pixelRatio}.nativeGeometry().toRect())
    {
        Display *dpy = connection_.display();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixmap = None; // never painted by the server: no flash of black
        attributes.border_pixel = 0;
        window_ = XCreateWindow(dpy, connection_.root(), native_.x(), native_.y(), unsigned(native_.width()),
                                unsigned(native_.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixmap | CWBorderPixel, &attributes);
        // Clicks go through to the windows below.
        XserverRegion empty = XFixesCreateRegion(dpy, nullptr, 0);
        XFixesSetWindowShapeRegion(dpy, window_, ShapeInput, 0, 0, empty);
        XFixesDestroyRegion(dpy, empty);
        XStoreName(dpy, window_, "Veltrim Zoom");
        XClassHint hint{const_cast<char *>("veltrim"), const_cast<char *>("Veltrim")};
        XSetClassHint(dpy, window_, &hint);
        XFlush(dpy);
    }
    ~X11ZoomPanel() override
    {
        XDestroyWindow(connection_.display(), window_);
        XFlush(connection_.display());
    }

    quint32 windowID() const override { return quint32(window_); }
    QRect frame() const override { return screen_.frame; }
    quint32 displayID() const override { return screen_.displayID; }

    const ZoomScreen &screen() const { return screen_; }
    QRect nativeGeometry() const { return native_; }
    unsigned long window() const { return window_; }

    // Maps the panel directly above the given window (the topmost window
    // that is not one of the program's panels), or on top of all without
    // one. The program's effect panels, kept on top by their stacking
    // manager, stay above it.
    void show(unsigned long aboveSibling)
    {
        Display *dpy = connection_.display();
        XMapRaised(dpy, window_);
        if (aboveSibling) {
            XWindowChanges changes{};
            changes.sibling = aboveSibling;
            changes.stack_mode = Above;
            XConfigureWindow(dpy, window_, CWSibling | CWStackMode, &changes);
        }
        XFlush(dpy);
    }
    void hide()
    {
        XUnmapWindow(connection_.display(), window_);
        XFlush(connection_.display());
    }

private:
    CaptureConnection &connection_;
    ZoomScreen screen_;
    QRect native_;
    unsigned long window_ = 0;
};

class X11ZoomCapture : public ZoomCapture
{
public:
    X11ZoomCapture(CaptureConnection &connection, X11ZoomPanel &panel, const QSet<quint32> &excluded)
        : connection_(connection)
        , panel_(panel)
        , excluded_(excluded)
        , target_(connection, panel.window(), panel.nativeGeometry().size())
    {
        capture::CaptureScene scene{panel.nativeGeometry(), capture::CaptureScene::Rule::ExceptWindows, excluded};
        auto compositor = std::make_unique<capture::SceneCompositor>(connection, scene);
        if (const Result<void> &valid = compositor->status(); !valid) {
            started_ = valid;
            return;
        }
        target_.setSource(compositor->pixmap());
        stream_ = std::make_unique<capture::CaptureStream>(std::move(compositor), 1.0 / 60,
                                                           [this](capture::SceneCompositor &, const QRegion &changed) {
                                                               ready_ = true;
                                                               if (visible_)
                                                                   target_.update(changed);
                                                           });
        started_ = stream_->start();
        if (!started_) {
            stream_.reset();
            return;
        }
        // Windows that appear or come forward while the zoom shows go under
        // the magnified picture, as they would under a panel that floats
        // above ordinary windows.
        restack_.setSingleShot(true);
        QObject::connect(&restack_, &QTimer::timeout, &restack_, [this] { keepAbove(); });
        listener_ = connection.addListener([this](XEvent &event) {
            const bool stacking = (event.type == MapNotify && event.xmap.event == connection_.root()) ||
                                  (event.type == ConfigureNotify && event.xconfigure.event == connection_.root()) ||
                                  (event.type == CirculateNotify && event.xcirculate.event == connection_.root());
            if (stacking && visible_ && !restack_.isActive())
                restack_.start(0);
        });
        restacks_.start();
    }
    ~X11ZoomCapture() override
    {
        if (listener_)
            connection_.removeListener(listener_);
        if (stream_)
            stream_->stop();
        if (visible_)
            panel_.hide();
    }

    // Whether the picture is being composed, or why not.
    const Result<void> &started() const { return started_; }

    bool readyForDisplay() const override { return ready_; }
    void setVisible(bool visible) override
    {
        if (visible == visible_)
            return;
        visible_ = visible;
        if (visible) {
            panel_.show(topmostOther());
            target_.redraw();
        } else {
            panel_.hide();
        }
    }
    void setTransform(double scale, QPointF position) override
    {
        // Whole device pixels: a pointer that moves over a settled zoom then
        // shifts the picture instead of scaling it all again, and the focus
        // stays within half a pixel of its place.
        const QPointF device = position * panel_.screen().pixelRatio;
        const QPointF snapped(std::round(device.x()), std::round(device.y()));
        if (visible_)
            target_.moveTo(scale, snapped);
        else
            target_.setTransform(scale, snapped);
    }

private:
    // The topmost mapped window that is neither this panel nor one left
    // out of the picture (the program's panels); 0 when there is none.
    unsigned long topmostOther() const
    {
        if (!stream_)
            return 0;
        const QList<quint32> order = stream_->compositor().stackingOrder();
        for (qsizetype i = order.size() - 1; i >= 0; --i)
            if (order[i] != panel_.windowID() && !excluded_.contains(order[i]))
                return order[i];
        return 0;
    }

    // Puts the panel back above a window that came over it. Another program
    // that insists on being on top is not fought: a few restacks a second
    // at most.
    void keepAbove()
    {
        if (!visible_ || !stream_)
            return;
        const QList<quint32> order = stream_->compositor().stackingOrder();
        const qsizetype own = order.indexOf(panel_.windowID());
        bool covered = false;
        for (qsizetype i = own + 1; own >= 0 && i < order.size(); ++i)
            covered = covered || !excluded_.contains(order[i]);
        if (!covered)
            return;
        if (restacks_.elapsed() > 1000) {
            restacks_.restart();
            restackCount_ = 0;
        }
        if (++restackCount_ > 5)
            return;
        panel_.show(topmostOther());
    }

    CaptureConnection &connection_;
    X11ZoomPanel &panel_;
    QSet<quint32> excluded_;
    QTimer restack_;
    QElapsedTimer restacks_;
    int restackCount_ = 0;
    int listener_ = 0;
    capture::ScaledWindowTarget target_;
    std::unique_ptr<capture::CaptureStream> stream_;
    Result<void> started_;
    bool ready_ = false;
    bool visible_ = false;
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
        filter_ = std::move(filter);
        if (grabbed_)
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
        grabbed_ = true;
        listener_ = c->addListener([this](XEvent &event) { onEvent(event); });
        return {};
    }

    void removeRightTap() override
    {
        if (!grabbed_)
            return;
        CaptureConnection *c = connection();
        grabbed_ = false;
        if (listener_)
            c->removeListener(listener_);
        listener_ = 0;
        XUngrabButton(c->display(), Button3, AnyModifier, c->root());
        XFlush(c->display());
    }

    bool rightTapInstalled() const override { return grabbed_; }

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
            if (event.xbutton.button != Button3)
                return;
            const bool swallow = filter_ && filter_(RightEvent::Press);
            // The pointer is frozen until we answer: let the press go on to
            // the window under the pointer, or keep it (and the rest of the
            // click) for ourselves.
            XAllowEvents(dpy, swallow ? AsyncPointer : ReplayPointer, event.xbutton.time);
            XFlush(dpy);
            return;
        }
        case ButtonRelease:
            if (event.xbutton.button == Button3 && filter_)
                filter_(RightEvent::Release);
            return;
        case MotionNotify:
            if (filter_)
                filter_(RightEvent::Drag);
            return;
        default:
            return;
        }
    }

    std::function<bool(RightEvent)> filter_;
    bool grabbed_ = false;
    int listener_ = 0;
};

} // namespace

std::unique_ptr<ZoomPlatform> makeX11ZoomPlatform()
{
    return std::make_unique<X11ZoomPlatform>();
}

} // namespace veltrim
