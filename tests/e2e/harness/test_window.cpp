// A plain X window of one colour that reports every pointer button it gets.
//
//   veltrim-e2e-window --geometry WxH+X+Y --color '#rrggbb' [--alpha A] [--name NAME]
//
// With --alpha the window has a 32-bit visual and that opacity, so a
// compositing manager blends it over what lies below.
// Prints "ready <window id>" once the window is mapped and exposed, then one
// line per button event:
//   press|release <button> <x> <y> <root x> <root y> <server time ms> <monotonic s>
// Every line is flushed at once. Ends on SIGTERM or when the display closes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int)
{
    stopRequested = 1;
}

double monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int usage()
{
    std::fprintf(stderr, "usage: veltrim-e2e-window --geometry WxH+X+Y --color '#rrggbb' [--alpha A] [--name NAME]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int x = 0, y = 0;
    unsigned w = 0, h = 0;
    unsigned long rgb = 0xffffff;
    std::string name = "veltrim-e2e-window";
    double alpha = -1;
    bool haveGeometry = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char *value = argv[i + 1];
        if (key == "--geometry") {
            const int flags = XParseGeometry(value, &x, &y, &w, &h);
            haveGeometry = (flags & WidthValue) && (flags & HeightValue) && (flags & XValue) && (flags & YValue);
        } else if (key == "--color" && value[0] == '#' && std::strlen(value) == 7) {
            rgb = std::strtoul(value + 1, nullptr, 16);
        } else if (key == "--alpha") {
            alpha = std::strtod(value, nullptr);
            if (!(alpha >= 0 && alpha <= 1))
                return usage();
        } else if (key == "--name") {
            name = value;
        } else {
            return usage();
        }
    }
    if (!haveGeometry || w == 0 || h == 0)
        return usage();

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | ExposureMask | StructureNotifyMask;
    unsigned long mask = CWBackPixel | CWEventMask;
    int depth = CopyFromParent;
    Visual *visual = CopyFromParent;
    if (alpha < 0) {
        // A 24-bit TrueColor visual takes the colour as the pixel value itself.
        attributes.background_pixel = rgb;
    } else {
        XVisualInfo info{};
        if (!XMatchVisualInfo(display, screen, 32, TrueColor, &info)) {
            std::fprintf(stderr, "the X server has no 32-bit visual\n");
            return 1;
        }
        depth = 32;
        visual = info.visual;
        attributes.colormap = XCreateColormap(display, RootWindow(display, screen), visual, AllocNone);
        attributes.border_pixel = 0;
        // Premultiplied ARGB, as compositing managers read it.
        auto premultiplied = [&](unsigned long c) { return (unsigned long)(double(c & 0xff) * alpha + 0.5); };
        attributes.background_pixel = (premultiplied(0xff) << 24) | (premultiplied(rgb >> 16) << 16) |
                                      (premultiplied(rgb >> 8) << 8) | premultiplied(rgb);
        mask |= CWColormap | CWBorderPixel;
    }
    const Window window = XCreateWindow(display, RootWindow(display, screen), x, y, w, h, 0, depth, InputOutput, visual,
                                        mask, &attributes);
    XStoreName(display, window, name.c_str());
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = int(w);
    hints.height = int(h);
    XSetWMNormalHints(display, window, &hints);
    XMapWindow(display, window);
    XFlush(display);

    bool mapped = false, exposed = false, announced = false;
    const int fd = ConnectionNumber(display);
    while (!stopRequested) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type) {
            case MapNotify:
                mapped = true;
                break;
            case Expose:
                exposed = true;
                break;
            case ButtonPress:
            case ButtonRelease: {
                const XButtonEvent &b = event.xbutton;
                std::printf("%s %u %d %d %d %d %lu %.6f\n", event.type == ButtonPress ? "press" : "release", b.button,
                            b.x, b.y, b.x_root, b.y_root, b.time, monotonicNow());
                std::fflush(stdout);
                break;
            }
            default:
                break;
            }
        }
        if (mapped && exposed && !announced) {
            XSync(display, False);
            std::printf("ready 0x%lx\n", window);
            std::fflush(stdout);
            announced = true;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) < 0 && errno != EINTR)
            break;
        if (p.revents & (POLLHUP | POLLERR))
            break;
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
