// Measures what the click effects cost the running program on the current X
// display (scripts/bench.sh gives it a 1920x1080 Xvfb with xcompmgr):
//
//   idle     effects on, nothing animating, spotlight off: CPU time over the
//            window and how often the program's threads wake up (voluntary
//            context switches from /proc/<pid>/task/*/status; a running
//            60 Hz timer alone would cost 60 a second), plus the system calls
//            strace counts over part of the window when strace can attach;
//   storm    20 clicks a second for 10 s: CPU time of the program;
//   drag     a drag across the screen for 5 s, 60 steps a second, with its
//            trail: CPU time of the program;
//   latency  100 clicks: from the press reaching the program to the first
//            painted frame that draws its effect (the program's own trace,
//            VELTRIM_TRACE_FILE), and from the XTest click to the effect
//            being on screen (grabs of the point).
//
// With a compositing manager on the display, all of it is then measured
// again on a display of its own without one (scripts/with-x.sh
// --no-compositor), where the panels are shaped to the pixels they draw.
//
// Usage: effects_bench [--idle-seconds S] [--storm-seconds S] [--clicks N]
#include "Pixels.h"
#include "Processes.h"
#include "XScreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

// Xlib's macros (None, Bool...) clash with Qt's names: after Qt.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

using namespace veltrim::e2e;

namespace {

struct Stats {
    double median = 0, p90 = 0, max = 0;
    int count = 0;
};

Stats stats(std::vector<double> v)
{
    Stats s;
    s.count = int(v.size());
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    s.p90 = at(0.9);
    s.max = v.back();
    return s;
}

struct ThreadCounts {
    qint64 switches = 0;
    double cpu = 0; // seconds
};

// Voluntary context switches and CPU time per thread ("name/tid").
std::map<QString, ThreadCounts> countsByThread(qint64 pid)
{
    std::map<QString, ThreadCounts> result;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromLocal8Bit(comm.readAll().trimmed()) + QLatin1Char('/') + tid;
        ThreadCounts &counts = result[name];
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                counts.switches = line.mid(24).trimmed().toLongLong();
        counts.cpu = cpuSeconds(QStringLiteral("%1/task/%2").arg(pid).arg(tid));
    }
    return result;
}

void figure(const char *name, double value, const char *unit, const QString &note = {})
{
    std::printf("%-34s %10.3f %-6s %s\n", name, value, unit, qPrintable(note));
    std::fflush(stdout);
}

// CPU share of one core and wake-ups of the program over `seconds`.
struct Measured {
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
    std::map<QString, ThreadCounts> perThread; // over the window
};

Measured measureWhile(qint64 pid, double seconds, const std::function<void()> &during = {})
{
    const double c0 = cpuSeconds(pid);
    const auto w0 = countsByThread(pid);
    const double t0 = monotonicNow();
    if (during)
        during();
    const double remaining = t0 + seconds - monotonicNow();
    if (remaining > 0)
        sleepMs(int(remaining * 1000));
    const double elapsed = monotonicNow() - t0;
    const double c1 = cpuSeconds(pid);
    const auto w1 = countsByThread(pid);
    Measured w;
    w.cpuPercent = 100.0 * (c1 - c0) / elapsed;
    qint64 total = 0;
    for (const auto &[name, counts] : w1) {
        const auto before = w0.find(name);
        ThreadCounts d = counts;
        if (before != w0.end()) {
            d.switches -= before->second.switches;
            d.cpu -= before->second.cpu;
        }
        w.perThread[name] = d;
        total += d.switches;
    }
    w.wakeupsPerSecond = double(total) / elapsed;
    return w;
}

// Wake-ups per second and CPU share of each thread that woke.
QString threadNote(const Measured &w, double seconds)
{
    QStringList parts;
    for (const auto &[name, counts] : w.perThread)
        if (counts.switches > 0)
            parts << QStringLiteral("%1: %2/s, %3 %")
                         .arg(name)
                         .arg(double(counts.switches) / seconds, 0, 'f', 1)
                         .arg(100 * counts.cpu / seconds, 0, 'f', 1);
    return parts.isEmpty() ? QStringLiteral("(no thread woke)")
                           : QStringLiteral("(") + parts.join(QStringLiteral("; ")) + QLatin1Char(')');
}

