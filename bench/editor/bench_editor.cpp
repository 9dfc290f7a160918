// Figures of the recording editor on one-hour 1080p30 recordings: opening one
// to its first shown frame; exact seeks from a key press on the playback
// slider to the asked-for frame on screen, on recordings with detail in
// every frame, beside mpv's own exact seek on the same file to the same
// frame (taking turns); the CPU of playing with a mask and two overlays,
// with the X server's, beside the mpv command playing the same stretch alone
// in a window of the same size (taking turns); and the memory that stays
// with the program after the editor has been opened, used and closed five
// times. Prints each figure with its target and the machine's load; exits 1
// when one misses it, or when a seek shows another frame than the one asked
// for.
//
//   bench_editor [--parts opening,seeks,playback,memory] [--rounds N]
//
// The recordings are made once with the ffmpeg command and kept in
// bench-editor-data beside the executable, each an hour of one minute
// joined sixty times: for opening, playing and memory a flat picture with a
// small moving pattern and a tone, as a screen mostly is (0.6 GB;
// VELTRIM_BENCH_RECORDING names another); for seeking, ffmpeg's test
// pattern with detail in every frame, whose frames tell their number within
// the minute in blocks along the top (FrameCode), once encoded as the
// program's recorder encodes (x264 "veryfast", a key frame every second, no
// B-frames) and once with x264's own settings (a key frame every 250
// frames, 8.3 s, and B-frames), 2.7 GB each. A seek that lands whole
// minutes away from its frame would read as right; one a frame or a key
// frame away does not.
#include "../ProcessFigures.h"
#include "../Waiting.h"

#include "Pixels.h"
#include "XScreen.h"
#include "editor/MpvEditPlayer.h"
#include "editor/RecordingEditor.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

using namespace veltrim;
using veltrim::bench::runFor;
using veltrim::bench::waitFor;

