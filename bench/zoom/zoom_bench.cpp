// Cost and latency of the screen zoom on the display it runs on
// (scripts/bench.sh gives it a 1920x1080 Xvfb with xcompmgr), with an effect
// panel covering each screen as in the running program (the zoom leaves
// them out of its picture):
//  - time from the 0.5 s hold firing to the first magnified frame drawn on
//    the server, median and worst of 15 (target: under 50 ms);
//  - CPU of this program plus the X server while zoomed at ×2, with a
//    640×360 area of the screen changing 120 times a second under the zoom,
//    once with the pointer still and once with it moving every frame
//    (target for both: under 30 % of one core), and how often the zoom
//    panel is drawn (at most once per display refresh), beside the same
//    figures for a plain MIT-SHM grab of the whole root window 60 times a
//    second.
// The X server is found through the peer of our socket to it.
#include "../ProcessFigures.h"
#include "platform/capture/CaptureConnection.h"
#include "platform/capture/SceneCompositor.h"
#include "platform/capture/ShmFrameReader.h"
#include "effects/RipplePanel.h"
#include "zoom/ScreenZoom.h"

#include <QApplication>
#include <QScreen>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace veltrim;
using namespace veltrim::bench;

namespace {

// Another program whose window changes all the time, like a playing video.
pid_t startChangingContent(QRect area)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        _exit(1);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x202020;
    const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), area.x(), area.y(), area.width(), area.height(), 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy, w);
    GC gc = XCreateGC(dpy, w, 0, nullptr);
    for (unsigned long frame = 0;; ++frame) {
        XSetForeground(dpy, gc, (frame * 0x050301) & 0xffffff);
        XFillRectangle(dpy, w, gc, 0, 0, area.width(), area.height());
        XSetForeground(dpy, gc, ~(frame * 0x050301) & 0xffffff);
        XFillRectangle(dpy, w, gc, int(frame * 7 % unsigned(area.width() - 80)), 40, 80, 80);
        XSync(dpy, False);
        usleep(8333);
    }
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Cost {
    double program = 0; // fraction of one core
    double server = 0;
    double framesPerSecond = 0; // updates of the zoom panel seen on the server
    double total() const { return program + server; }
};

// Counts the updates of a window as the server reports them (damage).
struct UpdateCounter {
    Display *dpy = nullptr;
    int damageEvent = 0;
    Damage damage = 0;
    int count = 0;
    void watch(Display *display, unsigned long window)
    {
        dpy = display;
        int error = 0;
        XDamageQueryExtension(dpy, &damageEvent, &error);
        damage = XDamageCreate(dpy, window, XDamageReportNonEmpty);
        XSync(dpy, False);
    }
    void poll()
    {
        while (dpy && XPending(dpy)) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == damageEvent + XDamageNotify) {
                ++count;
                XDamageSubtract(dpy, damage, None, None);
            }
        }
    }
    void stop()
    {
        if (damage)
            XDamageDestroy(dpy, damage);
        damage = 0;
        poll();
        dpy = nullptr;
    }
};

