/*
 * Gives tests their own Xlib connection, standing in for another program. XClient opens the
 * default display when constructed and closes it when destroyed, and it cannot be copied, so the
 * display is closed once. Nearly every helper syncs after its request, so the server has applied
 * it before the test checks anything. Input is injected with XTest, stacking is read with
 * XQueryTree, and colours are read back one pixel at a time from the root window.
 */
#pragma once

// A test's own X connection: it makes plain windows that belong to "another
// program", reads pixels and stacking order, and injects input with XTest.

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRect>
#include <QThread>

#include "Wait.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <functional>

namespace veltrim::test {

class XClient
{
public:
    // display stays nullptr when no server can be reached; tests check x.display before relying on
    // it.
    XClient() { display = XOpenDisplay(nullptr); }
    ~XClient()
    {
        if (display)
            XCloseDisplay(display);
    }
    XClient(const XClient &) = delete;
    XClient &operator=(const XClient &) = delete;

    Display *display = nullptr;
    Window root() const { return DefaultRootWindow(display); }

    // A plain window of "another program", filled with one colour.
    Window createWindow(const QRect &r, QColor fill, long eventMask = ButtonPressMask | ButtonReleaseMask)
    {
        // Packs the colour as 0xRRGGBB, the same layout pixel() decodes. For example, pure blue
        // gives 0x0000ff.
        const unsigned long pixel = (unsigned long)(fill.red() << 16 | fill.green() << 8 | fill.blue());
        Window w =
            XCreateSimpleWindow(display, root(), r.x(), r.y(), unsigned(r.width()), unsigned(r.height()), 0, 0, pixel);
        // By default, button presses and releases are selected, so waitForEvent can see clicks on
        // this window. Passing 0 selects nothing.
        XSelectInput(display, w, eventMask);
        XSync(display, False);
        return w;
    }
    void map(Window w)
    {
        // XMapRaised maps the window on top of its siblings, which is the case the stacking tests
        // need.
        XMapRaised(display, w);
        XSync(display, False);
    }
    void destroy(Window w)
    {
        XDestroyWindow(display, w);
        XSync(display, False);
    }

    // Children of the root, bottom to top.
    QList<Window> stack()
    {
        Window r = 0, p = 0, *children = nullptr;
        unsigned int n = 0;
        QList<Window> list;
        // XQueryTree lists the root's children from bottom to top. The array is copied into the
        // list and then freed.
        if (XQueryTree(display, root(), &r, &p, &children, &n)) {
            list = QList<Window>(children, children + n);
            XFree(children);
        }
        return list;
    }
    bool above(Window upper, Window lower)
    {
        const QList<Window> s = stack();
        // Both indices are -1 for a missing window, so the lower window must be present. An absent
        // upper window gives -1 and fails the comparison.
        return s.indexOf(upper) > s.indexOf(lower) && s.indexOf(lower) >= 0;
    }

    QColor pixel(int x, int y)
    {
        // Reads one pixel of the root window. A failed read returns an invalid QColor, which
        // colourNear then treats as black.
        XImage *image = XGetImage(display, root(), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return QColor();
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        // Takes red, green and blue from bits 16–23, 8–15 and 0–7.
        return QColor(int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff));
    }

    void warp(int x, int y)
    {
        // Moves the pointer to absolute root coordinates; the source window None puts no condition
        // on where it starts.
        XWarpPointer(display, None, root(), 0, 0, 0, 0, x, y);
        XSync(display, False);
    }
    void button(unsigned int b, bool press)
    {
        // A fake button press or release through XTest, delivered as if from real hardware at the
        // current time.
        XTestFakeButtonEvent(display, b, press ? True : False, CurrentTime);
        XSync(display, False);
    }
    void click(unsigned int b)
    {
        // A click is a press followed by a release, each synced on its own.
        button(b, true);
        button(b, false);
    }
    void moveBy(int dx, int dy, bool sync = true)
    {
        // sync can be turned off so that several relative moves are sent without a round trip
        // each.
        XTestFakeRelativeMotionEvent(display, dx, dy, CurrentTime);
        if (sync)
            XSync(display, False);
    }
    void key(KeySym sym, bool press)
    {
        // XTest takes a keycode, so the keysym is mapped through the server's current keyboard
        // mapping.
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), press ? True : False, CurrentTime);
        XSync(display, False);
    }

    // Waits for an event of the given type on the window.
    bool waitForEvent(Window w, int type, XEvent *out = nullptr, int timeoutMs = 2000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            XEvent e;
            // XCheckWindowEvent never blocks and pulls any event for this window. Events of other
            // types are discarded, so a later wait for them will not see them.
            while (XCheckWindowEvent(display, w, ~0L, &e)) {
                if (e.type == type) {
                    if (out)
                        *out = e;
                    return true;
                }
            }
            // Between polls the Qt event loop keeps running, so the program's windows keep
            // answering while the test waits.
            pump(5);
        }
        return false;
    }
};

} // namespace veltrim::test
