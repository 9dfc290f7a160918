#include "platform/capture/FrameGrabber.h"

#include "platform/capture/CaptureConnection.h"
#include "platform/capture/PointerTracker.h"
#include "platform/capture/ShmFrameReader.h"
#include "platform/capture/ShmImagePool.h"
#include "platform/x11/EventConnection.h"
#include "platform/x11/X11.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace veltrim::capture {

namespace {

quint32 clientBase(xcb_connection_t *connection)
{
    return connection ? xcb_get_setup(connection)->resource_id_base : 0;
}

XFixed fixed(double value)
{
    return XDoubleToFixed(value);
}

// Sources are sampled with their edge pixels repeated outwards: a bilinear
// sample half a pixel beyond the edge must not blend in black.
Picture sourcePicture(Display *dpy, Drawable drawable, XRenderPictFormat *format, bool window)
{
    XRenderPictureAttributes attributes{};
    attributes.repeat = RepeatPad;
    unsigned long mask = CPRepeat;
    if (window) {
        attributes.subwindow_mode = IncludeInferiors;
        mask |= CPSubwindowMode;
    }
    return XRenderCreatePicture(dpy, drawable, format, mask, &attributes);
}

QVector<XRectangle> rectangles(const QRegion &region)
{
    QVector<XRectangle> out;
    out.reserve(region.rectCount());
    for (const QRect &r : region)
        out.push_back(XRectangle{short(r.x()), short(r.y()), (unsigned short)r.width(), (unsigned short)r.height()});
    return out;
}

} // namespace

QSet<quint32> programClients()
{
    QSet<quint32> clients;
    if (xcb_connection_t *qt = x11::qtConnection())
        clients.insert(clientBase(qt));
    if (CaptureConnection *c = CaptureConnection::shared())
        clients.insert(clientBase(XGetXCBConnection(c->display())));
    if (x11::EventConnection *c = x11::EventConnection::shared())
        clients.insert(clientBase(XGetXCBConnection(c->display())));
    clients.remove(0);
    return clients;
}

// ---------------------------------------------------------------------------

FrameGrabber::FrameGrabber(CaptureConnection &connection, QSize output, int buffers)
    : m_connection(connection)
    , m_output(output)
    , m_pool(std::make_unique<ShmImagePool>(connection, output, buffers))
    , m_pointer(std::make_unique<PointerTracker>(connection))
{}

FrameGrabber::~FrameGrabber()
{
    Display *dpy = m_connection.display();
    if (m_canvasPicture)
        XRenderFreePicture(dpy, m_canvasPicture);
    if (m_canvas)
        XFreePixmap(dpy, m_canvas);
}

FrameGrabber::Grab FrameGrabber::share(QImage &&image)
{
    m_last = std::make_shared<const QImage>(std::move(image));
    return Grab{Outcome::frame, m_last};
}

unsigned long FrameGrabber::canvas()
{
    if (!m_canvas) {
        Display *dpy = m_connection.display();
        const int screen = m_connection.screen();
        m_canvas = XCreatePixmap(dpy, m_connection.root(), unsigned(m_output.width()), unsigned(m_output.height()),
                                 unsigned(DefaultDepth(dpy, screen)));
        XRenderPictureAttributes none{};
        m_canvasPicture =
            XRenderCreatePicture(dpy, m_canvas, XRenderFindVisualFormat(dpy, DefaultVisual(dpy, screen)), 0, &none);
    }
    return m_canvas;
}

unsigned long FrameGrabber::canvasPicture()
{
    canvas();
    return m_canvasPicture;
}

void FrameGrabber::drawScaled(unsigned long source, const QRectF &from, const QRect &target, bool blend,
                              const QRegion &clip)
{
    if (target.isEmpty() || from.isEmpty())
        return;
    Display *dpy = m_connection.display();
    const Picture destination = canvasPicture();
    // Canvas pixel (target.x + i, target.y + j) samples the source at
    // from.topLeft + (i + ½, j + ½) · k, k the source pixels per canvas pixel.
    const double kx = from.width() / target.width(), ky = from.height() / target.height();
    XTransform transform{{{fixed(kx), 0, fixed(from.x())}, {0, fixed(ky), fixed(from.y())}, {0, 0, fixed(1)}}};
    XRenderSetPictureTransform(dpy, source, &transform);
    const bool exact = kx == 1.0 && ky == 1.0 && from.x() == std::floor(from.x()) && from.y() == std::floor(from.y());
    XRenderSetPictureFilter(dpy, source, exact ? FilterNearest : FilterBilinear, nullptr, 0);
    XserverRegion region = None;
    if (!clip.isEmpty()) {
        QVector<XRectangle> rects = rectangles(clip);
        region = XFixesCreateRegion(dpy, rects.data(), int(rects.size()));
        XFixesSetPictureClipRegion(dpy, destination, 0, 0, region);
    }
    XRenderComposite(dpy, blend ? PictOpOver : PictOpSrc, source, None, destination, 0, 0, 0, 0, target.x(), target.y(),
                     unsigned(target.width()), unsigned(target.height()));
    if (region) {
        XFixesSetPictureClipRegion(dpy, destination, 0, 0, None);
        XFixesDestroyRegion(dpy, region);
    }
}

