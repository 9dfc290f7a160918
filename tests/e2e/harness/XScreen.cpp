/*
 * Drives and reads the X display for the tests. One connection grabs screen areas through a single
 * MIT-SHM segment, fakes pointer and key input through XTEST, lists top-level windows with their
 * _NET_WM_PID, sends WM_DELETE_WINDOW and _NET_WM_PING, and checks for a compositing manager. The
 * constructor records the first missing piece in m_error and stops there; grab then returns an
 * empty Shot. Free helpers poll conditions against monotonic time and save failure pictures.
 */
#include "XScreen.h"

#include <QDir>
#include <QFileInfo>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>

namespace veltrim::e2e {

double monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic seconds as a double, so wall-clock changes do not disturb timeouts.
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

QString toString(Rgb c)
{
    return QStringLiteral("(%1,%2,%3)").arg(c.r).arg(c.g).arg(c.b);
}

int distance(Rgb a, Rgb b)
{
    // The largest single-channel gap: (10,20,30) against (15,10,30) gives 10.
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

Rgb Shot::at(QPoint p) const
{
    // A point outside the grab gives a default Rgb.
    const QPoint local = p - origin;
    if (!image.rect().contains(local))
        return {};
    const QRgb v = image.pixel(local);
    return {qRed(v), qGreen(v), qBlue(v)};
}

// One shared-memory segment as large as the screen, reused by every grab.
struct XScreen::Shm {
    // `attached` is set only once the server holds the segment, so the destructor detaches only
    // what was attached.
    XShmSegmentInfo info{};
    bool attached = false;
    size_t bytes = 0;
};

XScreen::XScreen()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        m_error = QStringLiteral("cannot open the X display \"%1\"").arg(qEnvironmentVariable("DISPLAY"));
        return;
    }
    int event = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(m_display, &event, &err, &major, &minor)) {
        m_error = QStringLiteral("the X server has no XTEST extension");
        return;
    }
    if (!XShmQueryExtension(m_display)) {
        m_error = QStringLiteral("the X server has no MIT-SHM extension");
        return;
    }
    // Our own input must go through even while another client holds a grab.
    XTestGrabControl(m_display, True);

    m_shm = std::make_unique<Shm>();
    const QSize s = size();
    // Four bytes per pixel of the whole screen: 1920×1080 needs 8,294,400 bytes. Every grab is
    // clipped to the screen, so it always fits.
    m_shm->bytes = size_t(s.width()) * size_t(s.height()) * 4;
    m_shm->info.shmid = shmget(IPC_PRIVATE, m_shm->bytes, IPC_CREAT | 0600);
    if (m_shm->info.shmid < 0) {
        m_error = QStringLiteral("shmget failed: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    m_shm->info.shmaddr = static_cast<char *>(shmat(m_shm->info.shmid, nullptr, 0));
    // Marked right away, so the segment does not outlive the process even if the tests end
    // abnormally.
    shmctl(m_shm->info.shmid, IPC_RMID, nullptr); // freed once both sides detach
    // shmat reports failure as (void*)-1. The address is reset to null so the destructor does not
    // detach it.
    if (m_shm->info.shmaddr == reinterpret_cast<char *>(-1)) {
        m_error = QStringLiteral("shmat failed");
        m_shm->info.shmaddr = nullptr;
        return;
    }
    m_shm->info.readOnly = False;
    if (!XShmAttach(m_display, &m_shm->info)) {
        m_error = QStringLiteral("XShmAttach failed");
        return;
    }
    // Has the server carry out the attach before any grab uses the segment.
    XSync(m_display, False);
    m_shm->attached = true;
}

XScreen::~XScreen()
{
    // The server detaches and is synced before the local detach, so the server never reads memory
    // this process has let go.
    if (m_shm) {
        if (m_shm->attached && m_display)
            XShmDetach(m_display, &m_shm->info);
        if (m_display)
            XSync(m_display, False);
        if (m_shm->info.shmaddr)
            shmdt(m_shm->info.shmaddr);
    }
    if (m_display)
        XCloseDisplay(m_display);
}

QSize XScreen::size() const
{
    if (!m_display)
        return {};
    const int screen = DefaultScreen(m_display);
    return {DisplayWidth(m_display, screen), DisplayHeight(m_display, screen)};
}

Shot XScreen::grab(QRect area)
{
    Shot shot;
    if (!m_display || !m_shm || !m_shm->attached)
        return shot;
    const QRect screenRect(QPoint(0, 0), size());
    // An empty area means the whole screen. Otherwise it is clipped: (1900,0,100,100) on a
    // 1920-wide screen becomes (1900,0,20,100).
    area = area.isEmpty() ? screenRect : area.intersected(screenRect);
    if (area.isEmpty())
        return shot;
    const int screen = DefaultScreen(m_display);
    XImage *image = XShmCreateImage(m_display, DefaultVisual(m_display, screen), DefaultDepth(m_display, screen),
                                    ZPixmap, nullptr, &m_shm->info, area.width(), area.height());
    if (!image)
        return shot;
    // The image is created without data and then pointed at the shared segment, where XShmGetImage
    // writes.
    image->data = m_shm->info.shmaddr;
    const bool ok = XShmGetImage(m_display, RootWindow(m_display, screen), image, area.x(), area.y(), AllPlanes);
    shot.takenAt = monotonicNow();
    // Only 32-bit pixels are converted; other formats leave the image empty, though takenAt is
    // still set. Rows are copied one by one because bytes_per_line may be wider than width×4.
    if (ok && image->bits_per_pixel == 32) {
        QImage out(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y)
            std::memcpy(out.scanLine(y), image->data + size_t(y) * image->bytes_per_line, size_t(area.width()) * 4);
        shot.image = out;
        shot.origin = area.topLeft();
    }
    // Detached first, so XDestroyImage does not free the shared segment.
    image->data = nullptr;
    XDestroyImage(image);
    return shot;
}

void XScreen::moveTo(QPoint p)
{
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), p.x(), p.y(), CurrentTime);
    // Syncing ensures the server has taken the event before the call returns.
    XSync(m_display, False);
}

