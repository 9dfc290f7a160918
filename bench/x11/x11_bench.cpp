// Figures of the X11 layer on the current display (run it under
// scripts/with-x.sh). Exits with 77 when there is no X display.
#include "platform/x11/CompositorWatch.h"
#include "platform/x11/GlobalMouseMonitor.h"
#include "platform/x11/OverlayWindow.h"
#include "platform/x11/StackingManager.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace veltrim;

namespace {

using Clock = std::chrono::steady_clock;

// Converts a steady-clock duration to milliseconds as a double, keeping the fraction, so
// sub-millisecond deliveries still show in the three-decimal figures.
double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char *what, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // Picks the value at index floor(q × n), clamped to the last element, so it needs at least one
    // value; with 200 samples the median is element 100 and p95 is element 190.
    const auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
    std::printf("%-44s n=%4zu  median %.3f ms  p95 %.3f ms  max %.3f ms\n", what, v.size(), at(0.5), at(0.95),
                v.back());
}

// Pumps Qt events until the predicate holds or the timeout passes; with a predicate that is always
// false it becomes a timed wait that keeps events flowing.
bool spinUntil(const std::function<bool()> &done, int timeoutMs = 2000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("no X display");
        return 77;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Display *x = XOpenDisplay(nullptr);
    if (!x)
        return 77;
    const Window root = DefaultRootWindow(x);

    GlobalMouseMonitor monitor;
    int delivered = 0;
    Clock::time_point deliveredAt;
    QObject::connect(&monitor, &GlobalMouseMonitor::mouseEvent, [&](const MouseEvent &) {
        deliveredAt = Clock::now();
        ++delivered;
    });
    if (const Result<void> installed = monitor.install(); !installed) {
        std::printf("mouse monitor: %s\n", qPrintable(installed.error().message));
        return 1;
    }
    // The pointer starts from a fixed spot, and the short wait lets the events this causes arrive
    // before any counting starts.
    XWarpPointer(x, None, root, 0, 0, 0, 0, 500, 500);
    XSync(x, False);
    spinUntil([] { return false; }, 100);

    // Press and release: X server to delivery.
    std::vector<double> presses, drags;
    // Each round sends a press and then a release, and waits for each to be delivered, so no two
    // fake events overlap; only the press latency is recorded.
    for (int i = 0; i < 200; ++i) {
        for (bool down : {true, false}) {
            const int before = delivered;
            const auto sent = Clock::now();
            XTestFakeButtonEvent(x, 1, down, CurrentTime);
            XFlush(x);
            // No delivery within the 2 s default ends the run with exit code 1.
            if (!spinUntil([&] { return delivered > before; }))
                return 1;
            if (down)
                presses.push_back(ms(deliveredAt - sent));
            else
                break;
        }
    }
    // Drags: one relative move while the button is held.
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XFlush(x);
    // The wait keeps the held press's own delivery from being counted as the first drag's.
    spinUntil([&] { return false; }, 50);
    for (int i = 0; i < 200; ++i) {
        const int before = delivered;
        const auto sent = Clock::now();
        // Moves 3 px left or right in turn and 1 px down, so the pointer zigzags and drifts 200 px
        // down over the loop.
        XTestFakeRelativeMotionEvent(x, (i % 2) ? 3 : -3, 1, CurrentTime);
        XFlush(x);
        if (!spinUntil([&] { return delivered > before; }))
            return 1;
        drags.push_back(ms(deliveredAt - sent));
    }
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XFlush(x);
    spinUntil([] { return false; }, 50);
    report("press: X server -> monitor delivery", presses);
    report("drag: X server -> monitor delivery", drags);

    // Restack after another program maps a window over the overlay.
    OverlayWindow overlay;
    overlay.setGeometry(0, 0, 400, 300);
    overlay.show();
    spinUntil([] { return false; }, 200);
    std::vector<double> restacks;
    for (int i = 0; i < 50; ++i) {
        // The 200×200 window at (10,10) overlaps the 400×300 overlay. The sync before the count is
        // read keeps the window's creation out of the timed part.
        Window w = XCreateSimpleWindow(x, root, 10, 10, 200, 200, 0, 0, 0x00ff00);
        XSync(x, False);
        const int before = StackingManager::instance().restackCount();
        const auto sent = Clock::now();
        XMapRaised(x, w);
        XFlush(x);
        // The time runs until the stacking manager's restack count rises.
        if (!spinUntil([&] { return StackingManager::instance().restackCount() > before; }))
            return 1;
        restacks.push_back(ms(Clock::now() - sent));
        XDestroyWindow(x, w);
        XSync(x, False);
        spinUntil([] { return false; }, 40); // past the minimum gap between restacks
    }
    report("restack sent after a foreign map", restacks);

    // Shaping to a drawn region of 60 rectangles (a long trail).
    std::printf("compositing manager running: %s\n", CompositorWatch::instance().active() ? "yes" : "no");
    // The compositor watch is forced to report no compositor, matching the label printed below.
    CompositorWatch::instance().setOverrideForTesting(false);
    std::vector<double> shapes;
    for (int i = 0; i < 300; ++i) {
        QRegion region;
        for (int k = 0; k < 60; ++k)
            region += QRect(k * 6 + (i % 5), k * 4, 12, 12);
        const auto start = Clock::now();
        overlay.setDrawnRegion(region);
        shapes.push_back(ms(Clock::now() - start));
    }
    report("setDrawnRegion, 60 rectangles, no compositor", shapes);
    XCloseDisplay(x);
    return 0;
}