// ---------------------------------------------------------------------------

AreaGrabber::AreaGrabber(CaptureConnection &connection, const CaptureScene &scene, QSize output, Method method,
                         int buffers)
    : FrameGrabber(connection, output, buffers)
    , m_method(method)
    , m_area(scene.area)
{
    if (output.isEmpty() || !connection.hasShm())
        return;
    CaptureScene sources = scene;
    // The root's own picture holds everything but where left-out windows
    // lie: only the windows there are needed as pixmaps.
    if (m_method == Method::patchRootGrab)
        sources.sources = CaptureScene::Sources::nearLeftOut;
    m_scene = std::make_unique<SceneCompositor>(connection, sources);
    if (!m_scene->isValid())
        return;
    Display *dpy = connection.display();
    XRenderPictFormat *format = XRenderFindVisualFormat(dpy, DefaultVisual(dpy, connection.screen()));
    // A picture of our own on the scene, so that scaling it (a transform and a
    // filter on the picture) never touches the compositor's.
    m_scenePicture = sourcePicture(dpy, m_scene->pixmap(), format, false);
    // Told when monitors come and go: an area no monitor shows is over. The
    // server tells of a changed screen through RandR, and of changed
    // monitors through the root's configure notice; the root's events of
    // this connection are the compositor's too, so its mask is added to.
    int randrError = 0, major = 0, minor = 0;
    if (XRRQueryExtension(dpy, &m_randrEvent, &randrError) && XRRQueryVersion(dpy, &major, &minor) &&
        (major > 1 || minor >= 5)) {
        const unsigned long root = connection.root();
        XRRSelectInput(dpy, root, RRScreenChangeNotifyMask);
        XWindowAttributes attributes;
        XGetWindowAttributes(dpy, root, &attributes);
        XSelectInput(dpy, root, attributes.your_event_mask | StructureNotifyMask);
        m_listener = connection.addListener([this, root](XEvent &event) {
            if (event.type == m_randrEvent + RRScreenChangeNotify ||
                (event.type == ConfigureNotify && event.xconfigure.window == root))
                checkMonitors();
        });
    } else {
        m_randrEvent = -1;
    }
    if (m_method == Method::patchRootGrab) {
        m_rootPicture = sourcePicture(dpy, connection.root(), format, true);
        // What a compositing manager paints reaches the root after the
        // windows' own damage: the root's damage says when to grab again,
        // each new part of it where it lies.
        m_rootDamage = XDamageCreate(dpy, connection.root(), XDamageReportDeltaRectangles);
        const int damageNotify = connection.damageEventBase() + XDamageNotify;
        m_damageListener = connection.addListener([this, damageNotify](XEvent &event) {
            if (event.type != damageNotify)
                return;
            const auto &notify = reinterpret_cast<XDamageNotifyEvent &>(event);
            if (notify.damage == m_rootDamage)
                rootDamaged(QRect(notify.area.x, notify.area.y, notify.area.width, notify.area.height));
        });
    }
}

AreaGrabber::~AreaGrabber()
{
    Display *dpy = m_connection.display();
    if (m_listener)
        m_connection.removeListener(m_listener);
    if (m_damageListener)
        m_connection.removeListener(m_damageListener);
    if (m_rootDamage)
        XDamageDestroy(dpy, m_rootDamage);
    if (m_rootPicture)
        XRenderFreePicture(dpy, m_rootPicture);
    if (m_scenePicture)
        XRenderFreePicture(dpy, m_scenePicture);
    m_patchReaders.clear();
    m_scene.reset();
    XFlush(dpy);
}

bool AreaGrabber::isValid() const
{
    return m_scene && m_scene->isValid() && m_pool->isValid();
}

