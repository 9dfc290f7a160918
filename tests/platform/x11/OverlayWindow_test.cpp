/*
 * Exercises OverlayWindow and its helpers against a real X server, through a second Xlib
 * connection that stands in for other programs. The tests check that clicks fall through an
 * overlay to the window below, that it maps without taking focus as an override-redirect 32-bit
 * window with an empty input shape, and that overlays keep their level order above windows mapped
 * or raised later. They also check that the window's bounding shape follows whether a compositing
 * manager owns _NET_WM_CM_S0. Qt's xcb connection and the test's Xlib connection are separate, so
 * shape reads first sync Qt's. Tests that force the compositor state through CompositorWatch's
 * test override restore it with std::nullopt before they end.
 */
#include "platform/x11/CompositorWatch.h"
#include "platform/x11/OverlayWindow.h"
#include "platform/x11/StackingManager.h"
#include "platform/x11/X11.h"

#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <memory>
#include <optional>

#include "XHelpers.h"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

using namespace veltrim;
using namespace veltrim::test;

namespace {

// Paints the whole window half-transparent red, as an effect panel's content
// would over its drawn parts.
class Fill : public QWidget
{
public:
    // Fills the whole widget with red at alpha 128. Only the window's shape or a compositor's
    // blending decides what of it reaches the screen.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(255, 0, 0, 128));
    }
};

// Waits until the server has handled everything Qt's connection sent.
void syncQt()
{
    // A round trip on Qt's own connection. Requests are handled in order, so once this reply is
    // back, every shape or map request Qt sent earlier has been applied. The reply itself is
    // thrown away.
    xcb_connection_t *c = x11::qtConnection();
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool mapped(XClient &x, Window w)
{
    XWindowAttributes a;
    // IsViewable also needs every ancestor mapped. A failed XGetWindowAttributes returns 0, and
    // the && then never reads the unfilled attributes.
    return XGetWindowAttributes(x.display, w, &a) && a.map_state == IsViewable;
}

// Creates an overlay at the given level with the red fill, shows it, and waits until the test's
// own connection sees it viewable. pump(50) gives Qt time to paint. EXPECT is used rather than
// ASSERT because a fatal assertion cannot return from a function that returns a value.
std::unique_ptr<OverlayWindow> showOverlay(XClient &x, const QRect &geometry, int level = OverlayWindow::EffectLevel)
{
    auto overlay = std::make_unique<OverlayWindow>(level);
    overlay->setGeometry(geometry);
    overlay->setContentWidget(new Fill);
    overlay->show();
    const Window id = overlay->windowNumber();
    EXPECT_TRUE(waitFor([&] { return mapped(x, id); }));
    pump(50);
    return overlay;
}

bool colourNear(QColor a, QColor b)
{
    // Compares red, green and blue only, each within 7, and ignores alpha. For example, (128, 0,
    // 127) is near (126, 0, 130).
    return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 && std::abs(a.blue() - b.blue()) < 8;
}

} // namespace

TEST(OverlayWindow, ClicksPassThroughToTheWindowBelow)
{
    XClient x;
    ASSERT_TRUE(x.display);
    // The window's origin is (100, 100). Its default event mask selects button presses, which
    // waitForEvent below relies on.
    const Window below = x.createWindow(QRect(100, 100, 400, 300), Qt::blue);
    x.map(below);
    auto overlay = showOverlay(x, QRect(0, 0, 800, 600));
    // The click only proves pass-through if the overlay is really stacked above the target, so the
    // test waits for that first.
    ASSERT_TRUE(waitFor([&] { return x.above(overlay->windowNumber(), below); }));

    x.warp(300, 250);
    x.click(1);
    XEvent event;
    ASSERT_TRUE(x.waitForEvent(below, ButtonPress, &event));
    // The pointer at root (300, 250) lands at (300−100, 250−100) = (200, 150) inside the window
    // below.
    EXPECT_EQ(event.xbutton.x, 200);
    EXPECT_EQ(event.xbutton.y, 150);
    x.destroy(below);
}

