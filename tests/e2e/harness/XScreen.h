#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

typedef struct _XDisplay Display;

namespace veltrim::e2e {

// Seconds on CLOCK_MONOTONIC, the clock the program uses for its own traces.
double monotonicNow();

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};
QString toString(Rgb c);
// Largest per-channel difference.
int distance(Rgb a, Rgb b);

// A picture of (part of) the root window, with the monotonic time it was taken.
struct Shot {
    QImage image; // RGB32, in root coordinates offset by `origin`
    QPoint origin;
    double takenAt = 0;

    bool isNull() const { return image.isNull(); }
    bool contains(QPoint p) const { return QRect(origin, image.size()).contains(p); }
    Rgb at(QPoint p) const;
    Rgb at(int x, int y) const { return at(QPoint(x, y)); }
};

// A mapped top-level window as the X server reports it.
struct TopLevel {
    unsigned long id = 0;
    QRect geometry;
    bool overrideRedirect = false;
    qint64 pid = -1; // from _NET_WM_PID, -1 when not set
    QString name;
};

// One Xlib connection to $DISPLAY for driving input through XTest, grabbing
// the screen through MIT-SHM and looking at the window tree.
class XScreen
{
public:
    XScreen();
    ~XScreen();
    XScreen(const XScreen &) = delete;
    XScreen &operator=(const XScreen &) = delete;

    // Empty when the connection and the needed extensions are there.
    QString error() const { return m_error; }
    Display *display() const { return m_display; }
    QSize size() const;

    // Grabs the root window (all of it when `area` is empty). Each grab is one
    // XShmGetImage round trip: about a millisecond for the whole screen.
    Shot grab(QRect area = {});

    // Pointer input through XTest; each call is flushed and synced so it has
    // reached the server when the call returns.
    void moveTo(QPoint p);
    void moveBy(int dx, int dy);
    void press(int button);
    void release(int button);
    void click(int button);
    QPoint pointer() const;

    // Keyboard input through XTest, flushed and synced like the pointer's:
    // one key by its key symbol (XK_Return, XK_w, …), optionally with Ctrl
    // held; text of plain ASCII characters, with Shift where a character
    // needs it.
    void key(unsigned long keysym, bool control = false);
    void type(const QString &text);

    // Asks a window to close as a window manager's close button does
    // (WM_DELETE_WINDOW).
    void closeWindow(unsigned long window);

    // True while some client owns _NET_WM_CM_S<screen>.
    bool compositorRunning() const;

    // Pings the client of `window` (_NET_WM_PING) and waits for its answer:
    // once it comes, the client has returned to its event loop since
    // everything it did before, and the requests it made meanwhile have
    // reached the server. False when no answer came within `timeoutMs`.
    bool ping(unsigned long window, int timeoutMs);

    // Mapped children of the root, bottom to top.
    QList<TopLevel> topLevels() const;
    // All children of the root (mapped or not) whose _NET_WM_PID is `pid`.
    QList<TopLevel> windowsOf(qint64 pid, bool mappedOnly) const;

private:
    struct Shm;
    Display *m_display = nullptr;
    QString m_error;
    std::unique_ptr<Shm> m_shm;
};

// Polls `condition` every `stepMs` until it holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int stepMs = 10);
void sleepMs(int ms);

// Writes `image` as <name>.png to $VELTRIM_ARTIFACTS when that is set; returns
// the path written, or an empty string.
QString saveArtifact(const QImage &image, const QString &name);

} // namespace veltrim::e2e