void AreaGrabber::setKeptWindows(const QSet<quint32> &windows)
{
    if (m_scene)
        m_scene->setWindows(windows);
}

void AreaGrabber::checkMonitors()
{
    Display *dpy = m_connection.display();
    int count = 0;
    XRRMonitorInfo *monitors = XRRGetMonitors(dpy, m_connection.root(), True, &count);
    QRegion shown;
    for (int i = 0; monitors && i < count; ++i)
        shown += QRect(monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height);
    if (monitors)
        XRRFreeMonitors(monitors);
    // Without any monitor (a server between configurations) nothing is
    // decided yet. A monitor that comes back brings the area back.
    if (!shown.isEmpty())
        m_areaLost = !QRegion(m_area).subtracted(shown).isEmpty();
}

FrameGrabber::Grab AreaGrabber::grab()
{
    if (!isValid())
        return Grab{};
    m_connection.drain(); // maps, damage and restacking up to now
    if (m_areaLost)
        return Grab{Outcome::gone, {}};
    // A picture that changed is read at once, the pointer's place asked for
    // with it (one round trip); otherwise the pointer alone says whether a
    // frame is due.
    const bool pictureChanged =
        m_scene->changeCount() != m_seenChanges || (m_method == Method::patchRootGrab && m_rootDamaged) || !m_last;
    std::optional<PointerTracker::Asked> asked;
    if (pictureChanged) {
        asked = m_pointer->ask();
    } else {
        const PointerTracker::State &pointer = m_pointer->update();
        if (pointer.pictureSerial == m_seenPicture && pointer.position == m_seenPosition)
            return unchanged();
    }
    const quint64 changes = m_scene->changeCount();
    Grab result = m_method == Method::composeScene ? grabComposed(asked) : grabRoot(asked);
    if (result.outcome == Outcome::frame) {
        m_seenChanges = changes;
        m_seenPicture = m_pointer->state().pictureSerial;
        m_seenPosition = m_pointer->state().position;
    } else if (m_method == Method::patchRootGrab) {
        m_rootDamaged = true; // not read: the root still has to be
    }
    return result;
}

void AreaGrabber::rootDamaged(const QRect &rect)
{
    // What the program's left-out windows draw (the recording indicator's
    // running time, every second) changes nothing: neither the picture nor
    // the desktop under them. Nor does what is drawn outside the area
    // change the picture.
    const QRegion drawn = QRegion(rect).subtracted(m_scene->leftOutRootRegion());
    if (!drawn.isEmpty())
        m_scene->rootPainted();
    if (m_rootDamaged)
        return; // read at the next grab already
    // Damage let go of is told of again when drawn again.
    if ((drawn & m_area).isEmpty())
        XDamageSubtract(m_connection.display(), m_rootDamage, None, None);
    else
        m_rootDamaged = true;
}

void AreaGrabber::answerPointer(const std::optional<PointerTracker::Asked> &asked)
{
    if (asked)
        m_pointer->update(*asked);
}

FrameGrabber::Grab AreaGrabber::grabComposed(const std::optional<PointerTracker::Asked> &pointer)
{
    m_scene->compose();
    ShmImagePool::Asked asked;
    if (m_output == m_area.size()) {
        asked = m_pool->ask(m_scene->pixmap());
    } else {
        drawScaled(m_scenePicture, QRectF(QPointF(0, 0), QSizeF(m_area.size())), QRect(QPoint(0, 0), m_output), false);
        asked = m_pool->ask(canvas());
    }
    answerPointer(pointer);
    ShmImagePool::Read read = m_pool->take(asked);
    if (read.image.isNull())
        return Grab{read.busy ? Outcome::busy : Outcome::failed, {}};
    const QPointF scale(double(m_output.width()) / m_area.width(), double(m_output.height()) / m_area.height());
    drawPointer(read.image, m_pointer->state(), QPointF(m_area.topLeft()), scale);
    return share(std::move(read.image));
}