namespace {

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

constexpr int framesPerSecond = 30;
constexpr int framesPerMinute = 60 * framesPerSecond;

// Frames that tell their number: along the top of each picture, the
// number of the frame within its minute in cells of 160 by 80 pixels, white
// for a set bit, lowest bit first, and under them the same cells inverted,
// so that a cell that is not clearly white over black or black over white
// (a picture half drawn, or blurred by scaling) reads as no number at all.
namespace FrameCode {

constexpr int bits = 11; // 2048 > framesPerMinute
constexpr double cellWidth = 160, cellHeight = 80, frameWidth = 1920, frameHeight = 1080;

// ffmpeg's filters that draw the cells over the picture.
QString filter()
{
    QStringList boxes{
        QStringLiteral("drawbox=x=0:y=0:w=%1:h=%2:color=black:t=fill").arg(bits * cellWidth).arg(2 * cellHeight)};
    for (int bit = 0; bit < bits; ++bit) {
        for (const bool inverted : {false, true}) {
            boxes << QStringLiteral("drawbox=x=%1:y=%2:w=%3:h=%4:color=white:t=fill:enable='%5mod(floor(n/%6),2)'")
                         .arg(bit * cellWidth)
                         .arg(inverted ? cellHeight : 0)
                         .arg(cellWidth)
                         .arg(cellHeight)
                         .arg(inverted ? QStringLiteral("1-") : QString())
                         .arg(1 << bit);
        }
    }
    return boxes.join(u',');
}

// Where the cells lie on screen for a picture shown in `video` (root
// coordinates): the rectangle to grab.
QRect area(const QRectF &video)
{
    return QRectF(video.x(), video.y(), video.width() * bits * cellWidth / frameWidth,
                  video.height() * 2 * cellHeight / frameHeight)
        .toAlignedRect();
}

// The number a grab shows, or -1 when it shows none.
int read(const e2e::Shot &shot, const QRectF &video)
{
    const double sx = video.width() / frameWidth, sy = video.height() / frameHeight;
    // The middle of each cell, a quarter of it wide.
    const int side = std::max(1, int(std::min(cellWidth * sx, cellHeight * sy) / 4));
    int number = 0;
    for (int bit = 0; bit < bits; ++bit) {
        const double x = video.x() + (bit + 0.5) * cellWidth * sx;
        const auto level = [&](double row) {
            const QPoint centre(int(x), int(video.y() + (row + 0.5) * cellHeight * sy));
            return e2e::luminance(
                e2e::medianColor(shot, QRect(centre - QPoint(side / 2, side / 2), QSize(side, side))));
        };
        const double set = level(0), clear = level(1);
        if (set > 170 && clear < 85)
            number |= 1 << bit;
        else if (!(set < 85 && clear > 170))
            return -1;
    }
    return number;
}

} // namespace FrameCode

// A one-hour recording, made once: a minute of picture (the ffmpeg input and
// encoder arguments `minute`, without sound) joined sixty times, with an
// hour of tone; checked to hold a frame every 1/30 s, so that the frame
// shown at a time is known.
QString hour(const QString &name, const QStringList &minute)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/bench-editor-data");
    QDir().mkpath(folder);
    const QString path = folder + u'/' + name;
    if (QFile::exists(path))
        return path;
    std::printf("making the one-hour recording once (%s)…\n", qPrintable(path));
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    const QString minuteFile = folder + QStringLiteral("/minute.mp4"), pictures = folder + QStringLiteral("/hour.mp4");
    const QString partial = path + QStringLiteral(".part.mp4");
    QFile list(folder + QStringLiteral("/minutes.txt"));
    bool made =
        ffmpeg(minute + QStringList{"-an", "-pix_fmt", "yuv420p", minuteFile}) && list.open(QIODevice::WriteOnly);
    for (int i = 0; made && i < 60; ++i)
        made = list.write("file '" + QFile::encodeName(minuteFile) + "'\n") > 0;
    list.close();
    made = made && ffmpeg({"-f", "concat", "-safe", "0", "-i", list.fileName(), "-c", "copy", pictures}) &&
           ffmpeg({"-i", pictures, "-f", "lavfi", "-i", "sine=f=440:r=48000:d=3600", "-map", "0:v", "-map", "1:a",
                   "-c:v", "copy", "-c:a", "aac", "-b:a", "128k", partial});
    QFile::remove(minuteFile);
    QFile::remove(pictures);
    list.remove();
    // Every frame where it belongs.
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                                            "-of", "csv=p=0", partial});
    made = made && probe.waitForFinished(-1) && probe.exitCode() == 0;
    std::vector<double> starts;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            starts.push_back(line.trimmed().toDouble());
    }
    std::sort(starts.begin(), starts.end());
    bool regular = made && starts.size() == 3600u * framesPerSecond;
    for (std::size_t k = 0; regular && k < starts.size(); ++k)
        regular = std::abs(starts[k] - double(k) / framesPerSecond) < 0.0005;
    if (!regular) {
        std::printf("%s\n", made ? "the recording's frames do not start every 1/30 s" : "ffmpeg failed");
        QFile::remove(partial);
        return {};
    }
    QFile::rename(partial, path);
    std::printf("made in %.0f s\n", timer.elapsed() / 1000.0);
    return path;
}

// A flat picture with a small moving pattern, a key frame every 2 s.
QString flatHour()
{
    if (!qEnvironmentVariableIsEmpty("VELTRIM_BENCH_RECORDING"))
        return qEnvironmentVariable("VELTRIM_BENCH_RECORDING");
    return hour(QStringLiteral("flat-hour-1080p30.mp4"),
                {"-f", "lavfi", "-i", "color=c=0x1e2a38:s=1920x1080:r=30:d=60", "-f", "lavfi", "-i",
                 "testsrc2=s=320x180:r=30:d=60", "-filter_complex", "[0][1]overlay=x='mod(t*120,1600)':y=450", "-c:v",
                 "libx264", "-preset", "ultrafast", "-g", "60"});
}

