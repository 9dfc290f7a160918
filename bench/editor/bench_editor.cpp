// Figures of the recording editor on one-hour 1080p30 recordings: opening one
// to its first shown frame; exact seeks to a shown frame on a recording with
// a key frame every 2 s and on one with a key frame every 8.3 s (x264's own
// interval, 250 frames); the CPU of playing with a mask and two overlays,
// with the X server's, beside the mpv command playing the same stretch alone
// in a window of the same size (taking turns); and the memory that stays
// with the program after the editor has been opened, used and closed five
// times. Prints each figure with its target and the machine's load; exits 1
// when one misses it.
//
//   bench_editor [--parts opening,seeks,playback,memory] [--rounds N]
//
// The recordings are made once with the ffmpeg command (a flat picture with
// a small moving pattern and a tone, one minute joined sixty times) and kept
// in the cache folder (about 600 MB each); VELTRIM_BENCH_RECORDING names
// another for the 2 s one.
#include "../ProcessFigures.h"

#include "editor/MpvEditPlayer.h"
#include "editor/RecordingEditor.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

using namespace veltrim;

namespace {

template <class Condition>
bool waitFor(Condition done, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Runs the event loop, sleeping between events, for `ms`.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double loadAverage()
{
    double load[3] = {};
    getloadavg(load, 3);
    return load[0];
}

bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

// A one-hour recording with a key frame every `keyFrames` frames, made once.
QString recording(int keyFrames)
{
    if (keyFrames == 60 && !qEnvironmentVariableIsEmpty("VELTRIM_BENCH_RECORDING"))
        return qEnvironmentVariable("VELTRIM_BENCH_RECORDING");
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/veltrim-bench");
    QDir().mkpath(folder);
    const QString hour =
        folder + (keyFrames == 60 ? QStringLiteral("/editor-hour-1080p30.mp4")
                                  : QStringLiteral("/editor-hour-1080p30-keyint%1.mp4").arg(keyFrames));
    if (QFile::exists(hour))
        return hour;
    std::printf("making the one-hour recording once (%s)…\n", qPrintable(hour));
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    const QString minute = folder + QStringLiteral("/minute-%1.mp4").arg(keyFrames);
    const bool made = ffmpeg({"-f",
                              "lavfi",
                              "-i",
                              "color=c=0x1e2a38:s=1920x1080:r=30:d=60",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc2=s=320x180:r=30:d=60",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=f=440:r=48000:d=60",
                              "-filter_complex",
                              "[0][1]overlay=x='mod(t*120,1600)':y=450[v]",
                              "-map",
                              "[v]",
                              "-map",
                              "2:a",
                              "-c:v",
                              "libx264",
                              "-preset",
                              "ultrafast",
                              "-g",
                              QString::number(keyFrames),
                              "-pix_fmt",
                              "yuv420p",
                              "-c:a",
                              "aac",
                              minute});
    QFile list(folder + QStringLiteral("/minutes.txt"));
    list.open(QIODevice::WriteOnly);
    for (int i = 0; i < 60; ++i)
        list.write("file '" + QFile::encodeName(minute) + "'\n");
    list.close();
    const bool joined = made && ffmpeg({"-f", "concat", "-safe", "0", "-i", list.fileName(), "-c", "copy", hour});
    QFile::remove(minute);
    list.remove();
    if (!joined) {
        QFile::remove(hour);
        return {};
    }
    std::printf("made in %.0f s\n", timer.elapsed() / 1000.0);
    return hour;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool report(const char *what, double value, const char *unit, double target)
{
    const bool ok = value <= target;
    std::printf("%-66s %8.1f %s  (target at most %.1f %s, load %.1f)  %s\n", what, value, unit, target, unit,
                loadAverage(), ok ? "ok" : "OVER");
    std::fflush(stdout);
    return ok;
}

// Opens the recording as the program does (read on a thread of its own, the
// window built on this one) and runs the event loop until the editor is
// there; none, with the reason printed, when it does not open.
std::unique_ptr<RecordingEditor> openEditor(const QString &file)
{
    std::optional<Result<std::unique_ptr<RecordingEditor>>> answer;
    QObject context;
    RecordingEditor::open(file, {}, &context,
                          [&answer](Result<std::unique_ptr<RecordingEditor>> opened) { answer = std::move(opened); });
    if (!waitFor([&answer] { return answer.has_value(); }, 120000)) {
        std::printf("the opening never answered\n");
        return nullptr;
    }
    if (!*answer) {
        std::printf("could not open: %s\n", qPrintable(answer->error().message));
        return nullptr;
    }
    return std::move(answer->value());
}

// The longest time the main thread went without turning its event loop,
// seen by a timer due every millisecond: how long the tray, the settings
// window and the click effects would have stood still.
class PauseMeter
{
public:
    PauseMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }
    // Milliseconds.
    double stop()
    {
        tick();
        m_timer.stop();
        return m_longest / 1e6;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The frames the editor's picture has put on screen, and a way to have it
// draw once more.
struct Swaps {
    RecordingEditor &editor;
    MpvEditPlayer *player;
    explicit Swaps(RecordingEditor &editor)
        : editor(editor)
        , player(dynamic_cast<MpvEditPlayer *>(editor.player()))
    {}
    qint64 count() const { return player ? player->framesDrawn() : 0; }
    // The frame mpv has is drawn by the next swap at the latest.
    void drawAgain()
    {
        const qint64 seen = count();
        editor.preview->updateSelection();
        waitFor([&] { return count() > seen; }, 2000);
    }
};

bool opening(const QString &file)
{
    // Three times (the first also pays for the system's file caches).
    // The main thread's longest pause meanwhile beside each.
    std::vector<double> openings, builds, pauses;
    PauseMeter pause;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        pause.start();
        const std::unique_ptr<RecordingEditor> opened = openEditor(file);
        if (!opened)
            return false;
        RecordingEditor &editor = *opened;
        builds.push_back(timer.nsecsElapsed() / 1e6);
        Swaps swaps(editor);
        editor.show();
        if (!waitFor([&] { return std::isfinite(editor.player()->currentTime()) && swaps.count() > 0; })) {
            std::printf("no frame was shown\n");
            return false;
        }
        swaps.drawAgain();
        openings.push_back(timer.nsecsElapsed() / 1e6);
        pauses.push_back(pause.stop());
        editor.window()->close();
        runFor(200);
    }
    std::printf("opening runs: %.0f, %.0f, %.0f ms (reading the recording and building the window: %.0f, %.0f, "
                "%.0f ms; the main thread's longest pause: %.0f, %.0f, %.0f ms)\n",
                openings[0], openings[1], openings[2], builds[0], builds[1], builds[2], pauses[0], pauses[1],
                pauses[2]);
    return report("opening a one-hour 1080p30 recording to its first shown frame", median(openings), "ms", 1000);
}

// Exact seeks to random places, each until the target frame is on screen:
// the seek's end, then the next frame the view draws.
bool seeks(const QString &file, const char *what)
{
    const std::unique_ptr<RecordingEditor> opened = openEditor(file);
    if (!opened)
        return false;
    RecordingEditor &editor = *opened;
    Swaps swaps(editor);
    editor.show();
    waitFor([&] { return std::isfinite(editor.player()->currentTime()); });
    runFor(300);
    QRandomGenerator random(7);
    std::vector<double> times;
    for (int i = 0; i < 25; ++i) {
        const double target = random.bounded(editor.duration - 1.0);
        QElapsedTimer timer;
        timer.start();
        editor.seekPlayback(target, false);
        if (!waitFor([&] { return !editor.seekTarget; })) {
            std::printf("a seek did not complete\n");
            return false;
        }
        swaps.drawAgain();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    editor.window()->close();
    runFor(200);
    std::sort(times.begin(), times.end());
    std::printf("  %s: fastest %.0f ms, slowest %.0f ms\n", what, times.front(), times.back());
    return report(qPrintable(QStringLiteral("exact seek to a shown frame, %1, median of 25").arg(what)), median(times),
                  "ms", 150);
}

// CPU of the process and of the X server over a stretch of wall time.
struct Cpu {
    pid_t self, server;
    double process = 0, xServer = 0, wall = 0;
    QElapsedTimer timer;
    void start()
    {
        process = bench::cpuSeconds(self);
        xServer = bench::cpuSeconds(server);
        timer.start();
    }
    // Percent of one core, with the X server's.
    double stop(double *serverShare = nullptr)
    {
        const double seconds = timer.nsecsElapsed() / 1e9;
        const double ours = bench::cpuSeconds(self) - process, theirs = bench::cpuSeconds(server) - xServer;
        if (serverShare)
            *serverShare = 100 * theirs / seconds;
        return 100 * (ours + theirs) / seconds;
    }
};

// Playing 20 s from minute 10 with a mask, a text overlay and a picture
// overlay on screen; the preview's size.
double playWithOverlays(const QString &file, pid_t server, QSize &surface, qint64 &dropped, double &serverShare)
{
    const std::unique_ptr<RecordingEditor> opened = openEditor(file);
    if (!opened)
        return 0;
    RecordingEditor &editor = *opened;
    Swaps swaps(editor);
    editor.show();
    waitFor([&] { return std::isfinite(editor.player()->currentTime()); });
    const double from = 600;
    editor.startMark = from;
    editor.endMark = from + 30;
    editor.updateSelection();
    editor.edits.append(RecordingEdit::mask({{from, from + 30}, {0.05, 0.6, 0.25, 0.3}}));
    QImage badge(900, 200, QImage::Format_ARGB32_Premultiplied);
    badge.fill(QColor(0, 0, 0, 180));
    QImage logo(400, 400, QImage::Format_ARGB32_Premultiplied);
    logo.fill(QColor(30, 200, 255, 220));
    RecordingOverlay text;
    text.range = {from, from + 30};
    text.graphic = {std::make_shared<const QImage>(badge), RecordingEditor::textPlacement, 0.9};
    text.content = RecordingOverlay::Content::text(QStringLiteral("bench"));
    RecordingOverlay picture = text;
    picture.graphic = {std::make_shared<const QImage>(logo), RecordingEditor::picturePlacement, 0.6};
    picture.content = RecordingOverlay::Content::image(QStringLiteral("logo.png"));
    editor.edits.append(RecordingEdit::overlay(text));
    editor.edits.append(RecordingEdit::overlay(picture));
    editor.updateEdits(std::nullopt);
    editor.seekPlayback(from, false);
    waitFor([&] { return !editor.seekTarget; });
    runFor(500);
    auto *player = dynamic_cast<MpvEditPlayer *>(editor.player());
    const qint64 droppedBefore = player ? player->droppedFrames() : 0;
    Cpu cpu{getpid(), server};
    cpu.start();
    editor.togglePlayback();
    runFor(20000);
    const double share = cpu.stop(&serverShare);
    editor.togglePlayback();
    dropped = player ? player->droppedFrames() - droppedBefore : -1;
    surface = editor.preview->size();
    editor.savedEdits = editor.edits;
    editor.window()->close();
    runFor(300);
    return share;
}

// The mpv command alone on the same stretch, in a window of that size.
double mpvAlone(const QString &file, pid_t server, QSize surface, double &serverShare)
{
    QProcess mpv;
    mpv.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mpv.start(QStringLiteral("mpv"),
              {QStringLiteral("--no-config"), QStringLiteral("--really-quiet"), QStringLiteral("--hwdec=no"),
               QStringLiteral("--start=600"), QStringLiteral("--length=20"),
               QStringLiteral("--geometry=%1x%2").arg(surface.width()).arg(surface.height()), file});
    if (!mpv.waitForStarted(10000))
        return -1;
    // Measured once it plays, as the editor is; its CPU is read while it
    // runs, the last time just before it ends.
    Cpu cpu{pid_t(mpv.processId()), server};
    mpv.waitForFinished(1000);
    cpu.start();
    double share = 0;
    while (mpv.state() == QProcess::Running && !mpv.waitForFinished(200)) {
        if (cpu.timer.elapsed() > 1000)
            share = cpu.stop(&serverShare);
    }
    return mpv.exitCode() == 0 ? share : -1;
}

bool playback(const QString &file, pid_t server, int rounds)
{
    std::vector<double> ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        QSize surface;
        qint64 dropped = 0;
        double ourServer = 0, theirServer = 0;
        ours.push_back(playWithOverlays(file, server, surface, dropped, ourServer));
        theirs.push_back(mpvAlone(file, server, surface, theirServer));
        std::printf("  round %d: editor with a mask and two overlays %.1f %% of one core (X server %.1f %%), %lld "
                    "frames dropped; mpv alone %.1f %% (X server %.1f %%); preview %d x %d, load %.1f\n",
                    round + 1, ours.back(), ourServer, static_cast<long long>(dropped), theirs.back(), theirServer,
                    surface.width(), surface.height(), loadAverage());
        std::fflush(stdout);
        if (theirs.back() < 0) {
            std::printf("mpv did not play the file (is the mpv package installed?)\n");
            return false;
        }
    }
    std::printf("playing 1080p30 for 20 s, with the X server: mpv alone, median %.1f %% of one core\n", median(theirs));
    return report("playing with a mask and two overlays, with the X server, median", median(ours), "%", median(theirs));
}

struct Memory {
    double resident = 0, allocated = 0; // MB: VmRSS, RssAnon
};

Memory memory()
{
    Memory m;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const double megabytes = line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toDouble() / 1024;
        if (line.startsWith("VmRSS:"))
            m.resident = megabytes;
        else if (line.startsWith("RssAnon:"))
            m.allocated = megabytes;
    }
    return m;
}

// The editor opened, shown, sought, played for 2 s and closed, five times.
bool memoryAfterClosing(const QString &file)
{
    const Memory start = memory();
    std::printf("memory at the start: %.0f MB resident, %.0f MB of it allocated\n", start.resident, start.allocated);
    Memory last;
    for (int cycle = 0; cycle < 5; ++cycle) {
        {
            const std::unique_ptr<RecordingEditor> opened = openEditor(file);
            if (!opened)
                return false;
            RecordingEditor &editor = *opened;
            editor.show();
            waitFor([&] { return std::isfinite(editor.player()->currentTime()); });
            for (const double to : {600.0, 1200.0, 30.0}) {
                editor.seekPlayback(to, false);
                waitFor([&] { return !editor.seekTarget; });
            }
            editor.togglePlayback();
            runFor(2000);
            editor.togglePlayback();
            const Memory open = memory();
            editor.window()->close();
            runFor(300);
            std::printf("  cycle %d: open %.0f MB resident (%.0f allocated)", cycle + 1, open.resident, open.allocated);
        }
        runFor(300);
        last = memory();
        std::printf(", closed %.0f MB (%.0f allocated)\n", last.resident, last.allocated);
    }
    std::printf("resident memory after five editors: %.0f MB, %+.0f MB against the start (the GL driver's code, "
                "loaded by the first editor, stays mapped)\n",
                last.resident, last.resident - start.resident);
    return report("memory allocated after five editors were closed, against the start",
                  last.allocated - start.allocated, "MB", 50);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrim"));
    QApplication::setApplicationName(QStringLiteral("Veltrim"));
    const QStringList arguments = QApplication::arguments();
    const qsizetype partsAt = arguments.indexOf(QStringLiteral("--parts"));
    const QStringList parts =
        partsAt > 0 ? arguments.value(partsAt + 1).split(u',') : QStringList{"opening", "seeks", "playback", "memory"};
    const qsizetype roundsAt = arguments.indexOf(QStringLiteral("--rounds"));
    const int rounds = roundsAt > 0 ? std::max(1, arguments.value(roundsAt + 1).toInt()) : 3;

    const QString file = recording(60);
    const QString longKeyFrames = parts.contains(QStringLiteral("seeks")) ? recording(250) : QString();
    if (file.isEmpty() || (parts.contains(QStringLiteral("seeks")) && longKeyFrames.isEmpty())) {
        std::printf("could not make the recordings\n");
        return 1;
    }
    Display *display = XOpenDisplay(nullptr);
    const pid_t server = display ? bench::serverPid(ConnectionNumber(display)) : -1;
    std::printf("%d cores, load average %.1f at the start\n", QThread::idealThreadCount(), loadAverage());

    bool ok = true;
    // Memory first, from a program that has not opened an editor yet.
    if (parts.contains(QStringLiteral("memory")))
        ok &= memoryAfterClosing(file);
    if (parts.contains(QStringLiteral("opening")))
        ok &= opening(file);
    if (parts.contains(QStringLiteral("seeks"))) {
        ok &= seeks(file, "a key frame every 2 s");
        ok &= seeks(longKeyFrames, "a key frame every 8.3 s");
    }
    if (parts.contains(QStringLiteral("playback")))
        ok &= playback(file, server, rounds);
    if (display)
        XCloseDisplay(display);
    return ok ? 0 : 1;
}