FrameGrabber::Grab AreaGrabber::grabRoot(const std::optional<PointerTracker::Asked> &pointer)
{
    Display *dpy = m_connection.display();
    if (m_rootDamaged) {
        XDamageSubtract(dpy, m_rootDamage, None, None);
        m_rootDamaged = false;
    }
    // The root's picture, the patches where left-out windows lie and the
    // pointer's place are asked for together and answered in one round
    // trip. Where left-out windows lie is checked again once the picture
    // has arrived: a window mapped or moved before the server took it has
    // told so by then (its notice comes before the answer), and is patched
    // out before the frame goes anywhere.
    const QRegion patches = m_scene->leftOutRegion();
    ShmImagePool::Read read;
    if (m_output == m_area.size()) {
        if (!patches.isEmpty())
            m_scene->compose(patches);
        const ShmImagePool::Asked asked = m_pool->ask(m_connection.root(), m_area.topLeft());
        std::vector<std::pair<ShmFrameReader *, unsigned int>> patchReads;
        if (!asked.busy && asked.buffer >= 0)
            patchReads = askPatches(patches);
        answerPointer(pointer);
        read = m_pool->take(asked);
        const std::vector<QImage> patchImages = takePatches(patchReads);
        m_connection.drain();
        const QRegion now = m_scene->leftOutRegion();
        if (!read.image.isNull()) {
            if (now == patches) {
                copyPatches(read.image, patches, patchImages);
            } else if (!now.isEmpty()) {
                m_scene->compose(now);
                copyPatches(read.image, now, takePatches(askPatches(now)));
            }
        }
    } else {
        const QRect all(QPoint(0, 0), m_output);
        drawScaled(m_rootPicture, QRectF(m_area), all, false);
        drawScaledPatches(patches);
        const ShmImagePool::Asked asked = m_pool->ask(canvas());
        answerPointer(pointer);
        read = m_pool->take(asked);
        m_connection.drain();
        const QRegion now = m_scene->leftOutRegion();
        if (!read.image.isNull() && now != patches && !now.isEmpty()) {
            // Drawn again with the patches as they are now.
            read = ShmImagePool::Read{};
            drawScaled(m_rootPicture, QRectF(m_area), all, false);
            drawScaledPatches(now);
            read = m_pool->read(canvas());
        }
    }
    if (read.image.isNull())
        return Grab{read.busy ? Outcome::busy : Outcome::failed, {}};
    const QPointF scale(double(m_output.width()) / m_area.width(), double(m_output.height()) / m_area.height());
    drawPointer(read.image, m_pointer->state(), QPointF(m_area.topLeft()), scale);
    return share(std::move(read.image));
}

void AreaGrabber::drawScaledPatches(const QRegion &patches)
{
    if (patches.isEmpty())
        return;
    const QRect all(QPoint(0, 0), m_output);
    const double kx = double(m_area.width()) / m_output.width();
    const double ky = double(m_area.height()) / m_output.height();
    // The bilinear filter reads a little around each patch: compose that
    // margin too.
    const int margin = int(std::ceil(std::max(kx, ky))) + 1;
    QRegion grown;
    for (const QRect &r : patches)
        grown += r.adjusted(-margin, -margin, margin, margin);
    m_scene->compose(grown.intersected(QRect(QPoint(0, 0), m_area.size())));
    QRegion clip;
    for (const QRect &r : patches) {
        const int x0 = int(std::floor(r.left() / kx)), y0 = int(std::floor(r.top() / ky));
        const int x1 = int(std::ceil((r.left() + r.width()) / kx));
        const int y1 = int(std::ceil((r.top() + r.height()) / ky));
        clip += QRect(x0, y0, x1 - x0, y1 - y0);
    }
    drawScaled(m_scenePicture, QRectF(QPointF(0, 0), QSizeF(m_area.size())), all, false, clip.intersected(all));
}

std::vector<std::pair<ShmFrameReader *, unsigned int>> AreaGrabber::askPatches(const QRegion &patches)
{
    // A reader per patch size; the program's windows keep their sizes, so
    // the same few serve frame after frame.
    if (m_patchReaders.size() > 8)
        m_patchReaders.clear();
    std::vector<std::pair<ShmFrameReader *, unsigned int>> asked;
    for (const QRect &r : patches) {
        auto &reader = m_patchReaders[{r.width(), r.height()}];
        if (!reader)
            reader = std::make_unique<ShmFrameReader>(m_connection, r.size());
        // Two patches of one size would share a buffer: the second one is
        // read when the first has been taken.
        const bool taken =
            std::any_of(asked.begin(), asked.end(), [&](const auto &a) { return a.first == reader.get(); });
        asked.emplace_back(reader.get(), reader->isValid() && !taken ? reader->ask(m_scene->pixmap(), r.topLeft()) : 0);
    }
    return asked;
}

