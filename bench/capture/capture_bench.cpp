// Cost of a recording's screen capture on the display it runs on
// (scripts/bench.sh gives it a 1920x1080 Xvfb with xcompmgr; run it under
// scripts/with-x.sh --no-compositor for the other case):
//  - CPU of this program plus the X server while the whole display is
//    captured at 1920×1080, 30 and 60 frames a second, with another
//    program's window changing 120 times a second and one window of this
//    program on screen (left out of the picture) beside an effect panel
//    (kept); in two layouts: the changing window fills the screen, under the
//    program's window (the worst case: what lies under a left-out window is
//    kept as a pixmap of its own, which without a compositing manager costs
//    the server a second copy of all the window draws), and the changing
//    window fills the lower half, the program's window standing over the
//    still upper half (as the recording indicator stands over a desktop's
//    bar);
//  - once with the scene composed from the windows' pixmaps, once with the
//    root grabbed and patched where the program's windows lie;
//  - beside a plain MIT-SHM grab of the root at the same rates (what a
//    capture that leaves nothing out pays).
// The changing window costs the X server on its own; that part is measured
// first, with nothing captured, and shown apart ("above the content").
// Frames go to a sink that lets go of them at once: the encoder's cost is
// the video writer's benchmark. The machine may be busy with other work:
// every figure is the median of several rounds, the methods taking turns.
// Arguments: seconds a run (8), rounds (3), the output size (the display's;
// e.g. 1920x1080 on a 3840x2160 display for a 4K screen recorded at Full HD).
#include "../ProcessFigures.h"
#include "platform/capture/FrameGrabber.h"
#include "platform/x11/OverlayWindow.h"
#include "recording/ScreenCaptureSource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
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