TEST(OverlayWindow, PropertiesOfAnOverlay)
{
    XClient x;
    const Window focused = x.createWindow(QRect(400, 400, 100, 100), Qt::gray);
    x.map(focused);
    // Focus is first given to another program's window, so an overlay that took focus when shown
    // would show up as a changed focus.
    XSetInputFocus(x.display, focused, RevertToParent, CurrentTime);
    XSync(x.display, False);

    auto overlay = showOverlay(x, QRect(0, 0, 300, 200));
    const Window id = overlay->windowNumber();

    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x.display, &focus, &revert);
    EXPECT_EQ(focus, focused) << "showing an overlay takes no focus";
    EXPECT_FALSE(overlay->isActiveWindow());
    x.destroy(focused);

    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(x.display, id, &a));
    // Override-redirect keeps the window manager from framing or placing the overlay.
    EXPECT_TRUE(a.override_redirect) << "the window manager must neither frame nor hide it";
    EXPECT_EQ(a.depth, 32) << "translucent";

    // Empty input shape: no part of the window takes pointer input.
    int count = 0, ordering = 0;
    // A count of 0 for the input shape means no part of the window takes pointer input, which is
    // what lets the clicks in the test above go through. The returned array is freed only when
    // there is one.
    XRectangle *rects = XShapeGetRectangles(x.display, id, ShapeInput, &count, &ordering);
    EXPECT_EQ(count, 0);
    if (rects)
        XFree(rects);

    // showOverlay's default level, EffectLevel, is expected to read back as 1000.
    EXPECT_EQ(overlay->level(), 1000);
    EXPECT_NE(overlay->windowNumber(), 0u);
}

TEST(StackingManager, OverlaysStayAboveWindowsMappedLaterInLevelOrder)
{
    XClient x;
    // Made in the wrong order on purpose: levels decide, not creation.
    auto selector = showOverlay(x, QRect(0, 0, 200, 200), OverlayWindow::RegionSelectorLevel);
    // Created after the selector, yet the expected order below puts the selector on top, so
    // creation order alone cannot satisfy the check.
    auto effects = showOverlay(x, QRect(0, 0, 200, 200), OverlayWindow::EffectLevel);
    auto zoom = showOverlay(x, QRect(0, 0, 200, 200), OverlayWindow::ZoomLevel);
    auto indicator = showOverlay(x, QRect(0, 0, 200, 200), OverlayWindow::IndicatorLevel);
    // Expected order from bottom to top: zoom, effects, indicator, selector.
    const QList<Window> ours = {zoom->windowNumber(), effects->windowNumber(), indicator->windowNumber(),
                                selector->windowNumber()};
    // Keeps our windows and every viewable window, in stacking order, and drops unmapped children
    // of the root so they cannot break the comparison. Our four must then be the topmost four, in
    // exactly the listed order.
    auto inOrderOnTop = [&] {
        const QList<Window> s = x.stack();
        QList<Window> top;
        for (Window w : s)
            if (ours.contains(w) || mapped(x, w))
                top.append(w);
        return top.mid(top.size() - ours.size()) == ours;
    };
    ASSERT_TRUE(waitFor(inOrderOnTop)) << "ordered by level above everything";

    // Another program maps a window, then raises one it already had.
    const Window later = x.createWindow(QRect(50, 50, 300, 300), Qt::green);
    // XMapRaised puts the new window on top, so the overlays are back in place only if the
    // stacking manager restacks them after a map by another client.
    x.map(later);
    EXPECT_TRUE(waitFor(inOrderOnTop)) << "raised again after a later map";
    // A plain raise of an existing window is a second trigger, checked separately from the map.
    XRaiseWindow(x.display, later);
    XSync(x.display, False);
    EXPECT_TRUE(waitFor(inOrderOnTop)) << "raised again after another window was raised";

    // A level change reorders ours.
    zoom->setLevel(1500);
    // After setLevel(1500), the zoom overlay is expected to be the topmost child of the root.
    EXPECT_TRUE(waitFor([&] { return x.stack().last() == zoom->windowNumber(); }));
    x.destroy(later);
}