Cost measure(pid_t server, int ms, const std::function<void()> &perFrame = {}, UpdateCounter *updates = nullptr)
{
    QTimer polling;
    if (updates) {
        QObject::connect(&polling, &QTimer::timeout, [updates] { updates->poll(); });
        polling.start(2);
    }
    const int updatesBefore = updates ? updates->count : 0;
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    if (perFrame) {
        QObject::connect(&frames, &QTimer::timeout, perFrame);
        frames.start(16);
    }
    const double p0 = cpuSeconds(getpid()), s0 = cpuSeconds(server);
    QElapsedTimer wall;
    wall.start();
    runFor(ms);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    return Cost{(cpuSeconds(getpid()) - p0) / seconds, (cpuSeconds(server) - s0) / seconds,
                updates ? (updates->count - updatesBefore) / seconds : 0};
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy || !capture::CaptureConnection::shared()) {
        std::fprintf(stderr, "zoom_bench needs an X display\n");
        return 77;
    }
    const pid_t server = serverPid(ConnectionNumber(dpy));
    const int width = DisplayWidth(dpy, DefaultScreen(dpy)), height = DisplayHeight(dpy, DefaultScreen(dpy));
    std::printf("display %dx%d, X server pid %d\n", width, height, int(server));

    const QPoint centre(width / 2, height / 2);
    const pid_t content = startChangingContent(QRect(centre - QPoint(320, 180), QSize(640, 360)));
    runFor(500);

    ScreenZoom zoom;
    if (!zoom.unavailableReason().isEmpty()) {
        std::fprintf(stderr, "zoom unavailable: %s\n", qPrintable(zoom.unavailableReason()));
        kill(content, SIGTERM);
        return 77;
    }
    // The effect panels, one per screen, as the program keeps them.
    std::vector<std::unique_ptr<RipplePanel>> panels;
    QSet<quint32> panelWindows;
    // (--no-effect-panels: without them, for comparison.)
    const bool withPanels = !app.arguments().contains(QStringLiteral("--no-effect-panels"));
    for (QScreen *screen : withPanels ? QGuiApplication::screens() : QList<QScreen *>()) {
        panels.push_back(
            std::make_unique<RipplePanel>(PanelScreen{QRectF(screen->geometry()), screen->devicePixelRatio(), screen}));
        panelWindows.insert(panels.back()->windowNumber());
    }
    runFor(300);
    zoom.enabled = true;
    zoom.magnification = 2.0;
    zoom.rebuildWindows(panelWindows);
    Display *captureDisplay = capture::CaptureConnection::shared()->display();

    XTestFakeMotionEvent(dpy, -1, centre.x(), centre.y(), 0);
    XSync(dpy, False);

    // Starts a zoom the way a hold does; answers the time from the hold
    // firing to the first magnified frame drawn, in ms.
    auto zoomIn = [&]() -> double {
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XSync(dpy, False);
        zoom.observe(MouseEventKind::Press, 0, QPointF(centre), 1, {});
        const auto token = zoom.holdToken();
        if (!token)
            return -1;
        QElapsedTimer t;
        t.start();
        zoom.holdTimerFired(*token); // what the 0.5 s timer does
        while (!zoom.presented() && t.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        XSync(captureDisplay, False); // the server has drawn it
        const double ms = double(t.nsecsElapsed()) / 1e6;
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XSync(dpy, False);
        return zoom.presented() ? ms : -1;
    };

    std::vector<double> latencies;
    for (int i = 0; i < 15; ++i) {
        const double ms = zoomIn();
        if (ms < 0) {
            std::fprintf(stderr, "the zoom did not start\n");
            kill(content, SIGTERM);
            return 1;
        }
        latencies.push_back(ms);
        runFor(100);
        zoom.reset();
        runFor(100);
    }
    const double firstLatency = latencies.front(); // the first zoom of the process
    std::sort(latencies.begin(), latencies.end());
    const double medianLatency = latencies[latencies.size() / 2], worstLatency = latencies.back();
    std::printf("hold fired -> first magnified frame, %zu effect panel(s) present: median %.1f ms, worst %.1f ms, "
                "first zoom %.1f ms (target < 50 ms)\n",
                panels.size(), medianLatency, worstLatency, firstLatency);

    // Zoomed, pointer still, content changing.
    zoomIn();
    runFor(500); // past the 0.3 s zoom-in
    Display *watcher = XOpenDisplay(nullptr);
    UpdateCounter updates;
    updates.watch(watcher, zoom.overlayWindowIDs().value(0));
    const Cost still = measure(server, 5000, {}, &updates);
    // Zoomed, pointer moving every frame (the picture shifts; the uncovered
    // strips and the changed area are drawn, together, once per refresh).
    int step = 0;
    const Cost moving = measure(
        server, 5000,
        [&] {
            XTestFakeRelativeMotionEvent(dpy, (step++ / 60) % 2 ? -2 : 2, 0, 0);
            XFlush(dpy);
        },
        &updates);
    updates.stop();
    zoom.reset();
    runFor(300);

    // The plain grab: the whole root through MIT-SHM, 60 times a second.
    XShmSegmentInfo shm{};
    XImage *image = XShmCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), unsigned(DefaultDepth(dpy, 0)),
                                    ZPixmap, nullptr, &shm, unsigned(width), unsigned(height));
    shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char *>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(dpy, &shm);
    XSync(dpy, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    const Cost grab = measure(server, 5000, [&] { XShmGetImage(dpy, DefaultRootWindow(dpy), image, 0, 0, AllPlanes); });
    XShmDetach(dpy, &shm);
    shmdt(shm.shmaddr);

    // What a recording of the display would pay per frame: the scene with
    // the program's windows left out, composed and read back through MIT-SHM.
    double composeMs = 0, readMs = 0;
    int failedReads = 0;
    {
        capture::SceneCompositor scene(
            *capture::CaptureConnection::shared(),
            capture::CaptureScene{QRect(0, 0, width, height), capture::CaptureScene::Rule::ExceptWindows, {}});
        capture::ShmFrameReader reader(*capture::CaptureConnection::shared(), QSize(width, height));
        const int frames = 60;
        for (int i = 0; i < frames; ++i) {
            QElapsedTimer t;
            t.start();
            scene.compose();
            XSync(captureDisplay, False);
            composeMs += double(t.nsecsElapsed()) / 1e6;
            t.restart();
            if (!reader.read(scene.pixmap()))
                ++failedReads;
            readMs += double(t.nsecsElapsed()) / 1e6;
            runFor(16);
        }
        composeMs /= frames;
        readMs /= frames;
    }

    auto line = [](const char *name, const Cost &c) {
        std::printf("%-44s program %5.1f %%  X server %5.1f %%  together %5.1f %% of one core", name, c.program * 100,
                    c.server * 100, c.total() * 100);
        if (c.framesPerSecond > 0)
            std::printf(", %.0f panel updates/s", c.framesPerSecond);
        std::printf("\n");
    };
    line("zoomed x2, pointer still, content changing", still);
    line("zoomed x2, pointer moving, content changing", moving);
    line("plain MIT-SHM root grab at 60 fps", grab);
    std::printf("ratio zoom / plain grab: still %.2f, moving %.2f\n", still.total() / grab.total(),
                moving.total() / grab.total());
    std::printf("recording read-back of the whole display: compose %.2f ms (what changed), MIT-SHM read %.2f ms a "
                "frame\n",
                composeMs, readMs);
    if (failedReads > 0)
        std::printf("MIT-SHM read failed %d times of 60\n", failedReads);

    kill(content, SIGTERM);
    waitpid(content, nullptr, 0);
    const bool met = worstLatency < 50 && still.total() < 0.30 && moving.total() < 0.30;
    std::printf("%s\n", met ? "targets met" : "TARGET MISSED");
    return met ? 0 : 1;
}