std::vector<QImage> AreaGrabber::takePatches(const std::vector<std::pair<ShmFrameReader *, unsigned int>> &asked)
{
    std::vector<QImage> images;
    for (const auto &[reader, sequence] : asked)
        images.push_back(sequence && reader->take(sequence) ? reader->image() : QImage());
    return images;
}

void AreaGrabber::copyPatches(QImage &frame, const QRegion &patches, const std::vector<QImage> &images)
{
    size_t i = 0;
    for (const QRect &r : patches) {
        QImage patch = i < images.size() ? images[i] : QImage();
        ++i;
        if (patch.isNull()) {
            // Not read with the others (a second patch of one size): now.
            auto &reader = m_patchReaders[{r.width(), r.height()}];
            if (!reader || !reader->isValid() || !reader->read(m_scene->pixmap(), r.topLeft()))
                continue;
            patch = reader->image();
        }
        for (int y = 0; y < r.height(); ++y)
            std::memcpy(frame.scanLine(r.y() + y) + size_t(r.x()) * 4, patch.constScanLine(y), size_t(r.width()) * 4);
    }
}

// ---------------------------------------------------------------------------

WindowGrabber::WindowGrabber(CaptureConnection &connection, unsigned long window, QSize output, int buffers)
    : FrameGrabber(connection, output, buffers)
    , m_window(window)
{
    if (output.isEmpty() || !window || !connection.hasComposite() || !connection.hasRender() ||
        !connection.hasDamage() || !connection.hasShm())
        return;
    Display *dpy = connection.display();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, window, &attributes) || attributes.c_class != InputOutput)
        return;
    XRenderPictFormat *format = XRenderFindVisualFormat(dpy, attributes.visual);
    if (!format)
        return;
    m_exists = true;
    m_format = format;
    m_alpha = format->type == PictTypeDirect && format->direct.alphaMask != 0;
    m_depth = attributes.depth;
    m_size = QSize(attributes.width + 2 * attributes.border_width, attributes.height + 2 * attributes.border_width);
    m_listener = connection.addListener([this](XEvent &event) { onEvent(event); });
    XSelectInput(dpy, window, StructureNotifyMask);
    // The window's own pixmap holds all of it, also what others cover.
    XCompositeRedirectWindow(dpy, window, CompositeRedirectAutomatic);
    m_damage = XDamageCreate(dpy, window, XDamageReportNonEmpty);
    m_mapped = attributes.map_state == IsViewable;
    if (m_mapped)
        nameWindowPixmap();
    XFlush(dpy);
}

WindowGrabber::~WindowGrabber()
{
    Display *dpy = m_connection.display();
    if (m_listener)
        m_connection.removeListener(m_listener);
    releasePixmap();
    if (m_exists && !m_destroyed) {
        if (m_damage)
            XDamageDestroy(dpy, m_damage);
        XSelectInput(dpy, m_window, NoEventMask);
        XCompositeUnredirectWindow(dpy, m_window, CompositeRedirectAutomatic);
    }
    XFlush(dpy);
}

bool WindowGrabber::isValid() const
{
    return m_exists && m_pool->isValid();
}

void WindowGrabber::nameWindowPixmap()
{
    releasePixmap();
    Display *dpy = m_connection.display();
    m_pixmap = XCompositeNameWindowPixmap(dpy, m_window);
    m_picture = sourcePicture(dpy, m_pixmap, static_cast<XRenderPictFormat *>(const_cast<void *>(m_format)), false);
}

void WindowGrabber::releasePixmap()
{
    Display *dpy = m_connection.display();
    if (m_picture)
        XRenderFreePicture(dpy, m_picture);
    if (m_pixmap)
        XFreePixmap(dpy, m_pixmap);
    m_picture = 0;
    m_pixmap = 0;
}

void WindowGrabber::onEvent(XEvent &event)
{
    if (event.type == m_connection.damageEventBase() + XDamageNotify) {
        if (reinterpret_cast<XDamageNotifyEvent &>(event).damage == m_damage)
            m_damaged = true;
        return;
    }
    switch (event.type) {
    case ConfigureNotify:
        if (event.xconfigure.window == m_window && event.xconfigure.event == m_window) {
            const XConfigureEvent &c = event.xconfigure;
            const QSize size(c.width + 2 * c.border_width, c.height + 2 * c.border_width);
            if (size != m_size) {
                // A resized window has a new pixmap.
                m_size = size;
                if (m_mapped)
                    nameWindowPixmap();
                m_damaged = true;
            }
        }
        break;
    case MapNotify:
        if (event.xmap.window == m_window && event.xmap.event == m_window) {
            m_mapped = true;
            nameWindowPixmap();
            m_damaged = true;
        }
        break;
    case UnmapNotify:
        if (event.xunmap.window == m_window && event.xunmap.event == m_window) {
            m_mapped = false;
            releasePixmap();
        }
        break;
    case DestroyNotify:
        if (event.xdestroywindow.window == m_window && event.xdestroywindow.event == m_window) {
            m_destroyed = true;
            releasePixmap();
        }
        break;
    default:
        break;
    }
}

