/*
 * Supplies the backdrop a scene draws under its windows, picking one of three sources each time
 * load() runs: without a compositing manager, an off-screen redirected window whose ParentRelative
 * background the server paints; with one, the published wallpaper pixmap, or else a solid colour
 * sampled off the screen. A connection listener reruns load() and reports whenever the compositor
 * selection or a wallpaper property changes. Two single-shot timers sample the fill again a second
 * after windows settle and repaint the background window at most once a second. draw() composites
 * whichever source load() last chose.
 */
#include "platform/capture/DesktopPicture.h"

#include "platform/capture/CaptureConnection.h"
#include "platform/capture/CaptureLog.h"

#include <QRegion>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>

#include <algorithm>
#include <cmath>

namespace veltrim::capture {

// The root region minus each grown opaque window is split into the part inside `preferred` and the
// rest, and the centres of their rectangles are taken largest first until `count` points are held.
// Example: root 1920x1080, one opaque window (0,0,1920,1000), margin 40: only the strip y
// 1040..1079 is free, and its centre (959,1059) is the single point.
QList<QPoint> desktopSamplePoints(const QRect &root, const QList<QRect> &opaqueWindows, const QRect &preferred,
                                  int margin, int count)
{
    QRegion free(root);
    for (const QRect &window : opaqueWindows)
        free -= window.adjusted(-margin, -margin, margin, margin);
    // The retry passes margin 0, so it cannot recurse again.
    if (free.isEmpty() && margin > 0)
        return desktopSamplePoints(root, opaqueWindows, preferred, 0, count);
    const auto largestFirst = [](const QRegion &region) {
        QList<QRect> rects(region.begin(), region.end());
        std::stable_sort(rects.begin(), rects.end(), [](const QRect &a, const QRect &b) {
            // Areas are multiplied in 64 bits so that large rectangles cannot overflow int; the
            // stable sort keeps the region's order among equal areas.
            return qint64(a.width()) * a.height() > qint64(b.width()) * b.height();
        });
        return rects;
    };
    QList<QPoint> points;
    const QRegion inside = free & preferred;
    // Points inside `preferred` come before all others, and the count caps both parts together.
    for (const QRegion &part : {inside, free - inside})
        for (const QRect &r : largestFirst(part))
            if (points.size() < count)
                points << r.center();
    return points;
}

void scaleSource(Display *dpy, unsigned long picture, const QSize &areaSize, const QSize &pictureSize)
{
    // A null picture or equal sizes leaves the picture's transform and filter as they were.
    if (!picture || areaSize == pictureSize)
        return;
    // The transform maps a picture pixel to the area pixel it shows.
    const double ix = double(areaSize.width()) / pictureSize.width();
    const double iy = double(areaSize.height()) / pictureSize.height();
    // Example: an area 1920 wide in a picture 960 wide gives ix = 2, so picture pixel x samples
    // area pixel 2x; the bilinear filter blends the neighbours.
    XTransform transform{{{XDoubleToFixed(ix), 0, 0}, {0, XDoubleToFixed(iy), 0}, {0, 0, XDoubleToFixed(1.0)}}};
    XRenderSetPictureTransform(dpy, picture, &transform);
    XRenderSetPictureFilter(dpy, picture, FilterBilinear, nullptr, 0);
}

namespace {

// The Render format of the screen's default visual, used for the background window's pixmap.
XRenderPictFormat *rootFormat(Display *dpy, int screen)
{
    return XRenderFindVisualFormat(dpy, DefaultVisual(dpy, screen));
}

} // namespace

DesktopPicture::DesktopPicture(CaptureConnection &connection, const QRect &area, const QSize &pictureSize,
                               Covers covers, std::function<void()> changed)
    : m_connection(connection)
    , m_area(area)
    , m_size(pictureSize)
    , m_covers(std::move(covers))
    , m_changed(std::move(changed))
{
    Display *dpy = m_connection.display();
    // A compositing manager owns the selection named _NET_WM_CM_S followed by the screen number,
    // e.g. _NET_WM_CM_S0 on screen 0.
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(m_connection.screen());
    m_compositorAtom = XInternAtom(dpy, selection.constData(), False);
    m_wallpaperAtoms[0] = XInternAtom(dpy, "_XROOTPMAP_ID", False);
    m_wallpaperAtoms[1] = XInternAtom(dpy, "_XSETROOT_ID", False);
    // A compositing manager that comes or goes changes who paints the
    // desktop; the root's properties (the scene selects their changes) tell
    // of a new wallpaper.
    if (m_connection.hasXFixes())
        XFixesSelectSelectionInput(dpy, m_connection.root(), m_compositorAtom,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    // The listener captures this; the destructor removes it before any member it touches goes
    // away.
    m_listener = m_connection.addListener([this](XEvent &event) { handleEvent(event); });
    m_reread.setSingleShot(true);
    m_reread.setInterval(1000);
    QObject::connect(&m_reread, &QTimer::timeout, [this] { rereadFill(); });
    // The repaint timer gets its interval at each start, from the time left of the second.
    m_repaint.setSingleShot(true);
    QObject::connect(&m_repaint, &QTimer::timeout, [this] { repaintBackground(); });
}

DesktopPicture::~DesktopPicture()
{
    m_connection.removeListener(m_listener);
    // Only a wallpaper picture is freed here: in rootBackground m_picture belongs to the window,
    // which dropBackgroundWindow frees, and a fill has none.
    if (m_source == Source::wallpaper)
        XRenderFreePicture(m_connection.display(), m_picture);
    dropBackgroundWindow();
}

void DesktopPicture::load()
{
    Display *dpy = m_connection.display();
    // The previous wallpaper picture is freed first, so repeated loads never leak one.
    if (m_source == Source::wallpaper) {
        XRenderFreePicture(dpy, m_picture);
        m_picture = 0;
    }
    // Any owner of the selection counts as a compositing manager.
    m_compositing = XGetSelectionOwner(dpy, m_compositorAtom) != None;
    if (!m_compositing) {
        // Without a compositing manager the sampled colour is forgotten; should one appear later,
        // the fill is read afresh.
        m_fill.reset();
        makeBackgroundWindow();
        m_source = Source::rootBackground;
        return;
    }
    // Dropping first frees the window's picture, still held in m_picture, before loadWallpaper
    // overwrites that handle.
    dropBackgroundWindow();
    if (loadWallpaper()) {
        m_source = Source::wallpaper;
        return;
    }
    m_source = Source::fill;
    m_fill = readFill();
    // The compositing manager may not have painted all of it yet.
    m_reread.start();
}

void DesktopPicture::makeBackgroundWindow()
{
    Display *dpy = m_connection.display();
    // The painted clock restarts with every take of the background, which is what rootPainted()
    // measures its second from.
    m_painted.start();
    if (m_window) {
        // The root's background may have changed: painted anew.
        XClearWindow(dpy, m_window);
        m_paintedRow = topRow();
        return;
    }
    XWindowAttributes root;
    if (!XGetWindowAttributes(dpy, m_connection.root(), &root))
        return;
    // Off the screen to the left, by a whole number of root widths, so that
    // the root's background pixmap, tiled from the root's origin, lines up.
    const int x = m_area.x() - 2 * root.width >= -32768 ? m_area.x() - 2 * root.width : m_area.x() - root.width;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = ParentRelative;
    m_window =
        XCreateWindow(dpy, m_connection.root(), x, m_area.y(), unsigned(m_area.width()), unsigned(m_area.height()), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
    XStoreName(dpy, m_window, "Veltrim Desktop");
    // Redirected, the server paints it into a pixmap of its own: off the
    // screen, nothing of it shows.
    XCompositeRedirectWindow(dpy, m_window, CompositeRedirectAutomatic);
    // Lowered and mapped so the server paints its background.
    XLowerWindow(dpy, m_window);
    XMapWindow(dpy, m_window);
    // Named only after mapping: Composite names a pixmap only for a viewable window.
    m_pixmap = XCompositeNameWindowPixmap(dpy, m_window);
    XRenderPictureAttributes none{};
    m_picture = XRenderCreatePicture(dpy, m_pixmap, rootFormat(dpy, m_connection.screen()), 0, &none);
    scaleSource(dpy, m_picture, m_area.size(), m_size);
    // This row is the reference repaintBackground compares later rows with.
    m_paintedRow = topRow();
}

void DesktopPicture::dropBackgroundWindow()
{
    // Without a window there is nothing to free; the handles are zeroed so later loads and the
    // destructor see none.
    if (!m_window)
        return;
    Display *dpy = m_connection.display();
    XRenderFreePicture(dpy, m_picture);
    XFreePixmap(dpy, m_pixmap);
    XDestroyWindow(dpy, m_window);
    m_picture = 0;
    m_pixmap = 0;
    m_window = 0;
}

bool DesktopPicture::loadWallpaper()
{
    Display *dpy = m_connection.display();
    XWindowAttributes root;
    if (!XGetWindowAttributes(dpy, m_connection.root(), &root))
        return false;
    // _XROOTPMAP_ID is tried before _XSETROOT_ID; the first that names a usable pixmap wins.
    for (const unsigned long atom : m_wallpaperAtoms) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        Pixmap pixmap = None;
        // Only a single 32-bit item of type PIXMAP is accepted; Xlib returns format-32 data as
        // longs, hence the unsigned long read.
        if (XGetWindowProperty(dpy, m_connection.root(), atom, 0, 1, False, XA_PIXMAP, &type, &format, &count, &after,
                               &data) == Success &&
            data && type == XA_PIXMAP && format == 32 && count == 1)
            pixmap = Pixmap(*reinterpret_cast<unsigned long *>(data));
        if (data)
            XFree(data);
        // A pixmap that is gone, or of another depth than the screen's (a
        // place holder), is no wallpaper.
        ::Window rootReturn;
        int x, y;
        unsigned int width, height, border, depth = 0;
        // XGetGeometry fails on a pixmap that no longer exists, and a depth other than the root's
        // is skipped too.
        if (!pixmap || !XGetGeometry(dpy, pixmap, &rootReturn, &x, &y, &width, &height, &border, &depth) ||
            int(depth) != root.depth)
            continue;
        XRenderPictureAttributes repeat{};
        repeat.repeat = RepeatNormal;
        // RepeatNormal tiles the pixmap, so an area beyond its size shows it repeated from the
        // root's origin.
        m_picture = XRenderCreatePicture(dpy, pixmap, XRenderFindVisualFormat(dpy, root.visual), CPRepeat, &repeat);
        scaleSource(dpy, m_picture, m_area.size(), m_size);
        return true;
    }
    // Neither property qualified: load() falls back to the fill.
    return false;
}

std::optional<unsigned long> DesktopPicture::readFill() const
{
    Display *dpy = m_connection.display();
    XWindowAttributes root;
    if (!XGetWindowAttributes(dpy, m_connection.root(), &root))
        return std::nullopt;
    // The covers are asked for once, so every sample point is judged against the same windows.
    const std::vector<Cover> covers = m_covers();
    QList<QRect> opaque;
    for (const Cover &cover : covers)
        if (!cover.alpha)
            opaque << cover.geometry;
    const auto readPixel = [dpy](Drawable drawable, QPoint at) -> std::optional<unsigned long> {
        XImage *image = XGetImage(dpy, drawable, at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return std::nullopt;
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return pixel;
    };
    // A shadow a compositing manager draws stays within this of its window.
    constexpr int shadowMargin = 40;
    // At most four points are tried, those inside the area first, each 40 pixels clear of every
    // opaque window when the screen allows it.
    for (const QPoint point :
         desktopSamplePoints(QRect(0, 0, root.width, root.height), opaque, m_area, shadowMargin, 4)) {
        // See-through windows there (the program's panels) must have nothing
        // drawn at that point.
        bool clear = true;
        for (const Cover &cover : covers) {
            if (!cover.alpha || !cover.geometry.contains(point))
                continue;
            const Pixmap pixmap = XCompositeNameWindowPixmap(dpy, cover.window);
            const std::optional<unsigned long> pixel = readPixel(pixmap, point - cover.geometry.topLeft());
            XFreePixmap(dpy, pixmap);
            // A pixel that cannot be read counts as drawn; one is clear only when its bits above
            // the low 24 are all zero.
            clear = pixel && (*pixel >> 24) == 0;
            if (!clear)
                break;
        }
        if (!clear)
            continue;
        // The first clear point's root pixel is the fill, masked to 0xRRGGBB, the form draw()
        // splits into channels; no qualifying point leaves no colour.
        if (const std::optional<unsigned long> pixel = readPixel(m_connection.root(), point))
            return *pixel & 0xffffff;
    }
    return std::nullopt;
}

void DesktopPicture::rereadFill()
{
    // Outside fill mode, a pending timeout does nothing.
    if (m_source != Source::fill)
        return;
    const std::optional<unsigned long> fill = readFill();
    m_connection.drainLater();
    // A failed read keeps the colour seen before, and an unchanged colour reports nothing.
    if (fill && fill != m_fill) {
        qCDebug(lcCapture, "the compositing manager fills the desktop with #%06lx", *fill);
        m_fill = fill;
        report();
    }
}

void DesktopPicture::windowsChanged()
{
    if (m_source != Source::fill)
        return;
    // While no colour has been seen it is read at once; the timer restarts on every change, so a
    // burst of changes is read again one second after the last.
    if (!m_fill)
        rereadFill();
    m_reread.start();
}

void DesktopPicture::rootPainted()
{
    // A pending repaint absorbs further damage.
    if (m_source != Source::rootBackground || m_repaint.isActive())
        return;
    // Example: taken 300 ms ago, the repaint comes in 700 ms; taken two seconds ago, at once.
    m_repaint.start(int(std::max<qint64>(0, 1000 - m_painted.elapsed())));
}

QImage DesktopPicture::topRow() const
{
    // Only row 0 of the background pixmap is read, across the area's width; a failed read gives a
    // null image.
    XImage *image = XGetImage(m_connection.display(), m_pixmap, 0, 0, unsigned(m_area.width()), 1, AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage row(m_area.width(), 1, QImage::Format_RGB32);
    for (int x = 0; x < m_area.width(); ++x)
        row.setPixel(x, 0, QRgb(XGetPixel(image, x, 0) | 0xff000000));
    XDestroyImage(image);
    return row;
}

// Clearing the window makes the server paint it again with the root's current background.
void DesktopPicture::repaintBackground()
{
    if (m_source != Source::rootBackground || !m_window)
        return;
    m_painted.start();
    XClearWindow(m_connection.display(), m_window);
    // Painted where it shows, the desktop is most often what it was (a
    // window moved away): only a new one is a change.
    QImage row = topRow();
    m_connection.drainLater();
    if (row == m_paintedRow)
        return;
    m_paintedRow = std::move(row);
    report();
}

void DesktopPicture::handleEvent(XEvent &event)
{
    const bool wallpaper = event.type == PropertyNotify && event.xproperty.window == m_connection.root() &&
                           (event.xproperty.atom == m_wallpaperAtoms[0] || event.xproperty.atom == m_wallpaperAtoms[1]);
    // XFixes events are numbered from the extension's event base, so the type is checked against
    // that offset.
    const bool compositor = m_connection.hasXFixes() &&
                            event.type == m_connection.xfixesEventBase() + XFixesSelectionNotify &&
                            reinterpret_cast<XFixesSelectionNotifyEvent &>(event).selection == m_compositorAtom;
    if (!wallpaper && !compositor)
        return;
    // Any such notice reloads everything and reports, even when the outcome is the same source as
    // before.
    load();
    m_connection.drainLater();
    report();
}

void DesktopPicture::report()
{
    // Without a callback, changes are followed but told to nobody.
    if (m_changed)
        m_changed();
}

void DesktopPicture::draw(unsigned long destination) const
{
    Display *dpy = m_connection.display();
    const unsigned w = unsigned(m_size.width()), h = unsigned(m_size.height());
    switch (m_source) {
    case Source::rootBackground:
        // Without a picture (the root's attributes could not be read) the root background falls
        // through to the fill colour, which is black there.
        if (m_picture) {
            XRenderComposite(dpy, PictOpSrc, m_picture, None, destination, 0, 0, 0, 0, 0, 0, w, h);
            return;
        }
        break;
    case Source::wallpaper: {
        // Tiled from the root's origin; a scaled source is sampled at
        // (offset + i) / s, so the offset is the area's origin scaled.
        const double sx = double(m_size.width()) / m_area.width(), sy = double(m_size.height()) / m_area.height();
        // Example: area x 1920 in a half-size picture gives sx = 0.5 and source x 960; the
        // transform's factor 2 then samples root x (960 + i) · 2 = 1920 + 2i.
        XRenderComposite(dpy, PictOpSrc, m_picture, None, destination, int(std::lround(m_area.x() * sx)),
                         int(std::lround(m_area.y() * sy)), 0, 0, 0, 0, w, h);
        return;
    }
    case Source::fill:
    case Source::none:
        break;
    }
    // Each 8-bit channel is widened to 16 bits by multiplying by 0x101, so 0xff gives 0xffff and
    // 0x80 gives 0x8080; alpha is fully opaque.
    const unsigned long rgb = m_fill.value_or(0);
    const XRenderColor colour{quint16(((rgb >> 16) & 0xff) * 0x101), quint16(((rgb >> 8) & 0xff) * 0x101),
                              quint16((rgb & 0xff) * 0x101), 0xffff};
    XRenderFillRectangle(dpy, PictOpSrc, destination, &colour, 0, 0, w, h);
}

} // namespace veltrim::capture