// Detail in every frame, with its number; encoded as the program's
// recorder encodes, or with x264's own settings.
QString detailedHour(bool asRecorded)
{
    QStringList minute{"-f",   "lavfi",  "-i", "testsrc2=s=1920x1080:r=30:d=60", "-vf", FrameCode::filter(),
                       "-c:v", "libx264"};
    if (asRecorded)
        minute << QStringList{"-preset", "veryfast", "-g", "30", "-bf", "0", "-x264-params", "ref=1"};
    return hour(asRecorded ? QStringLiteral("detail-hour-1080p30-recorder.mp4")
                           : QStringLiteral("detail-hour-1080p30-x264.mp4"),
                minute);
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

// Watches the screen on a thread of its own, through an X connection of its
// own, for the picture of one frame: when it first shows, and what number
// showed last (-1: none).
class FrameOnScreen
{
public:
    FrameOnScreen(e2e::XScreen &screen, const QRectF &video, int expected)
        : m_thread([this, &screen, video, expected] {
            const QRect area = FrameCode::area(video);
            while (!m_stop) {
                const e2e::Shot shot = screen.grab(area);
                const int number = FrameCode::read(shot, video);
                m_last = number;
                if (number == expected) {
                    m_seenAt = shot.takenAt;
                    m_seen = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    {}
    ~FrameOnScreen()
    {
        m_stop = true;
        m_thread.join();
    }
    bool seen() const { return m_seen; }
    // Monotonic seconds (e2e::monotonicNow) of the grab that first showed it.
    double seenAt() const { return m_seenAt; }
    int last() const { return m_last; }

private:
    std::atomic<bool> m_stop{false}, m_seen{false};
    std::atomic<double> m_seenAt{0};
    std::atomic<int> m_last{-1};
    std::thread m_thread;
};

// Where a picture of the recording's size shows fitted into `widget`, in
// root coordinates.
QRectF fitted(const QWidget *widget, QSizeF picture)
{
    const QSizeF size = picture.scaled(widget->size(), Qt::KeepAspectRatio);
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return {origin.x() + (widget->width() - size.width()) / 2, origin.y() + (widget->height() - size.height()) / 2,
            size.width(), size.height()};
}

// The frame shown at an edited time of a recording without cuts: the latest
// that starts at or before it, the time taken in the program's ticks of
// 1/60000 s.
int frameAt(double seconds)
{
    constexpr qint64 ticks = 60000, ticksPerFrame = ticks / framesPerSecond;
    return int(std::llround(seconds * ticks) / ticksPerFrame);
}

// mpv's video output as the editor has it: mpv's own renderer on OpenGL,
// which on a display without a graphics card is the software one that the
// editor draws with too (mpv would otherwise choose its legacy SDL output
// there).
QStringList videoOutput()
{
    return {QStringLiteral("--vo=gpu"), QStringLiteral("--gpu-sw")};
}

// mpv (the command) showing the recording paused in a window of ours,
// seeking exactly when told through its JSON IPC socket.
class MpvWindow
{
public:
    MpvWindow(const QString &file, QSize size)
    {
        m_host.setAttribute(Qt::WA_NativeWindow);
        m_host.setStyleSheet(QStringLiteral("background: black"));
        m_host.resize(size);
        m_host.show();
        const QString socket = m_folder.filePath(QStringLiteral("mpv.socket"));
        m_mpv.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_mpv.start(QStringLiteral("mpv"),
                    videoOutput() + QStringList{QStringLiteral("--no-config"), QStringLiteral("--really-quiet"),
                                                QStringLiteral("--hwdec=no"), QStringLiteral("--pause"),
                                                QStringLiteral("--hr-seek=yes"), QStringLiteral("--keep-open=yes"),
                                                QStringLiteral("--input-vo-keyboard=no"), QStringLiteral("--osc=no"),
                                                QStringLiteral("--osd-level=0"),
                                                QStringLiteral("--no-input-default-bindings"),
                                                QStringLiteral("--input-ipc-server=") + socket,
                                                QStringLiteral("--wid=%1").arg(m_host.winId()), file});
        if (!m_mpv.waitForStarted(10000) || !waitFor([&] { return QFile::exists(socket); }, 20000))
            return;
        m_ipc.connectToServer(socket);
        if (!m_ipc.waitForConnected(5000))
            return;
        QObject::connect(&m_ipc, &QLocalSocket::readyRead, [this] {
            while (m_ipc.canReadLine()) {
                const QJsonObject message = QJsonDocument::fromJson(m_ipc.readLine()).object();
                if (message.value(QStringLiteral("event")).toString() == QLatin1String("playback-restart"))
                    ++m_restarts;
            }
        });
        m_ready = waitFor([&] { return m_restarts > 0; }, 30000);
    }
    ~MpvWindow()
    {
        m_ipc.disconnectFromServer();
        m_mpv.terminate();
        if (!m_mpv.waitForFinished(5000))
            m_mpv.kill();
        m_mpv.waitForFinished(5000);
    }
    bool ready() const { return m_ready; }
    QWidget &window() { return m_host; }

    // An exact seek; true when mpv has started again there (its picture may
    // still be on its way to the screen).
    bool seek(double seconds, bool wait)
    {
        const int before = m_restarts;
        const QJsonObject command{
            {QStringLiteral("command"),
             QJsonArray{QStringLiteral("seek"), QString::number(seconds, 'f', 6), QStringLiteral("absolute+exact")}}};
        m_ipc.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        m_ipc.flush();
        return !wait || waitFor([&] { return m_restarts > before; }, 30000);
    }

private:
    QWidget m_host;
    QTemporaryDir m_folder;
    QProcess m_mpv;
    QLocalSocket m_ipc;
    int m_restarts = 0;
    bool m_ready = false;
};

struct SeekTimes {
    std::vector<double> editor, mpv;
};

// Keeps what the screen showed when a seek went wrong, beside the
// recordings, and says where.
void keepScreen(e2e::XScreen &screen)
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/bench-editor-data/seek-screen.png");
    if (screen.grab().image.save(path))
        std::printf("the screen then: %s\n", qPrintable(path));
}

// Exact seeks of 1/100 of the recording (36 s), each from a random place:
// in the editor from a press of the Right key on the playback slider, in
// mpv from its seek command to the frame the editor lands on; each until
// that frame is on screen, read off the screen by its number. The two take
// turns. False when a seek shows another frame.
bool seeksOn(const QString &file, e2e::XScreen &keys, e2e::XScreen &watch, SeekTimes &times)
{
    const std::unique_ptr<RecordingEditor> opened = openEditor(file);
    if (!opened)
        return false;
    RecordingEditor &editor = *opened;
    editor.show();
    if (!waitFor([&] { return std::isfinite(editor.player()->currentTime()); })) {
        std::printf("the editor showed no frame\n");
        return false;
    }
    MpvWindow mpv(file, editor.preview->size());
    if (!mpv.ready()) {
        std::printf("mpv did not show the file (is the mpv package installed?)\n");
        return false;
    }
    const QSizeF picture(FrameCode::frameWidth, FrameCode::frameHeight);
    QRandomGenerator random(7);
    for (int i = 0; i < 25; ++i) {
        const double from = random.bounded(editor.duration - editor.duration / 100 - 1);

        // The editor, from where a seek to `from` landed, by the slider's key.
        QWidget *window = editor.window();
        window->raise();
        // The keys go to the editor (with no window manager, given at once).
        XSetInputFocus(keys.display(), window->winId(), RevertToParent, CurrentTime);
        XSync(keys.display(), False);
        editor.timeline->setFocus();
        editor.seekPlayback(from, false);
        if (!waitFor([&] { return !editor.seekTarget; })) {
            std::printf("a seek did not complete\n");
            return false;
        }
        runFor(500);
        keys.moveTo(window->mapToGlobal(QPoint(window->width() / 2, 10)));
        const double to =
            std::min(editor.timeline->maximum(), editor.timeline->value() + editor.timeline->maximum() / 100);
        const int frame = frameAt(to);
        {
            FrameOnScreen shown(watch, fitted(editor.preview, picture), frame % framesPerMinute);
            const double pressed = e2e::monotonicNow();
            keys.key(XK_Right);
            waitFor([&] { return shown.seen(); }, 10000);
            if (std::abs(editor.timeline->value() - to) > 1.0 / framesPerSecond) {
                std::printf("the slider went to %.3f s, not %.3f s\n", editor.timeline->value(), to);
                keepScreen(watch);
                return false;
            }
            if (!shown.seen()) {
                std::printf("the editor showed frame %d of its minute, not %d, for %.3f s\n", shown.last(),
                            frame % framesPerMinute, to);
                keepScreen(watch);
                return false;
            }
            times.editor.push_back((shown.seenAt() - pressed) * 1000);
        }

        // mpv, from the same place, to the same frame (mpv shows the first
        // frame that starts at or after the time it is given).
        mpv.window().raise();
        if (!mpv.seek(double(frameAt(from)) / framesPerSecond, true)) {
            std::printf("mpv did not seek\n");
            return false;
        }
        runFor(500);
        {
            FrameOnScreen shown(watch, fitted(&mpv.window(), picture), frame % framesPerMinute);
            const double sent = e2e::monotonicNow();
            mpv.seek(double(frame) / framesPerSecond, false);
            waitFor([&] { return shown.seen(); }, 10000);
            if (!shown.seen()) {
                std::printf("mpv showed frame %d of its minute, not %d\n", shown.last(), frame % framesPerMinute);
                keepScreen(watch);
                return false;
            }
            times.mpv.push_back((shown.seenAt() - sent) * 1000);
        }
    }
    editor.window()->close();
    runFor(200);
    return true;
}

bool seeks(const QString &file, const char *what)
{
    e2e::XScreen keys, watch;
    if (!keys.error().isEmpty() || !watch.error().isEmpty()) {
        std::printf("no X display to watch: %s\n", qPrintable(keys.error() + watch.error()));
        return false;
    }
    const double load = loadAverage();
    SeekTimes times;
    if (!seeksOn(file, keys, watch, times))
        return false;
    const auto range = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return QStringLiteral("fastest %1 ms, slowest %2 ms")
            .arg(values.front(), 0, 'f', 0)
            .arg(values.back(), 0, 'f', 0);
    };
    std::printf("  %s (load %.1f at the start): the editor %s; mpv median %.1f ms, %s\n", what, load,
                qPrintable(range(times.editor)), median(times.mpv), qPrintable(range(times.mpv)));
    return report(
        qPrintable(QStringLiteral("exact seek from a key press to the frame on screen, %1, median of 25").arg(what)),
        median(times.editor), "ms", 150);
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

// The mpv command alone on the same stretch, in a window of that size, with
// the given video output (none: mpv's own choice).
double mpvAlone(const QString &file, pid_t server, QSize surface, const QStringList &output, double &serverShare)
{
    QProcess mpv;
    mpv.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mpv.start(
        QStringLiteral("mpv"),
        output + QStringList{QStringLiteral("--no-config"), QStringLiteral("--really-quiet"),
                             QStringLiteral("--hwdec=no"), QStringLiteral("--start=600"), QStringLiteral("--length=20"),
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
    // mpv with the editor's video output, and with the one it chooses itself
    // on this display.
    std::vector<double> ours, theirs, theirOwn;
    for (int round = 0; round < rounds; ++round) {
        QSize surface;
        qint64 dropped = 0;
        double ourServer = 0, theirServer = 0, theirOwnServer = 0;
        ours.push_back(playWithOverlays(file, server, surface, dropped, ourServer));
        theirs.push_back(mpvAlone(file, server, surface, videoOutput(), theirServer));
        theirOwn.push_back(mpvAlone(file, server, surface, {}, theirOwnServer));
        std::printf("  round %d: editor with a mask and two overlays %.1f %% of one core (X server %.1f %%), %lld "
                    "frames dropped; mpv alone %.1f %% (X server %.1f %%), with the output it chooses %.1f %% (X "
                    "server %.1f %%); preview %d x %d, load %.1f\n",
                    round + 1, ours.back(), ourServer, static_cast<long long>(dropped), theirs.back(), theirServer,
                    theirOwn.back(), theirOwnServer, surface.width(), surface.height(), loadAverage());
        std::fflush(stdout);
        if (theirs.back() < 0 || theirOwn.back() < 0) {
            std::printf("mpv did not play the file (is the mpv package installed?)\n");
            return false;
        }
    }
    std::printf("playing 1080p30 for 20 s, with the X server: mpv alone, median %.1f %% of one core (with the output "
                "it chooses, %.1f %%)\n",
                median(theirs), median(theirOwn));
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
    // The screen is watched from a thread of its own.
    XInitThreads();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrim"));
    QApplication::setApplicationName(QStringLiteral("Veltrim"));
    const QStringList arguments = QApplication::arguments();
    const qsizetype partsAt = arguments.indexOf(QStringLiteral("--parts"));
    const QStringList parts =
        partsAt > 0 ? arguments.value(partsAt + 1).split(u',') : QStringList{"opening", "seeks", "playback", "memory"};
    const qsizetype roundsAt = arguments.indexOf(QStringLiteral("--rounds"));
    const int rounds = roundsAt > 0 ? std::max(1, arguments.value(roundsAt + 1).toInt()) : 3;

    const bool seeking = parts.contains(QStringLiteral("seeks"));
    const bool flat = parts.size() > (seeking ? 1 : 0);
    const QString file = flat ? flatHour() : QString();
    const QString asRecorded = seeking ? detailedHour(true) : QString();
    const QString x264Own = seeking ? detailedHour(false) : QString();
    if ((flat && file.isEmpty()) || (seeking && (asRecorded.isEmpty() || x264Own.isEmpty()))) {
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
    if (seeking) {
        ok &= seeks(asRecorded, "detail in every frame, encoded as the recorder does (a key frame every second)");
        ok &= seeks(x264Own, "detail in every frame, x264's own settings (a key frame every 8.3 s, B-frames)");
    }
    if (parts.contains(QStringLiteral("playback")))
        ok &= playback(file, server, rounds);
    if (display)
        XCloseDisplay(display);
    return ok ? 0 : 1;
}