// Another program's window whose every pixel changes 120 times a second,
// like a playing video.
pid_t startChangingScreen(QRect geometry)
{
    const QSize size = geometry.size();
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
    const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), geometry.x(), geometry.y(), unsigned(size.width()),
                                   unsigned(size.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(dpy, w);
    XLowerWindow(dpy, w);
    GC gc = XCreateGC(dpy, w, 0, nullptr);
    for (unsigned long frame = 0;; ++frame) {
        XSetForeground(dpy, gc, (frame * 0x050301) & 0xffffff);
        XFillRectangle(dpy, w, gc, 0, 0, unsigned(size.width()), unsigned(size.height()));
        XSetForeground(dpy, gc, ~(frame * 0x050301) & 0xffffff);
        XFillRectangle(dpy, w, gc, int(frame * 7 % unsigned(size.width() - 200)), 300, 200, 200);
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
    double seconds = 0;
};

Cost measure(pid_t server, int ms)
{
    const double p0 = cpuSeconds(getpid()), s0 = cpuSeconds(server);
    QElapsedTimer wall;
    wall.start();
    runFor(ms);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    return Cost{(cpuSeconds(getpid()) - p0) / seconds, (cpuSeconds(server) - s0) / seconds, seconds};
}

class Solid : public QWidget
{
public:
    explicit Solid(QColor colour)
        : m_colour(colour)
    {}

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "capture_bench needs an X display\n");
        return 77;
    }
    const pid_t server = serverPid(ConnectionNumber(dpy));
    const QSize size(DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy)));
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    QSize output = size;
    if (argc > 3) {
        const QStringList parts = QString::fromLatin1(argv[3]).split(u'x');
        if (parts.size() == 2)
            output = QSize(parts[0].toInt(), parts[1].toInt());
    }
    if (output != size)
        std::printf("frames scaled to %dx%d\n", output.width(), output.height());
    std::printf("display %dx%d, X server pid %d, %d s a run, %d rounds\n", size.width(), size.height(), int(server),
                seconds, rounds);

    // The program's own windows: a settings window (left out) and an effect
    // panel (kept).
    Solid settings(QColor(40, 160, 90));
    settings.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    settings.setGeometry(200, 200, 640, 420);
    settings.show();
    OverlayWindow panel;
    panel.setGeometry(1200, 600, 300, 200);
    panel.setContentWidget(new Solid(QColor(255, 200, 0, 160)));
    panel.setDrawnRegion(QRegion(0, 0, 300, 200));
    panel.show();

    // One configuration's figures over the rounds.
    struct Figures {
        std::vector<double> program, server, above, framesPerSecond;
        qint64 repeated = 0, dropped = 0;
        void add(const Cost &c, double serverAlone, double fps)
        {
            program.push_back(c.program);
            server.push_back(c.server);
            above.push_back(c.server - serverAlone);
            framesPerSecond.push_back(fps);
        }
    };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::vector<std::pair<std::string, Figures>> results;
    auto figures = [&results](const std::string &name) -> Figures & {
        for (auto &entry : results)
            if (entry.first == name)
                return entry.second;
        results.emplace_back(name, Figures{});
        return results.back().second;
    };

    // The plain grab's shared memory.
    XShmSegmentInfo shm{};
    XImage *image = XShmCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), unsigned(DefaultDepth(dpy, 0)),
                                    ZPixmap, nullptr, &shm, unsigned(size.width()), unsigned(size.height()));
    shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(size.height()), IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char *>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(dpy, &shm);
    XSync(dpy, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);

    struct Method {
        const char *name;
        capture::AreaGrabber::Method method;
    };
    const Method methods[] = {{"composed scene", capture::AreaGrabber::Method::composeScene},
                              {"root grab, patched", capture::AreaGrabber::Method::patchRootGrab}};
    struct Layout {
        const char *name;
        QRect changing; // the other program's changing window
        QRect settings; // the program's window, left out
    };
    const int half = size.height() / 2;
    const Layout layouts[] = {
        {"under:", QRect(QPoint(0, 0), size), QRect(200, 200, 640, 420)},
        {"beside:", QRect(0, half, size.width(), size.height() - half), QRect(200, 100, 640, half - 200)},
    };
    pid_t content = 0;
    for (int round = 0; round < rounds * 2; ++round) {
        // The layouts take turns, each for a round.
        const Layout &layout = layouts[round % 2];
        if (content) {
            kill(content, SIGTERM);
            waitpid(content, nullptr, 0);
        }
        content = startChangingScreen(layout.changing);
        settings.setGeometry(layout.settings);
        runFor(1000);
        const std::string prefix = std::string(layout.name) + " ";
        const Cost alone = measure(server, seconds * 1000);
        figures(prefix + "the changing window alone").add(alone, alone.server, 0);
        for (const int fps : {30, 60}) {
            for (int m = 0; m < 2; ++m) {
                // The methods take turns in each round.
                const Method &method = methods[(m + round) % 2];
                ScreenCaptureSource source(
                    ScreenCaptureTarget::display(QRect(QPoint(0, 0), size), {panel.windowNumber()}), output, fps);
                source.setAreaMethod(method.method);
                std::atomic<qint64> frames{0};
                source.setSink([&frames](const ScreenFrame &) { ++frames; });
                bool started = false, failed = false;
                source.start([&](const Result<void> &r) {
                    started = true;
                    failed = !r.ok();
                });
                QElapsedTimer wait;
                wait.start();
                while (!started && wait.elapsed() < 5000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                if (!started || failed) {
                    std::fprintf(stderr, "the capture did not start\n");
                    kill(content, SIGTERM);
                    return 1;
                }
                runFor(1000);
                const ScreenCaptureSource::Statistics before = source.statistics();
                const qint64 framesBefore = frames.load();
                const Cost cost = measure(server, seconds * 1000);
                const ScreenCaptureSource::Statistics after = source.statistics();
                Figures &f = figures(prefix + method.name + " " + std::to_string(fps));
                f.add(cost, alone.server, double(frames.load() - framesBefore) / cost.seconds);
                f.repeated += after.repeated - before.repeated;
                f.dropped += after.dropped - before.dropped;
                source.stop();
            }
            // The plain grab: the whole root through MIT-SHM, nothing left
            // out, no pointer, on the main thread.
            QTimer timer;
            timer.setTimerType(Qt::PreciseTimer);
            int grabs = 0;
            QObject::connect(&timer, &QTimer::timeout, [&] {
                XShmGetImage(dpy, DefaultRootWindow(dpy), image, 0, 0, AllPlanes);
                ++grabs;
            });
            timer.start(1000 / fps);
            const Cost cost = measure(server, seconds * 1000);
            figures(prefix + "plain MIT-SHM root grab " + std::to_string(fps))
                .add(cost, alone.server, grabs / cost.seconds);
        }
        std::printf("round %d of %d done\n", round + 1, rounds * 2);
        std::fflush(stdout);
    }
    XShmDetach(dpy, &shm);
    shmdt(shm.shmaddr);

    std::printf("medians of %d rounds a layout, %% of one core; \"above\" is the X server above the changing window "
                "alone\n",
                rounds);
    for (const auto &[name, f] : results) {
        std::printf("%-42s program %5.1f  X server %5.1f  above %5.1f  program + above %5.1f", name.c_str(),
                    median(f.program) * 100, median(f.server) * 100, median(f.above) * 100,
                    (median(f.program) + median(f.above)) * 100);
        if (median(f.framesPerSecond) > 0)
            std::printf("  %5.1f frames/s", median(f.framesPerSecond));
        if (f.repeated || f.dropped)
            std::printf(" (repeated %lld, dropped %lld in all)", static_cast<long long>(f.repeated),
                        static_cast<long long>(f.dropped));
        std::printf("\n");
    }
    std::printf("peak memory of this program: %.1f MB\n", peakKilobytes(getpid()) / 1024.0);
    kill(content, SIGTERM);
    waitpid(content, nullptr, 0);
    return 0;
}