// System calls of the program over `seconds`, counted by strace; empty when
// strace is missing or may not attach.
QString straceSummary(qint64 pid, double seconds, qint64 *calls)
{
    *calls = -1;
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("strace.txt"));
    QProcess strace;
    strace.setProcessChannelMode(QProcess::MergedChannels);
    strace.start(QStringLiteral("strace"), {QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("-o"), out,
                                            QStringLiteral("-p"), QString::number(pid)});
    if (!strace.waitForStarted(3000))
        return {};
    sleepMs(int(seconds * 1000));
    // strace ends at once when it may not attach.
    const bool attached = strace.state() == QProcess::Running;
    ::kill(pid_t(strace.processId()), SIGINT);
    strace.waitForFinished(5000);
    QFile f(out);
    if (!attached || !f.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(strace.readAll()).trimmed();
    *calls = 0; // an empty table has no total line
    QStringList top;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QList<QByteArray> cols = raw.simplified().split(' ');
        if (cols.size() < 5 || cols[0].startsWith('%') || cols[0].startsWith('-'))
            continue;
        if (cols.last() == "total")
            *calls = cols[3].toLongLong();
        else if (top.size() < 4)
            top << QStringLiteral("%1 %2").arg(QString::fromLatin1(cols.last()), QString::fromLatin1(cols[3]));
    }
    return top.join(QStringLiteral(", "));
}

// Adds up what a window puts on screen: the rectangles of its damage events
// (each paint of the program arrives as one or more), on a connection of its
// own.
class DamageCounter
{
public:
    explicit DamageCounter(unsigned long window)
    {
        m_display = XOpenDisplay(nullptr);
        int error = 0;
        if (!m_display || !XDamageQueryExtension(m_display, &m_event, &error))
            return;
        m_damage = XDamageCreate(m_display, window, XDamageReportRawRectangles);
        XSync(m_display, False);
    }
    ~DamageCounter()
    {
        if (m_display) {
            if (m_damage)
                XDamageDestroy(m_display, m_damage);
            XCloseDisplay(m_display);
        }
    }
    bool valid() const { return m_damage != 0; }
    void reset()
    {
        drain();
        pixels = 0;
        rectangles = 0;
    }
    void drain()
    {
        if (!m_damage)
            return;
        while (XPending(m_display)) {
            XEvent e;
            XNextEvent(m_display, &e);
            if (e.type == m_event + XDamageNotify) {
                const auto &d = reinterpret_cast<const XDamageNotifyEvent &>(e);
                pixels += qint64(d.area.width) * d.area.height;
                ++rectangles;
            }
        }
    }
    qint64 pixels = 0;
    qint64 rectangles = 0;

private:
    Display *m_display = nullptr;
    int m_event = 0;
    Damage m_damage = 0;
};

