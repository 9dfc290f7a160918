#pragma once

// The changing screen that the recording benchmarks record: a process of the
// benchmark's own (so that its CPU counts for no side) shows screen-like
// pictures that move every frame over the whole display, and flashes a white
// patch on request.
//
//   // main(): if (argv[1] == "--draw") return drawScreen(width, height, rate, scene);
//   Drawer drawer(1920, 1080, 60);   // starts this program with --draw
//   if (!drawer.ready()) ...
//   std::optional<double> shownAt = drawer.flash();

#include "../../tests/recording/e2e/RecordingE2e.h"

#include "MovingDocument.h"
#include "platform/core/Clock.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace veltrim::test {

// What moves on the screen: all of it, or one window on a still desktop
// (the window a demo shows, a quarter of the screen).
enum class Scene { whole, window };

// A screen-like picture that moves: a sliding gradient, boxes travelling at
// different speeds and lines of "text"; in the window scene only inside the
// window, over the still first picture.
inline QImage movingPicture(int width, int height, int frame, Scene scene = Scene::whole)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    paintMovingDocument(painter, width, height, scene == Scene::whole ? frame : 0);
    if (scene == Scene::window) {
        const QRect window(width / 4, height / 4, width / 2, height / 2);
        painter.fillRect(window.adjusted(-2, -24, 2, 2), QColor(60, 60, 70));
        painter.setClipRect(window);
        painter.translate(window.topLeft());
        paintMovingDocument(painter, window.width(), window.height(), frame);
        painter.resetTransform();
        painter.setClipping(false);
    }
    // The flash patch's place stays dark in every picture.
    painter.fillRect(MovingPattern::flashArea, Qt::black);
    return image;
}

// The drawing process: a full-screen window showing the pictures in turn at
// `rate` a second. A line "flash" on its input shows a white patch for 0.2 s
// at once and answers "flash <uptime>" with the moment it was on screen.
inline int drawScreen(int width, int height, int rate, Scene scene = Scene::whole)
{
    Client client;
    if (!client.dpy)
        return 1;
    const ::Window window = client.window(QRect(0, 0, width, height), 0);
    const int depth = DefaultDepth(client.dpy, DefaultScreen(client.dpy));
    GC gc = XCreateGC(client.dpy, window, 0, nullptr);
    std::vector<Pixmap> pixmaps;
    for (int i = 0; i < 16; ++i) {
        QImage image = movingPicture(width, height, i, scene);
        const Pixmap pixmap = XCreatePixmap(client.dpy, window, unsigned(width), unsigned(height), unsigned(depth));
        XImage *x = XCreateImage(client.dpy, DefaultVisual(client.dpy, DefaultScreen(client.dpy)), unsigned(depth),
                                 ZPixmap, 0, reinterpret_cast<char *>(image.bits()), unsigned(width), unsigned(height),
                                 32, int(image.bytesPerLine()));
        XPutImage(client.dpy, pixmap, gc, x, 0, 0, 0, 0, unsigned(width), unsigned(height));
        x->data = nullptr; // the QImage's
        XDestroyImage(x);
        XSync(client.dpy, False);
        pixmaps.push_back(pixmap);
    }
    if (rate <= 0) {
        // A still screen: one picture, then nothing until the bench ends.
        XCopyArea(client.dpy, pixmaps[0], window, gc, 0, 0, unsigned(width), unsigned(height), 0, 0);
        XSync(client.dpy, False);
        std::printf("ready\n");
        std::fflush(stdout);
        char buffer[256];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        return 0;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const double start = Clock::systemUptime();
    double flashEnds = 0;
    std::string input;
    for (long n = 0;; ++n) {
        const double due = start + double(n) / rate;
        for (double wait = due - Clock::systemUptime(); wait > 0; wait = due - Clock::systemUptime()) {
            pollfd fd{STDIN_FILENO, POLLIN, 0};
            if (poll(&fd, 1, int(std::ceil(wait * 1000))) > 0) {
                char buffer[256];
                const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
                if (got <= 0)
                    return 0; // the bench has ended
                input.append(buffer, size_t(got));
                if (input.find("flash\n") != std::string::npos) {
                    input.clear();
                    client.fill(window, MovingPattern::flashArea, sceneWhite);
                    flashEnds = Clock::systemUptime() + 0.2;
                    std::printf("flash %.6f\n", Clock::systemUptime());
                    std::fflush(stdout);
                }
            }
        }
        XCopyArea(client.dpy, pixmaps[size_t(n) % pixmaps.size()], window, gc, 0, 0, unsigned(width), unsigned(height),
                  0, 0);
        if (flashEnds > 0) {
            if (Clock::systemUptime() < flashEnds) {
                XSetForeground(client.dpy, gc, sceneWhite);
                const QRect &r = MovingPattern::flashArea;
                XFillRectangle(client.dpy, window, gc, r.x(), r.y(), unsigned(r.width()), unsigned(r.height()));
            } else {
                flashEnds = 0;
            }
        }
        XSync(client.dpy, False);
    }
}

class Drawer
{
public:
    Drawer(int width, int height, int rate, Scene scene = Scene::whole)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--draw"), QString::number(width), QString::number(height),
                         QString::number(rate),
                         scene == Scene::window ? QStringLiteral("window") : QStringLiteral("whole")});
        m_ready = m_process.waitForReadyRead(60000) && m_process.readLine().startsWith("ready");
    }
    ~Drawer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool ready() const { return m_ready; }
    // Flashes the patch now; answers the uptime at which it was on screen.
    std::optional<double> flash()
    {
        m_process.write("flash\n");
        m_process.waitForBytesWritten(1000);
        const double until = Clock::systemUptime() + 5;
        while (Clock::systemUptime() < until) {
            if (!m_process.canReadLine())
                m_process.waitForReadyRead(100);
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith("flash "))
                    return line.mid(6).toDouble();
            }
        }
        return std::nullopt;
    }

private:
    QProcess m_process;
    bool m_ready = false;
};

} // namespace veltrim::test
