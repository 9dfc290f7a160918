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
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

QString toString(Rgb c)
{
    return QStringLiteral("(%1,%2,%3)").arg(c.r).arg(c.g).arg(c.b);
}

int distance(Rgb a, Rgb b)
{
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

Rgb Shot::at(QPoint p) const
{
    const QPoint local = p - origin;
    if (!image.rect().contains(local))
        return {};
    const QRgb v = image.pixel(local);
    return {qRed(v), qGreen(v), qBlue(v)};
}

// One shared-memory segment as large as the screen, reused by every grab.
struct XScreen::Shm {
    XShmSegmentInfo info{};
    bool attached = false;
    size_t bytes = 0;
};

XScreen::XScreen()
{
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        error_ = QStringLiteral("cannot open the X display \"%1\"").arg(qEnvironmentVariable("DISPLAY"));
        return;
    }
    int event = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &err, &major, &minor)) {
        error_ = QStringLiteral("the X server has no XTEST extension");
        return;
    }
    if (!XShmQueryExtension(display_)) {
        error_ = QStringLiteral("the X server has no MIT-SHM extension");
        return;
    }
    // Our own input must go through even while another client holds a grab.
    XTestGrabControl(display_, True);

    shm_ = std::make_unique<Shm>();
    const QSize s = size();
    shm_->bytes = size_t(s.width()) * size_t(s.height()) * 4;
    shm_->info.shmid = shmget(IPC_PRIVATE, shm_->bytes, IPC_CREAT | 0600);
    if (shm_->info.shmid < 0) {
        error_ = QStringLiteral("shmget failed: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    shm_->info.shmaddr = static_cast<char *>(shmat(shm_->info.shmid, nullptr, 0));
    shmctl(shm_->info.shmid, IPC_RMID, nullptr); // freed once both sides detach
    if (shm_->info.shmaddr == reinterpret_cast<char *>(-1)) {
        error_ = QStringLiteral("shmat failed");
        shm_->info.shmaddr = nullptr;
        return;
    }
    shm_->info.readOnly = False;
    if (!XShmAttach(display_, &shm_->info)) {
        error_ = QStringLiteral("XShmAttach failed");
        return;
    }
    XSync(display_, False);
    shm_->attached = true;
}

XScreen::~XScreen()
{
    if (shm_) {
        if (shm_->attached && display_)
            XShmDetach(display_, &shm_->info);
        if (display_)
            XSync(display_, False);
        if (shm_->info.shmaddr)
            shmdt(shm_->info.shmaddr);
    }
    if (display_)
        XCloseDisplay(display_);
}

QSize XScreen::size() const
{
    if (!display_)
        return {};
    const int screen = DefaultScreen(display_);
    return {DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
}

Shot XScreen::grab(QRect area)
{
    Shot shot;
    if (!display_ || !shm_ || !shm_->attached)
        return shot;
    const QRect screenRect(QPoint(0, 0), size());
    area = area.isEmpty() ? screenRect : area.intersected(screenRect);
    if (area.isEmpty())
        return shot;
    const int screen = DefaultScreen(display_);
    XImage *image = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                                    nullptr, &shm_->info, area.width(), area.height());
    if (!image)
        return shot;
    image->data = shm_->info.shmaddr;
    const bool ok = XShmGetImage(display_, RootWindow(display_, screen), image, area.x(), area.y(), AllPlanes);
    shot.takenAt = monotonicNow();
    if (ok && image->bits_per_pixel == 32) {
        QImage out(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y)
            std::memcpy(out.scanLine(y), image->data + size_t(y) * image->bytes_per_line, size_t(area.width()) * 4);
        shot.image = out;
        shot.origin = area.topLeft();
    }
    image->data = nullptr;
    XDestroyImage(image);
    return shot;
}

void XScreen::moveTo(QPoint p)
{
    XTestFakeMotionEvent(display_, DefaultScreen(display_), p.x(), p.y(), CurrentTime);
    XSync(display_, False);
}

void XScreen::moveBy(int dx, int dy)
{
    XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime);
    XSync(display_, False);
}

void XScreen::press(int button)
{
    XTestFakeButtonEvent(display_, unsigned(button), True, CurrentTime);
    XSync(display_, False);
}

void XScreen::release(int button)
{
    XTestFakeButtonEvent(display_, unsigned(button), False, CurrentTime);
    XSync(display_, False);
}

void XScreen::click(int button)
{
    press(button);
    release(button);
}

QPoint XScreen::pointer() const
{
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

void XScreen::key(unsigned long keysym, bool control)
{
    const KeyCode code = XKeysymToKeycode(display_, KeySym(keysym));
    if (code == 0)
        return;
    // A symbol that is not the key's first one needs Shift.
    const bool shift = XkbKeycodeToKeysym(display_, code, 0, 0) != KeySym(keysym);
    const KeyCode controlCode = XKeysymToKeycode(display_, XK_Control_L);
    const KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
    if (control)
        XTestFakeKeyEvent(display_, controlCode, True, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
    if (control)
        XTestFakeKeyEvent(display_, controlCode, False, CurrentTime);
    XSync(display_, False);
}

void XScreen::type(const QString &text)
{
    // Printable ASCII characters are their own key symbols.
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            key(c.unicode());
    }
}

void XScreen::closeWindow(unsigned long window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

bool XScreen::compositorRunning() const
{
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display_));
    const Atom atom = XInternAtom(display_, name.constData(), False);
    return XGetSelectionOwner(display_, atom) != None;
}

namespace {

qint64 windowPid(Display *display, Window w)
{
    static Atom pidAtom = 0;
    if (!pidAtom)
        pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    qint64 pid = -1;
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
    XSync(display, False);
    auto *previous = XSetErrorHandler(ignoreErrors);
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &kids, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(display, kids[i], &a))
                continue;
            if (a.c_class != InputOutput)
                continue;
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
    return children(display_, true);
}

QList<TopLevel> XScreen::windowsOf(qint64 pid, bool mappedOnly) const
{
    QList<TopLevel> result;
    for (const TopLevel &t : children(display_, mappedOnly))
        if (t.pid == pid)
            result.append(t);
    return result;
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int stepMs)
{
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
    if (dir.isEmpty() || image.isNull())
        return {};
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    return image.save(path) ? path : QString();
}

} // namespace veltrim::e2e
