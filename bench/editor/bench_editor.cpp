// Figures of the recording editor on a one-hour 1080p30 recording: opening
// it to its first shown frame, exact seeks to a shown frame, and the CPU
// share of playing it with overlays and a mask beside the mpv command
// playing the same file alone in a window of the same size. Prints each
// figure with its target; exits 1 when one misses it.
//
// The recording is made once with the ffmpeg command (a flat picture with a
// small moving pattern and a tone, one minute joined sixty times) and kept
// in the cache folder (about 600 MB); VELTRIM_BENCH_RECORDING names another.
#include "editor/MpvEditPlayer.h"
#include "editor/RecordingEditor.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

QString recording()
{
    if (!qEnvironmentVariableIsEmpty("VELTRIM_BENCH_RECORDING"))
        return qEnvironmentVariable("VELTRIM_BENCH_RECORDING");
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/veltrim-bench");
    QDir().mkpath(folder);
    const QString hour = folder + QStringLiteral("/editor-hour-1080p30.mp4");
    if (QFile::exists(hour))
        return hour;
    std::printf("making the one-hour recording once (%s)…\n", qPrintable(hour));
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    const QString minute = folder + QStringLiteral("/minute.mp4");
    const bool made = ffmpeg({QStringLiteral("-f"),
                              QStringLiteral("lavfi"),
                              QStringLiteral("-i"),
                              QStringLiteral("color=c=0x1e2a38:s=1920x1080:r=30:d=60"),
                              QStringLiteral("-f"),
                              QStringLiteral("lavfi"),
                              QStringLiteral("-i"),
                              QStringLiteral("testsrc2=s=320x180:r=30:d=60"),
                              QStringLiteral("-f"),
                              QStringLiteral("lavfi"),
                              QStringLiteral("-i"),
                              QStringLiteral("sine=f=440:r=48000:d=60"),
                              QStringLiteral("-filter_complex"),
                              QStringLiteral("[0][1]overlay=x='mod(t*120,1600)':y=450[v]"),
                              QStringLiteral("-map"),
                              QStringLiteral("[v]"),
                              QStringLiteral("-map"),
                              QStringLiteral("2:a"),
                              QStringLiteral("-c:v"),
                              QStringLiteral("libx264"),
                              QStringLiteral("-preset"),
                              QStringLiteral("ultrafast"),
                              QStringLiteral("-g"),
                              QStringLiteral("60"),
                              QStringLiteral("-pix_fmt"),
                              QStringLiteral("yuv420p"),
                              QStringLiteral("-c:a"),
                              QStringLiteral("aac"),
                              minute});
    QFile list(folder + QStringLiteral("/minutes.txt"));
    list.open(QIODevice::WriteOnly);
    for (int i = 0; i < 60; ++i)
        list.write("file 'minute.mp4'\n");
    list.close();
    const bool joined =
        made && ffmpeg({QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
                        QStringLiteral("-i"), list.fileName(), QStringLiteral("-c"), QStringLiteral("copy"), hour});
    QFile::remove(minute);
    list.remove();
    if (!joined) {
        QFile::remove(hour);
        return {};
    }
    std::printf("made in %.0f s\n", timer.elapsed() / 1000.0);
    return hour;
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool report(const char *what, double value, const char *unit, double target)
{
    const bool ok = value < target;
    std::printf("%-62s %9.1f %s  (target < %.0f %s)  %s\n", what, value, unit, target, unit, ok ? "ok" : "OVER");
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
    // The frame mpv holds now is on screen once the next drawing is.
    void drawAgain() { editor.preview->updateSelection(); }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrim"));
    QApplication::setApplicationName(QStringLiteral("Veltrim"));
    const QString file = recording();
    if (file.isEmpty()) {
        std::printf("could not make the recording\n");
        return 1;
    }
    bool ok = true;
    // --playback-only skips the opening and seek figures (for profiling).
    const bool playbackOnly = QApplication::arguments().contains(QStringLiteral("--playback-only"));

    // Opening to the first shown frame, three times (the first also pays
    // for the system's file caches), and the main thread's longest pause
    // meanwhile.
    std::vector<double> openings;
    std::vector<double> builds;
    std::vector<double> pauses;
    PauseMeter pause;
    for (int run = 0; run < (playbackOnly ? 0 : 3); ++run) {
        QElapsedTimer timer;
        timer.start();
        pause.start();
        const std::unique_ptr<RecordingEditor> opened = openEditor(file);
        if (!opened)
            return 1;
        RecordingEditor &editor = *opened;
        builds.push_back(timer.nsecsElapsed() / 1e6);
        Swaps swaps(editor);
        editor.show();
        if (!waitFor([&] { return std::isfinite(editor.player()->currentTime()) && swaps.count() > 0; })) {
            std::printf("no frame was shown\n");
            return 1;
        }
        // The frame mpv has is drawn by the next swap at the latest.
        const qint64 seen = swaps.count();
        swaps.drawAgain();
        waitFor([&] { return swaps.count() > seen; }, 2000);
        openings.push_back(timer.nsecsElapsed() / 1e6);
        pauses.push_back(pause.stop());
        editor.window()->close();
        runFor(200);
    }
    if (!playbackOnly) {
        std::printf("opening runs: %.0f, %.0f, %.0f ms (reading the recording and building the window: %.0f, "
                    "%.0f, %.0f ms; the main thread's longest pause: %.0f, %.0f, %.0f ms)\n",
                    openings[0], openings[1], openings[2], builds[0], builds[1], builds[2], pauses[0], pauses[1],
                    pauses[2]);
        ok &= report("opening a one-hour 1080p30 recording to its first shown frame", median(openings), "ms", 1000);
    }

    const std::unique_ptr<RecordingEditor> opened = openEditor(file);
    if (!opened)
        return 1;
    RecordingEditor &editor = *opened;
    Swaps swaps(editor);
    editor.show();
    waitFor([&] { return std::isfinite(editor.player()->currentTime()); });
    runFor(300);
    const double duration = editor.duration;

    // Exact seeks to random places, each until the target frame is on
    // screen: the seek's completion, then the next frame the view draws.
    QRandomGenerator random(7);
    std::vector<double> seeks;
    for (int i = 0; i < (playbackOnly ? 0 : 25); ++i) {
        const double target = random.bounded(duration - 1.0);
        QElapsedTimer timer;
        timer.start();
        editor.seekPlayback(target, false);
        if (!waitFor([&] { return !editor.seekTarget; })) {
            std::printf("a seek did not complete\n");
            return 1;
        }
        const qint64 seen = swaps.count();
        swaps.drawAgain();
        waitFor([&] { return swaps.count() > seen; }, 2000);
        seeks.push_back(timer.nsecsElapsed() / 1e6);
    }
    if (!playbackOnly) {
        ok &= report("exact seek to a shown frame, median of 25", median(seeks), "ms", 100);
        std::printf("  slowest seek %.1f ms\n", *std::max_element(seeks.begin(), seeks.end()));
    }

    // Playing 20 s with a mask, a text overlay and a picture overlay on
    // screen, from minute 10.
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
    runFor(300);
    auto *player = dynamic_cast<MpvEditPlayer *>(editor.player());
    const qint64 droppedBefore = player ? player->droppedFrames() : 0;
    const qint64 swapsBefore = swaps.count();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    editor.togglePlayback();
    runFor(20000);
    const double ourCpu = (cpuSeconds(RUSAGE_SELF) - cpuBefore) / (wall.nsecsElapsed() / 1e9) * 100;
    editor.togglePlayback();
    const qint64 dropped = player ? player->droppedFrames() - droppedBefore : -1;
    const qint64 shown = swaps.count() - swapsBefore;
    const QSize surface = editor.preview->size();
    std::printf("editor playing 1080p30 with a mask and two overlays for 20 s: %.1f %% of one core, %lld frames "
                "drawn, %lld dropped (preview %d x %d)\n",
                ourCpu, static_cast<long long>(shown), static_cast<long long>(dropped), surface.width(),
                surface.height());
    editor.savedEdits = editor.edits;
    editor.window()->close();
    runFor(300);

    // The mpv command alone on the same stretch, in a window of the
    // preview's size.
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess mpv;
    mpv.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer mpvWall;
    mpvWall.start();
    mpv.start(QStringLiteral("mpv"),
              {QStringLiteral("--no-config"), QStringLiteral("--really-quiet"), QStringLiteral("--hwdec=no"),
               QStringLiteral("--start=600"), QStringLiteral("--length=20"),
               QStringLiteral("--geometry=%1x%2").arg(surface.width()).arg(surface.height()), file});
    if (!mpv.waitForFinished(120000) || mpv.exitCode() != 0) {
        std::printf("mpv did not play the file (is the mpv package installed?)\n");
        return 1;
    }
    const double mpvCpu = (cpuSeconds(RUSAGE_CHILDREN) - childBefore) / (mpvWall.nsecsElapsed() / 1e9) * 100;
    std::printf("mpv alone, same file and stretch, same window size:          %.1f %% of one core\n", mpvCpu);
    if (dropped > 0) {
        std::printf("frames were dropped while playing with overlays: OVER\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