FrameGrabber::Grab WindowGrabber::grab()
{
    if (!isValid())
        return Grab{};
    m_connection.drain();
    if (m_destroyed)
        return Grab{Outcome::gone, {}};
    Display *dpy = m_connection.display();
    if (!m_mapped || !m_pixmap) {
        if (m_last)
            return unchanged();
        // Unmapped from the start: black until it shows.
        const XRenderColor black{0, 0, 0, 0xffff};
        XRenderFillRectangle(dpy, PictOpSrc, canvasPicture(), &black, 0, 0, unsigned(m_output.width()),
                             unsigned(m_output.height()));
        ShmImagePool::Read read = m_pool->read(canvas());
        if (read.image.isNull())
            return Grab{read.busy ? Outcome::busy : Outcome::failed, {}};
        return share(std::move(read.image));
    }

    PointerTracker::State pointer = m_pointer->update(m_window);
    // Only a pointer over the window belongs in its picture.
    pointer.onScreen = pointer.onScreen && QRect(QPoint(0, 0), m_size).contains(pointer.position);
    const bool changed = m_damaged || pointer.pictureSerial != m_seenPicture || pointer.position != m_seenPosition ||
                         pointer.onScreen != m_seenOnScreen;
    if (!changed && m_last)
        return unchanged();
    if (m_damaged) {
        XDamageSubtract(dpy, m_damage, None, None);
        m_damaged = false;
    }

    // The window kept its proportions, as large as the output allows, centred.
    const double k = std::min(double(m_output.width()) / m_size.width(), double(m_output.height()) / m_size.height());
    QSize fitted(std::min(m_output.width(), int(std::lround(m_size.width() * k))),
                 std::min(m_output.height(), int(std::lround(m_size.height() * k))));
    // A window a pixel or two off the output's proportions (an odd size
    // recorded at the even one below it) fills the output instead of leaving
    // a hairline of black at its edge.
    if (std::abs(fitted.width() - m_output.width()) <= 2 && std::abs(fitted.height() - m_output.height()) <= 2)
        fitted = m_output;
    const QRect target(QPoint((m_output.width() - fitted.width()) / 2, (m_output.height() - fitted.height()) / 2),
                       fitted);
    const int rootDepth = DefaultDepth(dpy, m_connection.screen());
    ShmImagePool::Read read;
    if (m_size == m_output && !m_alpha && m_depth == rootDepth) {
        read = m_pool->read(m_pixmap);
    } else {
        const XRenderColor black{0, 0, 0, 0xffff};
        const QRegion bars = m_alpha ? QRegion(QRect(QPoint(0, 0), m_output))
                                     : QRegion(QRect(QPoint(0, 0), m_output)).subtracted(target);
        for (const QRect &r : bars)
            XRenderFillRectangle(dpy, PictOpSrc, canvasPicture(), &black, r.x(), r.y(), unsigned(r.width()),
                                 unsigned(r.height()));
        drawScaled(m_picture, QRectF(QPointF(0, 0), QSizeF(m_size)), target, m_alpha);
        read = m_pool->read(canvas());
    }
    if (read.image.isNull()) {
        if (read.busy)
            return Grab{Outcome::busy, {}};
        // A window destroyed a moment ago, before its notice arrived.
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(dpy, m_window, &attributes)) {
            m_destroyed = true;
            return Grab{Outcome::gone, {}};
        }
        return Grab{Outcome::failed, {}};
    }
    const double kx = double(target.width()) / m_size.width(), ky = double(target.height()) / m_size.height();
    drawPointer(read.image, pointer, QPointF(-target.x() / kx, -target.y() / ky), QPointF(kx, ky));
    m_seenPicture = pointer.pictureSerial;
    m_seenPosition = pointer.position;
    m_seenOnScreen = pointer.onScreen;
    return share(std::move(read.image));
}

} // namespace veltrim::capture