void XScreen::moveBy(int dx, int dy)
{
    XTestFakeRelativeMotionEvent(m_display, dx, dy, CurrentTime);
    XSync(m_display, False);
}

void XScreen::press(int button)
{
    XTestFakeButtonEvent(m_display, unsigned(button), True, CurrentTime);
    XSync(m_display, False);
}

void XScreen::release(int button)
{
    XTestFakeButtonEvent(m_display, unsigned(button), False, CurrentTime);
    XSync(m_display, False);
}

void XScreen::click(int button)
{
    // Press and release follow each other with no pause between them.
    press(button);
    release(button);
}

QPoint XScreen::pointer() const
{
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    // Root coordinates, whichever window the pointer is over.
    return {rx, ry};
}

void XScreen::key(unsigned long keysym, bool control)
{
    const KeyCode code = XKeysymToKeycode(m_display, KeySym(keysym));
    // A symbol with no key on the current map types nothing.
    if (code == 0)
        return;
    // A symbol that is not the key's first one needs Shift.
    const bool shift = XkbKeycodeToKeysym(m_display, code, 0, 0) != KeySym(keysym);
    const KeyCode controlCode = XKeysymToKeycode(m_display, XK_Control_L);
    const KeyCode shiftCode = XKeysymToKeycode(m_display, XK_Shift_L);
    if (control)
        XTestFakeKeyEvent(m_display, controlCode, True, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(m_display, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(m_display, shiftCode, False, CurrentTime);
    if (control)
        XTestFakeKeyEvent(m_display, controlCode, False, CurrentTime);
    XSync(m_display, False);
}

void XScreen::type(const QString &text)
{
    // Printable ASCII characters are their own key symbols.
    for (const QChar c : text) {
        // Only printable ASCII is typed; newlines and other characters are skipped without notice.
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            key(c.unicode());
    }
}

void XScreen::closeWindow(unsigned long window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // The client decides what to do with the request; the window is not destroyed here.
    event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XSync(m_display, False);
}

bool XScreen::compositorRunning() const
{
    // The compositing manager owns the selection _NET_WM_CM_S<screen>.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(m_display));
    const Atom atom = XInternAtom(m_display, name.constData(), False);
    return XGetSelectionOwner(m_display, atom) != None;
}

bool XScreen::ping(unsigned long window, int timeoutMs)
{
    // The client answers by sending the message back to the root, to the
    // clients watching its structure (a window manager): a connection of
    // its own watches it, so this one's event queue stays empty.
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window root = DefaultRootWindow(display);
    // Without StructureNotifyMask on the root, the reply sent there would not reach this
    // connection.
    XSelectInput(display, root, StructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom pingAtom = XInternAtom(display, "_NET_WM_PING", False);
    // Each ping carries a new stamp, so replies to earlier pings never match.
    static long pings = 0;
    const long stamp = ++pings;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(pingAtom);
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = long(window);
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    bool answered = false;
    waitUntil(
        [&] {
            // Drains every queued event; only a reply matching the message type, ping atom, stamp
            // and window counts.
            while (!answered && XPending(display)) {
                XEvent reply;
                XNextEvent(display, &reply);
                answered = reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                           reply.xclient.data.l[0] == long(pingAtom) && reply.xclient.data.l[1] == stamp &&
                           reply.xclient.data.l[2] == long(window);
            }
            return answered;
        },
        timeoutMs, 5);
    XCloseDisplay(display);
    return answered;
}

namespace {

qint64 windowPid(Display *display, Window w)
{
    // Interned once and reused on later calls.
    static Atom pidAtom = 0;
    if (!pidAtom)
        pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    qint64 pid = -1;
    // Only a single 32-bit CARDINAL counts; otherwise -1. Xlib returns format-32 data as longs,
    // hence the unsigned long read.
    if (XGetWindowProperty(display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && count == 1)
        pid = qint64(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    return pid;
}

QString windowName(Display *display, Window w)
{
    char *name = nullptr;
    QString result;
    if (XFetchName(display, w, &name) && name)
        result = QString::fromLocal8Bit(name);
    if (name)
        XFree(name);
    return result;
}

// Windows that vanish between XQueryTree and the next request raise BadWindow;
// the tree walk ignores those.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

QList<TopLevel> children(Display *display, bool mappedOnly)
{
    QList<TopLevel> result;
    // Syncing before the handler is swapped keeps errors from earlier requests away from
    // ignoreErrors. The sync after the walk delivers its errors before the old handler returns.
    XSync(display, False);
    auto *previous = XSetErrorHandler(ignoreErrors);
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned count = 0;
    // XQueryTree lists the children from the bottom of the stack to the top, and the result keeps
    // that order.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &kids, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(display, kids[i], &a))
                continue;
            // InputOnly windows cannot show anything and are left out.
            if (a.c_class != InputOutput)
                continue;
            // IsViewable also requires every ancestor to be mapped.
            if (mappedOnly && a.map_state != IsViewable)
                continue;
            TopLevel t;
            t.id = kids[i];
            t.geometry = QRect(a.x, a.y, a.width, a.height);
            t.overrideRedirect = a.override_redirect;
            t.pid = windowPid(display, kids[i]);
            t.name = windowName(display, kids[i]);
            result.append(t);
        }
        if (kids)
            XFree(kids);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    return result;
}

} // namespace

QList<TopLevel> XScreen::topLevels() const
{
    return children(m_display, true);
}

QList<TopLevel> XScreen::windowsOf(qint64 pid, bool mappedOnly) const
{
    QList<TopLevel> result;
    // Windows without _NET_WM_PID carry -1 and so never match a real pid.
    for (const TopLevel &t : children(m_display, mappedOnly))
        if (t.pid == pid)
            result.append(t);
    return result;
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int stepMs)
{
    // The condition is tested before the first sleep, so a timeout of 0 still checks once. The
    // last check may come up to stepMs after the deadline.
    const double end = monotonicNow() + timeoutMs / 1000.0;
    for (;;) {
        if (condition())
            return true;
        if (monotonicNow() >= end)
            return false;
        sleepMs(stepMs);
    }
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

QString saveArtifact(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELTRIM_ARTIFACTS");
    // Gives an empty path when VELTRIM_ARTIFACTS is unset or empty, when the image is null, or
    // when saving fails.
    if (dir.isEmpty() || image.isNull())
        return {};
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    return image.save(path) ? path : QString();
}

} // namespace veltrim::e2e