TEST(CompositorWatch, FollowsTheOwnerOfTheCompositingSelection)
{
    XClient x;
    auto &watch = CompositorWatch::instance();
    // By the EWMH convention, the owner of this selection for screen 0 is the running compositing
    // manager.
    const Atom selection = XInternAtom(x.display, "_NET_WM_CM_S0", False);
    const bool running = XGetSelectionOwner(x.display, selection) != None;
    // The watcher must already agree with the real server before the test changes anything.
    EXPECT_EQ(watch.active(), running);
    if (running)
        GTEST_SKIP() << "a compositing manager runs; its selection is not ours to take";

    // Become "a compositing manager" for a moment, then go away.
    auto overlay = showOverlay(x, QRect(0, 0, 200, 100));
    // A drawn region of 20×20 at (10, 10) in a 200×100 overlay, so the shaped and the unshaped
    // cases give different results.
    overlay->setDrawnRegion(QRegion(10, 10, 20, 20));
    // A 1×1 window with event mask 0 owns the selection. Destroying it later releases the
    // selection, the way a compositor that exits would.
    const Window owner = x.createWindow(QRect(0, 0, 1, 1), Qt::black, 0);
    XSetSelectionOwner(x.display, selection, owner, CurrentTime);
    XSync(x.display, False);
    EXPECT_TRUE(waitFor([&] { return watch.active(); }));
    // While a compositor is seen, the applied shape is the overlay's full rectangle.
    EXPECT_EQ(overlay->appliedShape(), QRegion(overlay->rect())) << "whole window with a compositor";

    x.destroy(owner);
    EXPECT_TRUE(waitFor([&] { return !watch.active(); }));
    // Without a compositor, the applied shape falls back to exactly the drawn region.
    EXPECT_EQ(overlay->appliedShape(), QRegion(10, 10, 20, 20)) << "drawn region without one";
}

