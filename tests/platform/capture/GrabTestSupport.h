#pragma once

// What the grabber tests share: an X client standing for another program
// (or for the program whose windows a capture leaves out), a red square
// pointer, and grabbing until a frame shows what is expected.

#include "platform/capture/CaptureConnection.h"
#include "platform/capture/FrameGrabber.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrender.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace veltrim::test {

class Client
{
public:
    Client()
        : dpy(XOpenDisplay(nullptr))
    {}
    ~Client()
    {
        if (!dpy)
            return; // no display: the test only starts its own
        for (::Window w : m_windows)
            XDestroyWindow(dpy, w);
        XCloseDisplay(dpy);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    Display *dpy;
    ::Window root() const { return DefaultRootWindow(dpy); }
    // The resource-id base of this client: its windows' "owner".
    quint32 clientId() const { return xcb_get_setup(XGetXCBConnection(dpy))->resource_id_base; }

    // An override-redirect window of one colour, mapped on top.
    ::Window window(QRect r, unsigned long rgb, ::Window parent = 0)
    {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = rgb;
        const ::Window w =
            XCreateWindow(dpy, parent ? parent : root(), r.x(), r.y(), unsigned(r.width()), unsigned(r.height()), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(dpy, w);
        XSync(dpy, False);
        m_windows.push_back(w);
        return w;
    }
    void fill(::Window w, QRect r, unsigned long rgb)
    {
        GC gc = XCreateGC(dpy, w, 0, nullptr);
        XSetForeground(dpy, gc, rgb);
        XFillRectangle(dpy, w, gc, r.x(), r.y(), unsigned(r.width()), unsigned(r.height()));
        XFreeGC(dpy, gc);
        XSync(dpy, False);
    }
    void resize(::Window w, QSize size)
    {
        XResizeWindow(dpy, w, unsigned(size.width()), unsigned(size.height()));
        XSync(dpy, False);
    }
    void raise(::Window w)
    {
        XRaiseWindow(dpy, w);
        XSync(dpy, False);
    }
    void unmap(::Window w)
    {
        XUnmapWindow(dpy, w);
        XSync(dpy, False);
    }
    void map(::Window w)
    {
        XMapRaised(dpy, w);
        XSync(dpy, False);
    }
    void destroy(::Window w)
    {
        XDestroyWindow(dpy, w);
        XSync(dpy, False);
        m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), w), m_windows.end());
    }
    void reparent(::Window w, ::Window parent)
    {
        XReparentWindow(dpy, w, parent, 0, 0);
        XMapWindow(dpy, w);
        XSync(dpy, False);
    }
    void setProperty(::Window w, const char *name)
    {
        const Atom atom = XInternAtom(dpy, name, False);
        const long data[2] = {0, 1};
        XChangeProperty(dpy, w, atom, atom, 32, PropModeReplace, reinterpret_cast<const unsigned char *>(data), 2);
        XSync(dpy, False);
    }
    // A 16 × 16 pointer of solid red with its hot spot in the middle, shown
    // wherever the pointer is over the root (and windows without their own).
    void useRedPointer()
    {
        const Pixmap pixmap = XCreatePixmap(dpy, root(), 16, 16, 32);
        XRenderPictureAttributes none{};
        const Picture picture =
            XRenderCreatePicture(dpy, pixmap, XRenderFindStandardFormat(dpy, PictStandardARGB32), 0, &none);
        const XRenderColor red{0xffff, 0, 0, 0xffff};
        XRenderFillRectangle(dpy, PictOpSrc, picture, &red, 0, 0, 16, 16);
        const Cursor cursor = XRenderCreateCursor(dpy, picture, 8, 8);
        XDefineCursor(dpy, root(), cursor);
        XRenderFreePicture(dpy, picture);
        XFreePixmap(dpy, pixmap);
        XSync(dpy, False);
    }
    void movePointer(QPoint to)
    {
        XTestFakeMotionEvent(dpy, -1, to.x(), to.y(), CurrentTime);
        XSync(dpy, False);
    }
    // The root's pixels in an area (XGetImage), as the grabber's frames are.
    QImage screen(QRect r)
    {
        XImage *x = XGetImage(dpy, root(), r.x(), r.y(), unsigned(r.width()), unsigned(r.height()), AllPlanes, ZPixmap);
        QImage out(r.size(), QImage::Format_RGB32);
        for (int y = 0; x && y < r.height(); ++y)
            for (int i = 0; i < r.width(); ++i)
                out.setPixel(i, y, QRgb(XGetPixel(x, i, y) | 0xff000000));
        if (x)
            XDestroyImage(x);
        return out;
    }

private:
    std::vector<::Window> m_windows;
};

inline unsigned long rgbAt(const QImage &image, int x, int y)
{
    return image.pixel(x, y) & 0xffffff;
}

// Grabs until `ready` accepts a frame (events of other clients and a
// compositing manager's repaints take a moment to arrive, seconds on a busy
// machine); answers the last grab. The timeout only bounds a failing test.
inline capture::FrameGrabber::Grab grabUntil(capture::CaptureConnection &connection, capture::FrameGrabber &grabber,
                                             const std::function<bool(const QImage &)> &ready, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    capture::FrameGrabber::Grab grab;
    for (;;) {
        XSync(connection.display(), False);
        grab = grabber.grab();
        if (grab.image && ready(*grab.image))
            return grab;
        if (clock.elapsed() > timeoutMs)
            return grab;
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
}

} // namespace veltrim::test