int argument(const QStringList &args, const QString &name, int fallback)
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int idleSeconds = argument(args, QStringLiteral("--idle-seconds"), 10);
    const int stormSeconds = argument(args, QStringLiteral("--storm-seconds"), 10);
    const int latencyClicks = argument(args, QStringLiteral("--clicks"), 100);

    std::printf("== click effects ==\n");
    if (veltrimBinary().isEmpty()) {
        std::printf("skipped: this build has no veltrim program\n");
        return 77;
    }
    XScreen x;
    if (!x.error().isEmpty()) {
        std::fprintf(stderr, "effects_bench: %s\n", qPrintable(x.error()));
        return 1;
    }
    std::printf("display %dx%d, compositing manager %s\n", x.size().width(), x.size().height(),
                x.compositorRunning() ? "running" : "NOT running");

    QTemporaryDir scratch;
    const QString tracePath = scratch.filePath(QStringLiteral("trace.txt"));
    VeltrimApp program(veltrimBinary());
    program.setEnvironment(QStringLiteral("VELTRIM_TRACE_FILE"), tracePath);
    QString error;
    if (!program.start(&error) || !program.waitUntilReady(x, 15000, &error)) {
        std::fprintf(stderr, "effects_bench: %s\n", qPrintable(error));
        return 1;
    }
    const qint64 pid = program.pid();
    // The program opens its settings window at launch; a user closes it and
    // the program goes on in the tray.
    const QRect screen(QPoint(0, 0), x.size());
    for (const TopLevel &t : x.windowsOf(pid, true))
        if (t.geometry != screen) {
            x.closeWindow(t.id);
            std::printf("closed the program's window \"%s\" (%dx%d)\n", qPrintable(t.name), t.geometry.width(),
                        t.geometry.height());
        }
    waitUntil(
        [&] {
            for (const TopLevel &t : x.windowsOf(pid, true))
                if (t.geometry != screen)
                    return false;
            return true;
        },
        3000);
    // A plain window under the effects, below the tray.
    TestWindow window(QRect(0, 40, x.size().width(), x.size().height() - 40), QColor(235, 235, 235),
                      QStringLiteral("bench"));
    if (!window.start(&error)) {
        std::fprintf(stderr, "effects_bench: %s\n", qPrintable(error));
        return 1;
    }
    sleepMs(2000);

    // Idle.
    const Measured idle = measureWhile(pid, idleSeconds);
    figure("idle CPU", idle.cpuPercent, "%core", QStringLiteral("target < 0.5, over %1 s").arg(idleSeconds));
    figure("idle wake-ups", idle.wakeupsPerSecond, "1/s",
           QStringLiteral("a 60 Hz timer would be >= 60 ") + threadNote(idle, idleSeconds));
    qint64 calls = -1;
    const QString top = straceSummary(pid, 5, &calls);
    if (calls >= 0)
        figure("idle system calls (strace, 5 s)", double(calls) / 5, "1/s", top);
    else
        std::printf("idle system calls: strace not available or may not attach %s\n", qPrintable(top));

    // Click storm: 20 clicks a second at spread-out points of the window.
    const QRect area = window.geometry().adjusted(80, 80, -80, -80);
    quint32 seed = 12345;
    auto next = [&](int range) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % quint32(range));
    };
    const int stormClicks = 20 * stormSeconds;
    unsigned long overlay = 0;
    for (const TopLevel &t : x.windowsOf(pid, true))
        if (t.geometry == screen)
            overlay = t.id;
    auto damage = std::make_unique<DamageCounter>(overlay);
    damage->reset();
    const Measured storm = measureWhile(pid, stormSeconds, [&] {
        const double start = monotonicNow();
        for (int i = 0; i < stormClicks; ++i) {
            const double when = start + i * 0.05;
            const double wait = when - monotonicNow();
            damage->drain();
            if (wait > 0)
                sleepMs(int(wait * 1000));
            x.moveTo(area.topLeft() + QPoint(next(area.width()), next(area.height())));
            x.click(i % 4 == 3 ? 3 : 1);
        }
    });
    figure("click storm CPU", storm.cpuPercent, "%core",
           QStringLiteral("target <= 10, %1 clicks over %2 s").arg(stormClicks).arg(stormSeconds));
    figure("click storm wake-ups", storm.wakeupsPerSecond, "1/s", threadNote(storm, stormSeconds));
    damage->drain();
    if (damage->valid())
        figure("click storm pixels drawn", double(damage->pixels) / stormSeconds / 1e6, "Mpx/s",
               QStringLiteral("damage of the overlay window, %1 rectangles a second; the screen is %2 Mpx")
                   .arg(double(damage->rectangles) / stormSeconds, 0, 'f', 0)
                   .arg(x.size().width() * x.size().height() / 1e6, 0, 'f', 2));
    // Gone before the program (and its window) ends.
    damage.reset();
    sleepMs(1500);
    // A drag with its trail: 300 steps of 5 pixels, 60 a second.
    const int dragSeconds = 5;
    const Measured drag = measureWhile(pid, dragSeconds, [&] {
        x.moveTo(area.topLeft());
        x.press(1);
        const double start = monotonicNow();
        for (int i = 0; i < 60 * dragSeconds; ++i) {
            const double wait = start + i / 60.0 - monotonicNow();
            if (wait > 0)
                sleepMs(int(wait * 1000));
            x.moveBy(i % 120 < 60 ? 5 : -5, i % 240 < 120 ? 2 : -2);
        }
        x.release(1);
    });
    figure("drag with trail CPU", drag.cpuPercent, "%core",
           QStringLiteral("%1 s of a drag, 60 steps a second").arg(dragSeconds));
    sleepMs(1500); // the last effects end
    const Measured after = measureWhile(pid, idleSeconds);
    figure("idle after the storm: CPU", after.cpuPercent, "%core",
           QStringLiteral("%1 s from 1.5 s after the last click").arg(idleSeconds));
    figure("idle after the storm: wake-ups", after.wakeupsPerSecond, "1/s", threadNote(after, idleSeconds));

    // Latency, one click at a time at points far apart, each point used again
    // only after its previous effect has ended.
    const int traceLinesBefore = [&] {
        QFile f(tracePath);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }();
    const QPoint spots[] = {{300, 250}, {700, 250}, {1100, 250}, {1500, 250},
                            {300, 750}, {700, 750}, {1100, 750}, {1500, 750}};
    std::vector<double> sent, onScreen;
    for (int i = 0; i < latencyClicks; ++i) {
        const QPoint at = spots[i % 8];
        x.moveTo(at);
        sleepMs(20);
        const Rgb background = window.color();
        const double t = monotonicNow();
        x.click(1);
        sent.push_back(t);
        double seen = -1;
        // The first change within 12 pixels of the point: without a
        // compositing manager the translucent disc at the point itself does
        // not show, the rings round it do.
        const QRect near(at - QPoint(12, 12), QSize(25, 25));
        waitUntil(
            [&] {
                const Shot s = x.grab(near);
                for (int yy = near.top(); yy <= near.bottom(); ++yy)
                    for (int xx = near.left(); xx <= near.right(); ++xx)
                        if (s.at(QPoint(xx, yy)) != background) {
                            seen = s.takenAt;
                            return true;
                        }
                return false;
            },
            500, 0);
        if (seen > 0)
            onScreen.push_back((seen - t) * 1000);
        sleepMs(std::max(0, int((t + 0.25 - monotonicNow()) * 1000)));
    }
    sleepMs(300);
    std::vector<double> toFrame, toProgram;
    {
        QFile f(tracePath);
        if (f.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = f.readAll().split('\n');
            for (qsizetype i = traceLinesBefore; i < lines.size(); ++i) {
                const QList<QByteArray> col = lines[i].split(' ');
                if (col.size() != 3 || col[0] != "click")
                    continue;
                const double press = col[1].toDouble(), frame = col[2].toDouble();
                toFrame.push_back((frame - press) * 1000);
                const qsizetype k = i - traceLinesBefore;
                if (k < qsizetype(sent.size()))
                    toProgram.push_back((press - sent[size_t(k)]) * 1000);
            }
        }
    }
    const Stats frame = stats(toFrame), input = stats(toProgram), visible = stats(onScreen);
    if (frame.count == 0) {
        std::printf("press-to-frame latency: no trace lines (VELTRIM_TRACE_FILE not supported by this program?)\n");
    } else {
        figure("press -> painted frame, median", frame.median, "ms",
               QStringLiteral("target <= 16; p90 %1, max %2, %3 clicks")
                   .arg(frame.p90, 0, 'f', 2)
                   .arg(frame.max, 0, 'f', 2)
                   .arg(frame.count));
        figure("XTest click -> press delivered", input.median, "ms",
               QStringLiteral("median; p90 %1").arg(input.p90, 0, 'f', 2));
    }
    figure("XTest click -> on screen, median", visible.median, "ms",
           QStringLiteral("p90 %1, max %2, %3 of %4 seen (includes the compositing manager)")
               .arg(visible.p90, 0, 'f', 2)
               .arg(visible.max, 0, 'f', 2)
               .arg(visible.count)
               .arg(latencyClicks));

    if (!program.stop(5000, &error)) {
        std::fprintf(stderr, "effects_bench: %s\n", qPrintable(error));
        return 1;
    }

    // The same again where no compositing manager runs.
    int bare = 0;
    if (x.compositorRunning() && !args.contains(QStringLiteral("--no-second-run"))) {
        std::printf("\n");
        QProcess again;
        again.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList forward = args.mid(1);
        forward << QStringLiteral("--no-second-run");
        again.start(sourceDir() + QStringLiteral("/scripts/with-x.sh"),
                    QStringList{QStringLiteral("--no-compositor"), QStringLiteral("--no-sound"),
                                QStringLiteral("--size"),
                                QStringLiteral("%1x%2").arg(x.size().width()).arg(x.size().height()),
                                QStringLiteral("--"), app.applicationFilePath()} +
                        forward);
        again.waitForFinished(-1);
        bare = again.exitStatus() == QProcess::NormalExit ? again.exitCode() : 1;
    }

    QStringList missed;
    if (bare != 0)
        missed << QStringLiteral("without a compositing manager (above)");
    if (idle.cpuPercent >= 0.5)
        missed << QStringLiteral("idle CPU %1 % (< 0.5)").arg(idle.cpuPercent, 0, 'f', 2);
    // Without a timer nothing wakes the program; allow the odd stray wake-up.
    if (idle.wakeupsPerSecond >= 1)
        missed << QStringLiteral("idle wake-ups %1/s (a timer runs)").arg(idle.wakeupsPerSecond, 0, 'f', 1);
    if (storm.cpuPercent > 10)
        missed << QStringLiteral("click storm CPU %1 % (<= 10)").arg(storm.cpuPercent, 0, 'f', 1);
    if (frame.count == 0 || frame.median > 16)
        missed << QStringLiteral("press-to-frame median %1 ms (<= 16)").arg(frame.median, 0, 'f', 2);
    if (missed.isEmpty()) {
        std::printf("targets met\n");
        return 0;
    }
    std::printf("targets NOT met: %s\n", qPrintable(missed.join(QStringLiteral("; "))));
    return 1;
}
