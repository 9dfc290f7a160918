/*
 * Keeps one SceneCompositor per window id, rebuilt when the window's geometry changes, and turns
 * its composed picture into a small image. grab() composes the window's scene, scales it with
 * XRender into a temporary pixmap at the fitted size, reads that back with XGetImage and frees
 * what it made on the server. keepOnly() drops the entries, and with them the scenes, of windows
 * no longer listed.
 */
#include "platform/capture/WindowThumbnails.h"

#include "platform/capture/CaptureConnection.h"
#include "platform/capture/SceneCompositor.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

#include <algorithm>
#include <cmath>

namespace veltrim::capture {

WindowThumbnails::WindowThumbnails(CaptureConnection &connection)
    : m_connection(connection)
{}

WindowThumbnails::~WindowThumbnails() = default;

void WindowThumbnails::keepOnly(const QSet<quint32> &windows)
{
    // Erases with the iterator that erase() returns, so an entry's scene is destroyed as soon as
    // its window leaves the set.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (windows.contains(it.key()))
            ++it;
        else
            it = m_entries.erase(it);
    }
}

std::optional<QImage> WindowThumbnails::grab(quint32 window, const QRect &geometry, QSize box)
{
    if (geometry.isEmpty() || box.isEmpty())
        return std::nullopt;
    // operator[] inserts an empty pointer for a new window, which the check below fills; a
    // geometry change replaces the whole entry, so a moved window gets a fresh scene over its new
    // area.
    std::shared_ptr<Entry> &entry = m_entries[window];
    if (!entry || entry->geometry != geometry) {
        entry = std::make_shared<Entry>();
        entry->geometry = geometry;
        entry->scene = std::make_unique<SceneCompositor>(
            m_connection, CaptureScene{geometry, CaptureScene::Rule::OnlyWindows, {window}});
    }
    SceneCompositor &scene = *entry->scene;
    if (!scene.isValid())
        return std::nullopt;
    scene.compose();
    if (scene.composedWindows().isEmpty())
        return std::nullopt; // not mapped (or gone): nothing of it to show

    Display *display = m_connection.display();
    // The largest scale that fits both sides of the box, never above 1 so a small window is not
    // enlarged; a 1920x1080 window in a 240x150 box gives min(0.125, 0.139, 1) = 0.125, a 240x135
    // picture.
    const double scale =
        std::min({double(box.width()) / geometry.width(), double(box.height()) / geometry.height(), 1.0});
    // Rounded and kept at least 1 pixel, so a very thin window still gives a valid pixmap size.
    const int width = std::max(1, int(std::lround(geometry.width() * scale)));
    const int height = std::max(1, int(std::lround(geometry.height() * scale)));

    // The pixmap takes the root's depth and the picture the root visual's format, so the read-back
    // pixels are in the root's layout.
    XWindowAttributes rootAttributes;
    XGetWindowAttributes(display, m_connection.root(), &rootAttributes);
    const Pixmap pixmap =
        XCreatePixmap(display, m_connection.root(), unsigned(width), unsigned(height), unsigned(rootAttributes.depth));
    XRenderPictureAttributes attributes{};
    const Picture target =
        XRenderCreatePicture(display, pixmap, XRenderFindVisualFormat(display, rootAttributes.visual), 0, &attributes);

    // Scaled on the server: the source picture maps target pixels back to
    // scene pixels by 1 / scale.
    const Picture source = Picture(scene.picture());
    // An XRender transform maps target coordinates to source coordinates, hence 1 / scale: with
    // scale 0.125, target pixel (10, 5) samples scene pixel (80, 40).
    XTransform shrink{
        {{XDoubleToFixed(1 / scale), 0, 0}, {0, XDoubleToFixed(1 / scale), 0}, {0, 0, XDoubleToFixed(1)}}};
    XRenderSetPictureTransform(display, source, &shrink);
    XRenderSetPictureFilter(display, source, FilterBilinear, nullptr, 0);
    XRenderComposite(display, PictOpSrc, source, None, target, 0, 0, 0, 0, 0, 0, unsigned(width), unsigned(height));
    // The transform and filter stay set on the scene's picture, which the entry keeps for later
    // grabs, so they are put back to identity and nearest here.
    XTransform identity{{{XDoubleToFixed(1), 0, 0}, {0, XDoubleToFixed(1), 0}, {0, 0, XDoubleToFixed(1)}}};
    XRenderSetPictureTransform(display, source, &identity);
    XRenderSetPictureFilter(display, source, FilterNearest, nullptr, 0);

    std::optional<QImage> picture;
    // Only a 32-bit-per-pixel image is taken; copy() detaches the QImage from the XImage's buffer,
    // which XDestroyImage frees just after.
    if (XImage *image = XGetImage(display, pixmap, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap)) {
        if (image->bits_per_pixel == 32)
            picture = QImage(reinterpret_cast<const uchar *>(image->data), width, height, image->bytes_per_line,
                             QImage::Format_RGB32)
                          .copy();
        XDestroyImage(image);
    }
    // The pixmap and target picture live for this call only; XFlush sends the frees without
    // waiting for a reply.
    XRenderFreePicture(display, target);
    XFreePixmap(display, pixmap);
    XFlush(display);
    return picture;
}

} // namespace veltrim::capture
