#pragma once

// Desktops as X sessions set them, for tests that look at what shows where
// no window covers the screen: a colour of the root window alone (a bare
// .xinitrc's xsetroot -solid), or a wallpaper pixmap published as desktop
// setters (hsetroot, feh) publish it.

#include <QImage>
#include <QSize>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace veltrim::e2e {

// Copies `image` into a drawable of the screen's depth at its origin.
inline void putImage(Display *dpy, Drawable drawable, const QImage &image)
{
    QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    XImage x{};
    x.width = pixels.width();
    x.height = pixels.height();
    x.format = ZPixmap;
    x.data = reinterpret_cast<char *>(pixels.bits());
    x.byte_order = LSBFirst;
    x.bitmap_unit = 32;
    x.bitmap_bit_order = LSBFirst;
    x.bitmap_pad = 32;
    x.depth = 24;
    x.bytes_per_line = int(pixels.bytesPerLine());
    x.bits_per_pixel = 32;
    XInitImage(&x);
    GC gc = XCreateGC(dpy, drawable, 0, nullptr);
    XPutImage(dpy, drawable, gc, &x, 0, 0, 0, 0, unsigned(x.width), unsigned(x.height));
    XFreeGC(dpy, gc);
    XSync(dpy, False);
}

// The root window's own background colour, published nowhere.
inline void setDesktopColour(Display *dpy, unsigned long rgb)
{
    XSetWindowBackground(dpy, DefaultRootWindow(dpy), rgb);
    XClearWindow(dpy, DefaultRootWindow(dpy));
    XSync(dpy, False);
}

// A pixmap of `picture` as the root's background, published as
// _XROOTPMAP_ID. The pixmap lives as long as the connection.
inline void setWallpaper(Display *dpy, const QImage &picture)
{
    const ::Window root = DefaultRootWindow(dpy);
    Pixmap pixmap = XCreatePixmap(dpy, root, unsigned(picture.width()), unsigned(picture.height()),
                                  unsigned(DefaultDepth(dpy, DefaultScreen(dpy))));
    putImage(dpy, pixmap, picture);
    XSetWindowBackgroundPixmap(dpy, root, pixmap);
    XClearWindow(dpy, root);
    const Atom atom = XInternAtom(dpy, "_XROOTPMAP_ID", False);
    XChangeProperty(dpy, root, atom, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&pixmap), 1);
    XSync(dpy, False);
}

// A wallpaper in which every 40-pixel cell has a colour of its own, so that
// a picture shifted by any number of cells shows.
inline QImage cellWallpaper(QSize size)
{
    QImage picture(size, QImage::Format_RGB888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb((x / 40 * 37) & 0xff, (y / 40 * 53) & 0xff, 0x80));
    return picture;
}

} // namespace veltrim::e2e