namespace {

bool realCompositor(XClient &x)
{
    // The test's view of whether a real compositing manager owns the screen-0 selection,
    // independent of CompositorWatch and its override.
    return XGetSelectionOwner(x.display, XInternAtom(x.display, "_NET_WM_CM_S0", False)) != None;
}

// The bounding shape the server holds for the window (empty optional: the
// window is not shaped, all of it shows).
std::optional<QRegion> boundingShape(XClient &x, Window w)
{
    // Without the sync, the query could run before Qt's latest shape request reaches the server
    // and return a stale shape.
    syncQt();
    int bounding = 0, clip = 0, bx, by, cx, cy;
    unsigned int bw, bh, cw, ch;
    // bounding is non-zero only when a bounding shape has been set on the window. An unshaped
    // window gives nullopt rather than an empty region, since an empty region would mean nothing
    // shows.
    XShapeQueryExtents(x.display, w, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    if (!bounding)
        return std::nullopt;
    int count = 0, ordering = 0;
    XRectangle *rects = XShapeGetRectangles(x.display, w, ShapeBounding, &count, &ordering);
    QRegion region;
    for (int i = 0; i < count; ++i)
        region += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    if (rects)
        XFree(rects);
    return region;
}

// A full 1920×1080 blue window of another program, used as the background for pixel checks. The
// constructor waits until blue is read at (900, 700), so later reads never see what was on screen
// before it mapped. The destructor removes it.
struct Desktop {
    XClient &x;
    Window window;
    explicit Desktop(XClient &client)
        : x(client)
        , window(client.createWindow(QRect(0, 0, 1920, 1080), QColor(0, 0, 255)))
    {
        x.map(window);
        EXPECT_TRUE(waitFor([&] { return colourNear(x.pixel(900, 700), Qt::blue); }));
    }
    ~Desktop() { x.destroy(window); }
};

} // namespace

TEST(OverlayWindow, WithoutCompositorOnlyTheDrawnRegionShows)
{
    XClient x;
    auto &watch = CompositorWatch::instance();
    // Forces the no-compositor case, whatever runs on the display.
    watch.setOverrideForTesting(false);
    Desktop desktop(x);

    auto overlay = std::make_unique<OverlayWindow>();
    overlay->setGeometry(0, 0, 1920, 1080);
    overlay->setContentWidget(new Fill);
    overlay->setDrawnRegion(QRegion(100, 100, 40, 40));
    overlay->show();
    const Window id = overlay->windowNumber();
    ASSERT_TRUE(waitFor([&] { return mapped(x, id); }));
    // No event loop runs between setDrawnRegion and the check; boundingShape only syncs Qt's
    // connection. The shape must therefore be sent as part of the call itself.
    EXPECT_EQ(boundingShape(x, id), QRegion(100, 100, 40, 40));
    // Adding a second rectangle is expected to reshape to the union of both.
    overlay->setDrawnRegion(QRegion(100, 100, 40, 40) + QRegion(300, 50, 10, 10));
    EXPECT_EQ(boundingShape(x, id), QRegion(100, 100, 40, 40) + QRegion(300, 50, 10, 10));
    overlay->setDrawnRegion(QRegion(100, 100, 40, 40));

    // With a real compositor, the screen pixels would show its blending rather than the shape
    // alone. The overlay and the override are reset before skipping, because GTEST_SKIP returns
    // from the test.
    if (realCompositor(x)) {
        overlay.reset();
        watch.setOverrideForTesting(std::nullopt);
        GTEST_SKIP() << "the pixels need a display without a compositing manager (they are checked by "
                        "platform_x11_without_compositor)";
    }
    // Gives Qt time to paint the fill before the pixels are read.
    pump(150);
    // (900, 700) lies far outside the 40×40 square at (100, 100), while (120, 120) lies inside it.
    EXPECT_TRUE(colourNear(x.pixel(900, 700), Qt::blue)) << "far from the drawn region the desktop stays";
    EXPECT_FALSE(colourNear(x.pixel(120, 120), Qt::blue)) << "the drawn region shows";

    // The same window unshaped: the fault the shaping prevents.
    overlay->setDrawnRegion(QRegion(overlay->rect()));
    // The whole window as drawn region, plus a repaint, must turn the far pixel non-blue. This
    // proves the pixel reads can see the red spread over the desktop that shaping keeps away.
    overlay->update();
    EXPECT_TRUE(waitFor([&] { return !colourNear(x.pixel(900, 700), Qt::blue); }));

    overlay->setDrawnRegion(QRegion());
    // An empty drawn region must hide even the pixel that was inside the old square.
    EXPECT_TRUE(waitFor([&] { return colourNear(x.pixel(120, 120), Qt::blue); })) << "empty region: nothing shows";
    EXPECT_TRUE(colourNear(x.pixel(900, 700), Qt::blue));

    // The overlay is destroyed before the override is cleared, so the window is gone before the
    // watcher falls back to the real compositor state.
    overlay.reset();
    watch.setOverrideForTesting(std::nullopt);
}

TEST(OverlayWindow, WithCompositorTheWholeWindowShowsTranslucent)
{
    XClient x;
    auto &watch = CompositorWatch::instance();
    // Forces the compositor case, whatever runs on the display.
    watch.setOverrideForTesting(true);
    Desktop desktop(x);

    auto overlay = std::make_unique<OverlayWindow>();
    overlay->setGeometry(0, 0, 1920, 1080);
    overlay->setContentWidget(new Fill);
    overlay->setDrawnRegion(QRegion(100, 100, 40, 40));
    overlay->show();
    const Window id = overlay->windowNumber();
    ASSERT_TRUE(waitFor([&] { return mapped(x, id); }));
    // With a compositor, the whole translucent window shows, so no bounding shape is set at all.
    EXPECT_EQ(boundingShape(x, id), std::nullopt) << "not shaped";

    // Losing the compositor shapes the window at once.
    watch.setOverrideForTesting(false);
    // The shape is applied during the override change itself, with no event loop run in between.
    EXPECT_EQ(boundingShape(x, id), QRegion(100, 100, 40, 40));
    watch.setOverrideForTesting(true);
    // Turning the compositor back on removes the shape again.
    EXPECT_EQ(boundingShape(x, id), std::nullopt);

    // Blending can only be checked on screen when a real compositing manager draws it.
    if (realCompositor(x)) {
        // Half-transparent red over blue blends.
        EXPECT_TRUE(waitFor([&] { return colourNear(x.pixel(900, 700), QColor(128, 0, 127)); }))
            << qPrintable(x.pixel(900, 700).name());
    }
    overlay.reset();
    // The override is cleared after the overlay is gone, so later tests see the real compositor
    // state.
    watch.setOverrideForTesting(std::nullopt);
}
