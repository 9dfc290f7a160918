// The whole recorder (DemoRecorder on the X11, PulseAudio and FFmpeg back
// ends) recording a virtual display whose picture changes every frame, side
// by side in one run with the recorders a user would pick instead:
// SimpleScreenRecorder (when the Debian package simplescreenrecorder is
// installed; the run says so when it is not) and the ffmpeg program
// (`-f x11grab`). Both peers get the same size, rate, pointer, microphone
// and encoder settings: libx264 veryfast at the recorder's bit rate, a key
// frame a second, no B-frames.
//
// Each part runs on a display of its own, made by scripts/with-x.sh without a
// compositing manager (--compositor: with one) or a tray host (1920×1080, and
// 3840×2160 for 4K); a second process of this program draws the changing
// picture there (a cycle of screen-like pictures, copied in from pixmaps 60
// times a second, 30 at 4K), so its own CPU is counted for no recorder, while
// what it costs the X server is counted for all. Figures:
// - CPU (% of one core) of each recording process plus the X server over the
//   same number of seconds once settled, at 1080p30 and 1080p60, in rounds in
//   which the recorders take turns (--rounds, default 3; --seconds, default
//   30), as medians; beside them the X server drawing the picture with
//   nothing recording. Each records the microphone alone; the sound
//   server's CPU is left out of all.
// - New pictures kept: the pictures in the file that differ from the one
//   before, against the frames its length holds at the rate (the drawn
//   picture changes every 1/60 s, so a recorder that takes every frame in
//   time keeps all).
// - Frames dropped: ticks the capture missed and frames the writer's queue
//   refused (the recorder's own counts), and the frames in the file.
// - Sound against picture at the end of the file (the runs that record the
//   system sound too): a white patch flashes at the moment a click plays into
//   the system sound; the patch's first frame in the file is compared with
//   where the click's sound is.
// - Peak memory (VmHWM) of each recording process.
// - A long run at 1080p30 (--long-seconds, default 60; 300 for the full check)
//   with its drops and its offset at the end.
// - The camera inset: the same 1080p30 recording with the generated test
//   camera (a picture of a person) as a circle inset, without and with the
//   background blur; how many camera frames the blur kept (the camera
//   delivers 30 a second).
// - 4K30: frames kept and the encoder in the file.
// - An idle screen (a still picture, the pointer still, the program's own
//   recording indicator redrawing its running time every second) for
//   --idle-seconds (default 20) at 1080p30: the whole recorder's CPU with
//   the X server's, its file's size and frames; then the capture and the
//   video writer alone, once for each way of writing a tick whose picture did not change
//   (a skipped repeat, the same with the encoder kept while nothing changes
//   as the writer did before, the picture encoded again, nothing: a file of
//   varying rate), with how much of the file was on disk before it was
//   finished (what a kill leaves) and how ffprobe, ffmpeg, mpv and the
//   program's edit model take each file (frames, rate, errors, an exact seek
//   into the still stretch); then skipped repeats on a screen whose picture
//   changes twice a second, the encoder given up while nothing changes or
//   kept, interleaved twice.
// - What a kill loses (--runs kill, not run unless asked): the recorder in a
//   process of its own (the end-to-end tests' recording helper) killed with
//   SIGKILL --kill-seconds (default 20) into a 1080p30 recording of the
//   changing screen with the microphone and the system sound, and the
//   recording given back as the next start gives it back: how long before
//   the kill the given-back file ends, and where its picture and sound
//   segment files ended; --rounds times with a microphone that delivers
//   steadily and with one that delivers two seconds at a time (the sound
//   server's sine source, as some virtual devices do).
//
// Usage (build/default/bench/recording/recorder_bench):
//   recorder_bench [--seconds N] [--rounds N] [--long-seconds N] [--idle-seconds N] [--kill-seconds N]
//                  [--runs compare,long,camera,4k,idle,kill] [--cores N] [--compositor]
// --cores N runs everything (X server, sound server, the recorders) on the
// first N cores, as on a machine with N cores.
#include "../ProcessFigures.h"
#include "../../tests/recording/e2e/RecordingE2e.h"

#include "ScreenDrawer.h"
#include "edit/RecordingEditMedia.h"
#include "platform/core/Clock.h"
#include "platform/x11/Monitors.h"
#include "recording/RecordingRecovery.h"
#include "recording/RecordingSegmentFiles.h"
#include "recording/RecordingIndicator.h"
#include "recording/RecordingRules.h"
#include "recording/RecordingVideoWriter.h"
#include "recording/ScreenCaptureSource.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sstream>
#include <unistd.h>

using namespace veltrim;
using namespace veltrim::test;

namespace {

// ---- Process figures from /proc --------------------------------------------

// Peak resident memory of a process in MB.
double peakMegabytes(qint64 pid)
{
    return bench::peakKilobytes(pid_t(pid)) / 1024.0;
}

// Starts this process's peak memory afresh, so that each run reports its own.
void resetOwnPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The X server of $DISPLAY: the process at the other end of a connection
// to it.
qint64 xServerPid()
{
    Client client;
    return client.dpy ? std::max<qint64>(0, bench::serverPid(ConnectionNumber(client.dpy))) : 0;
}

double loadAverage()
{
    double load[3] = {};
    getloadavg(load, 3);
    return load[0];
}

// Runs the event loop for a while, sleeping between events as a program's
// own loop does (RecorderRun::recordFor polls, which would count against
// the recorder in this process).
void runFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(std::lround(seconds * 1000)), &loop, &QEventLoop::quit);
    loop.exec();
}

// ---- What the recorder says about its frames --------------------------------

struct Counts {
    qint64 captureDropped = 0, captureDelivered = 0, writerDropped = 0, writerWritten = 0;
    qint64 writerUnchanged = 0, writerMissed = 0, writerEncoded = 0, writerWarmUp = 0;
    qint64 blurred = 0, blurReplaced = 0;
};
std::mutex countsMutex;
Counts counts;
QtMessageHandler previousHandler = nullptr;

void countMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    static const QRegularExpression capture(
        QStringLiteral(R"(^capture: (\d+) frames delivered, \d+ unchanged, (\d+))"));
    static const QRegularExpression writer(
        QStringLiteral(R"(^video writer: (\d+) frames written, (\d+) dropped; (\d+) repeating an unchanged picture, )"
                       R"((\d+) repeating for ticks missed; (\d+) encoded, (\d+) of them warming up)"));
    static const QRegularExpression blur(QStringLiteral(R"(^background blur: (\d+) frames blurred, (\d+) replaced)"));
    {
        std::lock_guard lock(countsMutex);
        if (auto m = capture.match(message); m.hasMatch()) {
            counts.captureDelivered += m.captured(1).toLongLong();
            counts.captureDropped += m.captured(2).toLongLong();
            return;
        }
        if (auto m = writer.match(message); m.hasMatch()) {
            counts.writerWritten += m.captured(1).toLongLong();
            counts.writerDropped += m.captured(2).toLongLong();
            counts.writerUnchanged += m.captured(3).toLongLong();
            counts.writerMissed += m.captured(4).toLongLong();
            counts.writerEncoded += m.captured(5).toLongLong();
            counts.writerWarmUp += m.captured(6).toLongLong();
            return;
        }
        if (auto m = blur.match(message); m.hasMatch()) {
            counts.blurred += m.captured(1).toLongLong();
            counts.blurReplaced += m.captured(2).toLongLong();
            return;
        }
    }
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, message);
}

Counts takeCounts()
{
    std::lock_guard lock(countsMutex);
    return std::exchange(counts, Counts{});
}

// ---- One recording by the recorder ------------------------------------------

struct Options {
    double seconds = 30;
    int rounds = 3;
    bool compositor = false;
    double longSeconds = 60;
    double idleSeconds = 20;
    double killSeconds = 20;
    QStringList runs{QStringLiteral("compare"), QStringLiteral("long"), QStringLiteral("camera"), QStringLiteral("4k"),
                     QStringLiteral("idle")};
    int cores = 0;
};

enum class Camera { none, inset, blurred };

struct RecorderFigures {
    bool ok = false;
    double cpu = 0, xCpu = 0, peak = 0;
    Counts counts;
    int framesInFile = 0, distinct = 0, earlyRepeats = 0;
    double pictureSeconds = 0, soundSeconds = 0;
    qint64 fileBytes = 0;
    QString codec;
    std::optional<double> flashLate, flashEarly; // the patch's frames against the click, s
    double cameraSeconds = 0;
    int fps = 30;
    bool systemSound = true; // recorded, and the click in it looked for
};

// One pass over a file's pictures: how many differ from the one before (the
// drawn picture changes every 1/60 s, so every frame taken in time does; a
// repeated or dropped frame shows the picture before again), and where the
// flash patch first shows.
struct Pictures {
    int frames = 0, distinct = 0;
    int earlyRepeats = 0; // frames in the first 3 s that are the picture before
    double firstLit = -1, lastDark = -1;
};

Pictures readPictures(const QString &file)
{
    Pictures pictures;
    std::vector<int> previous;
    double before = -1;
    bool lit = false;
    forEachFrame(file, [&](double t, const QImage &image) {
        // A sample of the picture (every 8th pixel of every 8th row) is
        // enough to tell pictures that moved apart from an encoded repeat.
        std::vector<int> sample;
        sample.reserve(size_t(image.width() / 8 * image.height() / 8));
        for (int y = 0; y < image.height(); y += 8) {
            const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); x += 8)
                sample.push_back(qGray(row[x]));
        }
        double difference = 1e9;
        if (previous.size() == sample.size()) {
            double sum = 0;
            for (size_t i = 0; i < sample.size(); ++i)
                sum += std::abs(sample[i] - previous[i]);
            difference = sum / double(sample.size());
        }
        ++pictures.frames;
        if (difference > 2.0)
            ++pictures.distinct;
        else if (t < 3.0)
            ++pictures.earlyRepeats;
        previous = std::move(sample);
        const bool white = looksLike(image, MovingPattern::flashArea.center(), sceneWhite);
        if (white && !lit) {
            pictures.firstLit = t;
            pictures.lastDark = before;
        }
        lit = white;
        before = t;
    });
    return pictures;
}

// `systemSound`: the system sound is recorded beside the microphone, and a
// click played into it at the end is looked for against a flash on screen.
RecorderFigures recordWithRecorder(Drawer &drawer, int fps, RecordingResolution resolution, double seconds,
                                   Camera camera, bool systemSound = true)
{
    RecorderFigures figures;
    figures.fps = fps;
    figures.systemSound = systemSound;
    RecorderRun run(OwnPulse::Microphone::steady);
    if (!run.pulse.ready())
        return figures;
    ClickPlayer clicks(run.pulse.server());
    RecordingRequest request = run.request();
    request.framesPerSecond = fps;
    request.resolution = resolution;
    request.systemAudio = systemSound;
    if (camera != Camera::none) {
        RecordingCameraSettings settings;
        settings.savedShape = QStringLiteral("circle");
        settings.blurBackground = camera == Camera::blurred;
        request.cameraSettings = settings;
    }
    takeCounts();
    resetOwnPeak();
    const qint64 xServer = xServerPid();
    const qint64 self = QCoreApplication::applicationPid();
    if (!run.startRecording(request))
        return figures;
    const double recordingFrom = Clock::systemUptime();
    runFor(2); // settled
    const double cpu0 = bench::cpuSeconds(self), x0 = bench::cpuSeconds(xServer), t0 = Clock::systemUptime();
    runFor(seconds);
    const double wall = Clock::systemUptime() - t0;
    figures.cpu = (bench::cpuSeconds(self) - cpu0) / wall;
    figures.xCpu = (bench::cpuSeconds(xServer) - x0) / wall;
    figures.peak = peakMegabytes(self);

    // The end: a flash and a click at one moment.
    std::optional<double> clicked;
    std::mutex mutex;
    if (systemSound) {
        clicks.click([&](double at) {
            std::lock_guard lock(mutex);
            clicked = at;
        });
        waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return clicked.has_value();
            },
            5);
    }
    std::optional<double> painted;
    {
        std::unique_lock lock(mutex);
        if (clicked) {
            const double at = *clicked;
            lock.unlock();
            // The click is heard half a second after it is asked for: the
            // patch follows it then.
            while (Clock::systemUptime() < at)
                QThread::usleep(500);
            painted = drawer.flash();
        }
    }
    RecorderRun::recordFor(1.0);
    run.recorder->stop(Clock::systemUptime());
    figures.cameraSeconds = Clock::systemUptime() - recordingFrom;
    if (!run.waitForOutcome(600) || !run.outcome->file) {
        std::printf("  the recording failed: %s\n", qPrintable(run.story()));
        return figures;
    }
    figures.counts = takeCounts();
    const QString file = run.outcome->file->toLocalFile();
    const FileInfo info = readFile(file);
    for (const Track &track : info.tracks) {
        if (track.type == AVMEDIA_TYPE_VIDEO) {
            figures.framesInFile = int(track.pts.size());
            figures.pictureSeconds = double(track.end - track.start) / 60000;
            figures.codec = QString::fromLatin1(avcodec_get_name(track.parameters->codec_id));
        } else if (track.type == AVMEDIA_TYPE_AUDIO) {
            figures.soundSeconds = double(track.end - track.start) / 60000;
        }
    }
    const Pictures pictures = readPictures(file);
    figures.distinct = pictures.distinct;
    figures.earlyRepeats = pictures.earlyRepeats;
    figures.fileBytes = QFileInfo(file).size();
    if (painted && clicked && pictures.firstLit >= 0) {
        // Where the click is in the file's sound, and so where the flash
        // belongs in its picture.
        const std::vector<double> heard = clickOnsets(decodeSound(file), ClickPlayer::frequency);
        if (!heard.empty()) {
            const double expected = heard.back() + (*painted - *clicked);
            figures.flashLate = pictures.firstLit - expected;
            figures.flashEarly = pictures.lastDark - expected;
        }
    }
    figures.ok = true;
    return figures;
}

// ---- The same display recorded by the other recorders ----------------------

// What a peer recorder's run gives: its CPU with the X server's, its peak
// memory and the pictures in its file.
struct PeerFigures {
    bool ok = false;
    double cpu = 0, xCpu = 0, peak = 0;
    qint64 frames = 0, dropped = 0, duplicated = 0; // as ffmpeg counts them
    int framesInFile = 0, distinct = 0;
    double pictureSeconds = 0;
};

// The file's pictures, read after the run.
void readPeerFile(PeerFigures &figures, const QString &file)
{
    figures.distinct = readPictures(file).distinct;
    const FileInfo info = readFile(file);
    if (const Track *picture = firstTrack(info, AVMEDIA_TYPE_VIDEO)) {
        figures.pictureSeconds = double(picture->end - picture->start) / 60000;
        figures.framesInFile = int(picture->pts.size());
    }
}

// The CPU of `pid` and of the X server over `seconds`, once settled.
void measurePeer(PeerFigures &figures, qint64 pid, double seconds)
{
    const qint64 xServer = xServerPid();
    runFor(2.0); // settled, as the recorder is given
    const double cpu0 = bench::cpuSeconds(pid_t(pid)), x0 = bench::cpuSeconds(pid_t(xServer));
    const double t0 = Clock::systemUptime();
    runFor(seconds);
    const double wall = Clock::systemUptime() - t0;
    figures.cpu = (bench::cpuSeconds(pid_t(pid)) - cpu0) / wall;
    figures.xCpu = (bench::cpuSeconds(pid_t(xServer)) - x0) / wall;
    figures.peak = peakMegabytes(pid);
}

PeerFigures recordWithFfmpeg(int width, int height, int fps, double seconds, const QString &folder)
{
    PeerFigures figures;
    OwnPulse pulse(OwnPulse::Microphone::steady);
    if (!pulse.ready())
        return figures;
    const QString file = QDir(folder).filePath(QStringLiteral("ffmpeg.mp4"));
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::SeparateChannels);
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-loglevel"),
         QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-progress"), QStringLiteral("pipe:1"),
         // The screen, as a screen recorder takes it.
         QStringLiteral("-thread_queue_size"), QStringLiteral("64"), QStringLiteral("-f"), QStringLiteral("x11grab"),
         QStringLiteral("-framerate"), QString::number(fps), QStringLiteral("-video_size"),
         QStringLiteral("%1x%2").arg(width).arg(height), QStringLiteral("-i"),
         qEnvironmentVariable("DISPLAY") + QStringLiteral("+0,0"),
         // The same microphone; its packets may wait a while
         // for the picture's.
         QStringLiteral("-thread_queue_size"), QStringLiteral("1024"), QStringLiteral("-f"), QStringLiteral("pulse"),
         QStringLiteral("-server"), pulse.server(), QStringLiteral("-i"), QStringLiteral("veltrim_mic.monitor"),
         // The recorder's encoder settings.
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
         QStringLiteral("-b:v"), QString::number(RecordingVideoWriter::averageBitRate(width, height, fps)),
         QStringLiteral("-g"), QString::number(fps), QStringLiteral("-bf"), QStringLiteral("0"),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"),
         QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-ac"), QStringLiteral("2"), file});
    if (!ffmpeg.waitForStarted(10000))
        return figures;
    measurePeer(figures, ffmpeg.processId(), seconds);
    ffmpeg.write("q");
    ffmpeg.closeWriteChannel();
    if (!ffmpeg.waitForFinished(60000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished();
    }
    const QString progress = QString::fromUtf8(ffmpeg.readAllStandardOutput());
    const auto last = [&](const QString &key) {
        const QRegularExpression pattern(QStringLiteral("^%1=(\\d+)$").arg(key), QRegularExpression::MultilineOption);
        qint64 value = 0;
        for (auto it = pattern.globalMatch(progress); it.hasNext();)
            value = it.next().captured(1).toLongLong();
        return value;
    };
    figures.frames = last(QStringLiteral("frame"));
    figures.dropped = last(QStringLiteral("drop_frames"));
    figures.duplicated = last(QStringLiteral("dup_frames"));
    readPeerFile(figures, file);
    const QByteArray errors = ffmpeg.readAllStandardError();
    if (!errors.isEmpty())
        std::printf("  ffmpeg said: %s\n", errors.right(400).constData());
    figures.ok = true;
    return figures;
}

// ---- An idle screen ----------------------------------------------------------

// Runs a program to its end: its exit code, its standard error and output
// together, and how long it took.
struct Ran {
    int exitCode = -1;
    QString output;
    double seconds = 0;
};
Ran runProgram(const QString &program, const QStringList &arguments)
{
    Ran ran;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const double start = Clock::systemUptime();
    process.start(program, arguments);
    if (!process.waitForStarted(10000) || !process.waitForFinished(300000))
        return ran;
    ran.seconds = Clock::systemUptime() - start;
    ran.exitCode = process.exitCode();
    ran.output = QString::fromUtf8(process.readAll()).trimmed();
    return ran;
}

// How players and the program's edit model take a file: ffprobe's frames,
// rates and length; ffmpeg's decoding errors; mpv playing it through and an
// exact seek to `seekTo` seconds (into the still stretch); the edit model's
// length.
void checkPlayers(const QString &file, double seekTo)
{
    const Ran probe =
        runProgram(QStringLiteral("ffprobe"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                    QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                    QStringLiteral("stream=nb_read_frames,r_frame_rate,avg_frame_rate,duration"), QStringLiteral("-of"),
                    QStringLiteral("compact=p=0"), file});
    std::printf("%-16s ffprobe: %s\n", "", qPrintable(QString(probe.output).replace(u'\n', u' ')));
    const Ran decode =
        runProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                              QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    std::printf("%-16s ffmpeg decodes it %s\n", "",
                decode.exitCode == 0 && decode.output.isEmpty()
                    ? "without an error"
                    : qPrintable(QStringLiteral("with: ") + decode.output.left(200)));
    const QStringList mpvBase{QStringLiteral("--no-config"), QStringLiteral("--vo=null"), QStringLiteral("--ao=null"),
                              QStringLiteral("--msg-level=all=error")};
    const Ran play = runProgram(QStringLiteral("mpv"), mpvBase + QStringList{QStringLiteral("--untimed"), file});
    std::printf("%-16s mpv plays it through: exit %d%s\n", "", play.exitCode,
                play.output.isEmpty() ? ", no error" : qPrintable(QStringLiteral(", ") + play.output.left(200)));
    const Ran seek = runProgram(QStringLiteral("mpv"), mpvBase + QStringList{QStringLiteral("--hr-seek=yes"),
                                                                             QStringLiteral("--start=%1").arg(seekTo),
                                                                             QStringLiteral("--frames=1"), file});
    const Ran open = runProgram(QStringLiteral("mpv"), mpvBase + QStringList{QStringLiteral("--frames=1"), file});
    std::printf("%-16s mpv: first frame %.0f ms; exact seek to %.1f s and its frame %.0f ms\n", "", 1000 * open.seconds,
                seekTo, 1000 * seek.seconds);
    try {
        const RecordingEditMedia media = RecordingEditMedia::load(file);
        std::printf("%-16s edit model: opens it, %.3f s long\n", "", media.duration);
    } catch (const std::exception &error) {
        std::printf("%-16s edit model: refuses it: %s\n", "", error.what());
    }
    std::fflush(stdout);
}

// The whole recorder on the still screen, with the program's own indicator.
bool idleWithRecorder(double seconds)
{
    RecorderRun run(OwnPulse::Microphone::steady, RecorderRun::Indicator::program);
    if (!run.pulse.ready())
        return false;
    RecordingRequest request = run.request();
    takeCounts();
    const qint64 xServer = xServerPid();
    const qint64 self = QCoreApplication::applicationPid();
    if (!run.startRecording(request))
        return false;
    RecorderRun::recordFor(2); // settled
    const double cpu0 = bench::cpuSeconds(self), x0 = bench::cpuSeconds(xServer), t0 = Clock::systemUptime();
    RecorderRun::recordFor(seconds);
    const double wall = Clock::systemUptime() - t0;
    const double cpu = (bench::cpuSeconds(self) - cpu0) / wall, xCpu = (bench::cpuSeconds(xServer) - x0) / wall;
    run.recorder->stop(Clock::systemUptime());
    if (!run.waitForOutcome(600) || !run.outcome->file) {
        std::printf("  the recording failed: %s\n", qPrintable(run.story()));
        return false;
    }
    const Counts c = takeCounts();
    const QString file = run.outcome->file->toLocalFile();
    const FileInfo info = readFile(file);
    const Track *picture = firstTrack(info, AVMEDIA_TYPE_VIDEO);
    std::printf("%-16s recorder  CPU %4.1f %% + X server %4.1f %% = %4.1f %% of one core; file %.2f MB, %zu frames "
                "in %.1f s; writer: %lld written, %lld repeating an unchanged picture, %lld encoded (%lld of them "
                "warming up before the file)\n",
                "idle 1080p30", 100 * cpu, 100 * xCpu, 100 * (cpu + xCpu), QFileInfo(file).size() / 1e6,
                picture ? picture->pts.size() : size_t(0),
                picture ? double(picture->end - picture->start) / 60000 : 0.0, static_cast<long long>(c.writerWritten),
                static_cast<long long>(c.writerUnchanged), static_cast<long long>(c.writerEncoded),
                static_cast<long long>(c.writerWarmUp));
    checkPlayers(file, seconds / 2);
    return true;
}

// The capture and the video writer alone, writing unchanged ticks one way,
// with or without giving the encoder up while nothing changes. Before the
// file is finished: how much of it is on disk (what a kill would leave).
bool idleWithWriter(RecordingVideoWriter::Settings::Unchanged unchanged, bool drain, const char *name, double seconds,
                    const QString &folder, const char *screenName = "idle 1080p30")
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ScreenCaptureSource source(ScreenCaptureTarget::display(screen, {}), screen.size(), 30);
    RecordingVideoWriter::Settings settings{screen.width(), screen.height(), 30};
    settings.unchanged = unchanged;
    settings.drainWhenStill = drain;
    settings.folder = folder;
    auto made = RecordingVideoWriter::create(settings);
    if (!made)
        return false;
    std::shared_ptr<RecordingVideoWriter> writer = std::move(*made);
    // The program's own indicator, its running time drawn anew every
    // second as while recording; left out of the picture like every window
    // of the program.
    RecordingIndicator indicator;
    QElapsedTimer running;
    running.start();
    const auto showTime = [&] {
        indicator.show(recordingIndicatorText(recordingTime(running.elapsed() / 1000, 0), std::nullopt),
                       QStringLiteral("Stop"), QStringLiteral("Pause"));
    };
    showTime();
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, showTime);
    clock.start(1000);
    source.setSink([writer](const ScreenFrame &frame) { writer->appendScreenFrame(frame); });
    std::optional<Result<void>> started;
    source.start([&](const Result<void> &r) { started = r; });
    if (!waitUntil([&] { return started.has_value(); }, 30) || !started->ok())
        return false;
    const qint64 xServer = xServerPid();
    const qint64 self = QCoreApplication::applicationPid();
    RecorderRun::recordFor(2);
    const double cpu0 = bench::cpuSeconds(self), x0 = bench::cpuSeconds(xServer), t0 = Clock::systemUptime();
    RecorderRun::recordFor(seconds);
    const double wall = Clock::systemUptime() - t0;
    const double cpu = (bench::cpuSeconds(self) - cpu0) / wall, xCpu = (bench::cpuSeconds(xServer) - x0) / wall;
    source.setSink(nullptr);
    source.stop();
    // Every tick taken is in the file once the writer has it all; on disk
    // so far: the frames of the fragments written.
    const int64_t taken = writer->writtenFrames();
    const FileInfo written = readFile(writer->url());
    const size_t onDisk = written.tracks.empty() ? 0 : written.tracks[0].pts.size();
    std::optional<Result<RecordingVideoWriter::Finished>> finished;
    writer->finish(std::nullopt, [&](Result<RecordingVideoWriter::Finished> f) { finished = std::move(f); });
    if (!waitUntil([&] { return finished.has_value(); }, 120) || !finished->ok())
        return false;
    const QString file = (*finished)->path;
    const FileInfo info = readFile(file);
    const Track *picture = firstTrack(info, AVMEDIA_TYPE_VIDEO);
    std::printf("%-16s capture + writer, unchanged ticks %s: CPU %4.1f %% + X server %4.1f %% = %4.1f %% of one "
                "core; file %.2f MB, %zu frames in %.1f s, %lld encoded, encoder opened anew %lld times; on disk "
                "before finishing %zu of the %lld frames taken (%.2f s behind)\n",
                screenName, name, 100 * cpu, 100 * xCpu, 100 * (cpu + xCpu), QFileInfo(file).size() / 1e6,
                picture ? picture->pts.size() : size_t(0),
                picture ? double(picture->end - picture->start) / 60000 : 0.0,
                static_cast<long long>(writer->encodedFrames()), static_cast<long long>(writer->encoderRestarts()),
                onDisk, static_cast<long long>(taken), double(taken - int64_t(onDisk)) / 30);
    checkPlayers(file, seconds / 2 + 2);
    return true;
}

bool simpleScreenRecorderInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("simplescreenrecorder")).isEmpty();
}

// SimpleScreenRecorder (the Debian package simplescreenrecorder), run
// headless: a settings file of its own (the whole screen with the pointer,
// the same microphone, and the encoder settings ffmpeg gets: libx264
// veryfast at the recorder's bit rate, a key frame a second, no B-frames),
// commands on its standard input, and its statistics file to tell when it
// records. Its home is a folder of the run's own.
PeerFigures recordWithSimpleScreenRecorder(int width, int height, int fps, double seconds, const QString &folder)
{
    PeerFigures figures;
    OwnPulse pulse(OwnPulse::Microphone::steady);
    if (!pulse.ready())
        return figures;
    const QDir dir(folder);
    const QString file = dir.filePath(QStringLiteral("ssr.mp4"));
    const QString stats = dir.filePath(QStringLiteral("ssr.stats"));
    const QString settings = dir.filePath(QStringLiteral("ssr.conf"));
    QFile::remove(file);
    {
        QFile out(settings);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return figures;
        // The encoder options are one value: quoted, or the settings reader
        // takes the commas for a list.
        out.write(QStringLiteral("[global]\nnvidia_disable_flipping=false\n\n"
                                 "[input]\naudio_backend=pulseaudio\naudio_enabled=true\n"
                                 "audio_pulseaudio_source=veltrim_mic.monitor\n"
                                 "video_area=fixed\nvideo_x=0\nvideo_y=0\nvideo_w=%1\nvideo_h=%2\n"
                                 "video_frame_rate=%3\nvideo_record_cursor=true\nvideo_scale=false\n\n"
                                 "[output]\nadd_timestamp=false\ncontainer=mp4\nfile=%4\nseparate_files=false\n"
                                 "video_allow_frame_skipping=true\nvideo_codec=other\nvideo_codec_av=libx264\n"
                                 "video_kbit_rate=%5\nvideo_options=\"preset=veryfast,g=%3,bf=0\"\n"
                                 "audio_codec=aac\naudio_kbit_rate=128\n\n"
                                 "[welcome]\nskip_page=true\n")
                      .arg(width)
                      .arg(height)
                      .arg(fps)
                      .arg(file)
                      .arg(RecordingVideoWriter::averageBitRate(width, height, fps) / 1000)
                      .toUtf8());
    }
    QProcess ssr;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), pulse.server());
    env.insert(QStringLiteral("HOME"), folder);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    ssr.setProcessEnvironment(env);
    ssr.setProcessChannelMode(QProcess::MergedChannels);
    ssr.start(QStringLiteral("simplescreenrecorder"),
              {QStringLiteral("--settingsfile=") + settings, QStringLiteral("--no-systray"),
               QStringLiteral("--start-hidden"), QStringLiteral("--statsfile=") + stats});
    if (!ssr.waitForStarted(10000))
        return figures;
    const auto says = [&ssr](const QByteArray &text) {
        ssr.write(text + '\n');
        ssr.waitForBytesWritten(1000);
    };
    const auto recording = [&stats] {
        QFile in(stats);
        return in.open(QIODevice::ReadOnly) && in.readAll().contains("recording\t1");
    };
    // It takes commands once its window is made; until then they are lost.
    bool started = false;
    for (int attempt = 0; attempt < 10 && !started; ++attempt) {
        RecorderRun::recordFor(1.0);
        says("record-start");
        started = waitUntil(recording, 3);
    }
    if (started) {
        measurePeer(figures, ssr.processId(), seconds);
        says("record-save");
        waitUntil([&] { return !QFile::exists(stats); }, 60);
    } else {
        std::printf("  SimpleScreenRecorder did not start recording: %s\n", ssr.readAll().right(600).constData());
    }
    says("quit");
    ssr.closeWriteChannel();
    if (!ssr.waitForFinished(60000)) {
        ssr.kill();
        ssr.waitForFinished();
    }
    if (!started || !QFile::exists(file))
        return figures;
    readPeerFile(figures, file);
    figures.ok = figures.framesInFile > 0;
    return figures;
}

// ---- Printing ---------------------------------------------------------------

double newPicturesKept(int distinct, double pictureSeconds, int fps)
{
    return pictureSeconds > 0 ? 100.0 * distinct / (pictureSeconds * fps) : 0.0;
}

void printRecorder(const char *name, const RecorderFigures &f)
{
    if (!f.ok) {
        std::printf("%-16s recorder: FAILED\n", name);
        return;
    }
    std::printf("%-16s recorder  CPU %4.0f %% + X server %3.0f %% = %4.0f %%   peak memory %4.0f MB\n", name,
                100 * f.cpu, 100 * f.xCpu, 100 * (f.cpu + f.xCpu), f.peak);
    // Every tick of the capture's clock: a frame taken, or one missed.
    const qint64 ticks = f.counts.captureDelivered + f.counts.captureDropped;
    const qint64 kept = f.counts.captureDelivered - f.counts.writerDropped;
    std::printf("%-16s           frames: %lld of %lld kept (%.2f %%): %lld missed by the capture, %lld dropped by "
                "the writer; %d in the file (%s)\n",
                "", static_cast<long long>(kept), static_cast<long long>(ticks),
                ticks > 0 ? 100.0 * double(kept) / double(ticks) : 0.0, static_cast<long long>(f.counts.captureDropped),
                static_cast<long long>(f.counts.writerDropped), f.framesInFile, qPrintable(f.codec));
    std::printf("%-16s           %d new pictures in the file, of %.0f in %.1f s (%.1f %%); %d repeated in the first "
                "3 s\n",
                "", f.distinct, f.pictureSeconds * f.fps, f.pictureSeconds,
                newPicturesKept(f.distinct, f.pictureSeconds, f.fps), f.earlyRepeats);
    std::printf("%-16s           writer: %lld written (%lld repeating an unchanged picture, %lld for missed ticks), "
                "%lld encoded (%lld warming up before the file)\n",
                "", static_cast<long long>(f.counts.writerWritten), static_cast<long long>(f.counts.writerUnchanged),
                static_cast<long long>(f.counts.writerMissed), static_cast<long long>(f.counts.writerEncoded),
                static_cast<long long>(f.counts.writerWarmUp));
    std::printf("%-16s           file: picture %.3f s, sound %.3f s", "", f.pictureSeconds, f.soundSeconds);
    if (f.flashLate && f.flashEarly)
        std::printf("; at the end the flash is in the frame %+.0f ms after its click's moment (the frame before: "
                    "%+.0f ms): in step within a frame when that moment lies between them",
                    1000 * *f.flashLate, 1000 * *f.flashEarly);
    else if (f.systemSound)
        std::printf("; the flash or the click was not found at the end");
    std::printf("\n");
    std::fflush(stdout);
}

void printPeer(const char *name, const char *peer, const PeerFigures &f, int fps)
{
    if (!f.ok) {
        std::printf("%-16s %-9s FAILED\n", name, peer);
        return;
    }
    std::printf("%-16s %-9s CPU %4.0f %% + X server %3.0f %% = %4.0f %%   peak memory %4.0f MB\n", name, peer,
                100 * f.cpu, 100 * f.xCpu, 100 * (f.cpu + f.xCpu), f.peak);
    std::printf("%-16s           frames: %d in the file", "", f.framesInFile);
    if (f.frames > 0)
        std::printf(" (%lld dropped, %lld duplicated by ffmpeg)", static_cast<long long>(f.dropped),
                    static_cast<long long>(f.duplicated));
    std::printf(", %d of them new pictures, of %.0f in %.1f s (%.1f %%)\n", f.distinct, f.pictureSeconds * fps,
                f.pictureSeconds, newPicturesKept(f.distinct, f.pictureSeconds, fps));
    std::fflush(stdout);
}

// One recorder's figures over the rounds of a comparison.
struct Side {
    const char *name;
    std::vector<double> cpu, x, kept, peak;
    int failed = 0;

    void add(bool ok, double program, double server, double newKept, double megabytes)
    {
        if (!ok) {
            ++failed;
            return;
        }
        cpu.push_back(program);
        x.push_back(server);
        kept.push_back(newKept);
        peak.push_back(megabytes);
    }
    static double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }
    // The median of the program and the X server together, round by round.
    double total() const
    {
        std::vector<double> sums;
        for (size_t i = 0; i < cpu.size(); ++i)
            sums.push_back(cpu[i] + x[i]);
        return median(sums);
    }
    bool any() const { return !cpu.empty(); }
    void print(double idleServer) const
    {
        if (!any()) {
            std::printf("  %-22s no run succeeded\n", name);
            return;
        }
        std::printf("  %-22s program %4.0f %% + X server %4.1f %% (%+.1f above the drawing alone) = %4.0f %%   new "
                    "pictures kept %5.1f %%   peak memory %4.0f MB",
                    name, 100 * median(cpu), 100 * median(x), 100 * (median(x) - idleServer), 100 * total(),
                    median(kept), median(peak));
        if (failed)
            std::printf("   (%d of the runs failed)", failed);
        std::printf("\n");
    }
};

// ---- What a kill loses ---------------------------------------------------------

struct KillFigures {
    bool ok = false;
    double recorded = 0;           // from the recording's start to the kill
    double picture = 0, sound = 0; // how far the segment files played
    double given = 0;              // the length of the recording given back
};

// The recorder killed `seconds` into a recording in a process of its own,
// and the recording given back as the next start gives it back.
KillFigures killAndRecover(OwnPulse::Microphone microphone, double seconds)
{
    KillFigures figures;
    OwnPulse pulse(microphone);
    if (!pulse.ready())
        return figures;
    const bool steady = microphone == OwnPulse::Microphone::steady;
    if (steady)
        pulse.playTone(OwnPulse::microphoneFrequency, seconds + 60, QStringLiteral("veltrim_mic"));
    QTemporaryDir cache, saves;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
    child.setProcessEnvironment(env);
    // Its recording was to be saved in `saves`, where it is given back.
    child.start(QStringLiteral(VELTRIM_RECORDING_CHILD),
                {pulse.server(), steady ? QStringLiteral("veltrim_mic.monitor") : QStringLiteral("veltrim_sine"),
                 saves.path()});
    std::optional<double> startedAt;
    QByteArray said;
    waitUntil(
        [&] {
            child.waitForReadyRead(50);
            said += child.readAllStandardOutput();
            const QRegularExpressionMatch started =
                QRegularExpression(QStringLiteral("^recording ([0-9.]+)$"), QRegularExpression::MultilineOption)
                    .match(QString::fromLatin1(said));
            if (started.hasMatch())
                startedAt = started.captured(1).toDouble();
            return startedAt || said.contains("failed") || child.state() == QProcess::NotRunning;
        },
        120);
    if (!startedAt) {
        std::printf("  the recording did not start: %s\n", said.right(500).constData());
        return figures;
    }
    // A timer of seconds may end a little early.
    for (double left; (left = *startedAt + seconds - Clock::systemUptime()) > 0;)
        runFor(left);
    const double killedAt = Clock::systemUptime();
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(10000);
    figures.recorded = killedAt - *startedAt;

    for (const QString &file : filesIn(cache.path())) {
        const QString name = QFileInfo(file).fileName();
        if (name.startsWith(RecordingSegmentFiles::videoPrefix())) {
            forEachFrame(file, [&](double t, const QImage &) { figures.picture = t + 1.0 / 30; });
        } else if (name.startsWith(RecordingSegmentFiles::rawPrefix())) {
            const DecodedSound sound = decodeSound(file);
            figures.sound = double(sound.samples.size()) / 48000;
        }
    }
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    X11RecordingPlatform platform;
    RecordingRecovery recovery(platform);
    std::optional<RecordingRecovery::Outcome> outcome;
    recovery.run(saves.path(), [&](const RecordingRecovery::Outcome &done) { outcome = done; });
    waitUntil([&] { return outcome.has_value(); }, 300);
    if (!outcome || outcome->recovered.size() != 1) {
        std::printf("  the recording was not given back\n");
        return figures;
    }
    const FileInfo info = readFile(outcome->recovered.first());
    if (const Track *picture = firstTrack(info, AVMEDIA_TYPE_VIDEO)) {
        figures.given = double(picture->end - picture->start) / 60000;
        figures.ok = true;
    }
    return figures;
}

void killRuns(const Options &options)
{
    for (const OwnPulse::Microphone microphone : {OwnPulse::Microphone::steady, OwnPulse::Microphone::sine}) {
        const char *name =
            microphone == OwnPulse::Microphone::steady ? "a steady microphone" : "a microphone of two-second blocks";
        std::vector<double> lost, loads;
        for (int round = 0; round < options.rounds; ++round) {
            loads.push_back(loadAverage());
            const KillFigures f = killAndRecover(microphone, options.killSeconds);
            if (!f.ok)
                continue;
            lost.push_back(f.recorded - f.given);
            std::printf("kill, %s: killed %.2f s into the recording (load average %.1f); its files played %.2f s "
                        "of picture and %.2f s of sound; given back %.2f s: %.2f s lost\n",
                        name, f.recorded, loads.back(), f.picture, f.sound, f.given, lost.back());
            std::fflush(stdout);
        }
        if (lost.empty())
            continue;
        std::printf("kill, %s: %.2f–%.2f s lost in %zu runs, load average %.1f–%.1f\n\n", name,
                    *std::min_element(lost.begin(), lost.end()), *std::max_element(lost.begin(), lost.end()),
                    lost.size(), *std::min_element(loads.begin(), loads.end()),
                    *std::max_element(loads.begin(), loads.end()));
    }
}

// ---- The parts --------------------------------------------------------------

int onDisplay(const Options &options)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const bool fourK = screen.width() >= 3840;
    std::printf("Display %dx%d, %d cores%s, load average %.1f at the start\n", screen.width(), screen.height(),
                QThread::idealThreadCount(), options.cores ? " (pinned)" : "", loadAverage());
    QTemporaryDir folder;
    if (options.runs.contains(QStringLiteral("idle")) && !fourK) {
        // A still screen: nothing changes while it is recorded.
        std::optional<Drawer> still(std::in_place, screen.width(), screen.height(), 0);
        if (!still->ready()) {
            std::printf("the drawing process did not start\n");
            return 1;
        }
        std::printf("load average %.1f\n", loadAverage());
        bool ok = idleWithRecorder(options.idleSeconds);
        using Unchanged = RecordingVideoWriter::Settings::Unchanged;
        const double s = options.idleSeconds;
        ok = idleWithWriter(Unchanged::repeated, true, "repeated (skipped frames)", s, folder.path()) && ok;
        ok = idleWithWriter(Unchanged::repeated, false, "repeated, encoder kept", s, folder.path()) && ok;
        ok = idleWithWriter(Unchanged::encoded, true, "encoded again", s, folder.path()) && ok;
        ok = idleWithWriter(Unchanged::dropped, true, "dropped (varying rate)", s, folder.path()) && ok;
        std::printf("load average %.1f\n", loadAverage());
        still.reset();
        // A screen that changes now and then: a new picture twice a second.
        std::optional<Drawer> slow(std::in_place, screen.width(), screen.height(), 2);
        if (!slow->ready()) {
            std::printf("the drawing process did not start\n");
            return 1;
        }
        for (const bool drain : {true, false, true, false})
            ok = idleWithWriter(Unchanged::repeated, drain, drain ? "repeated" : "repeated, encoder kept", s,
                                folder.path(), "2 Hz 1080p30") &&
                 ok;
        slow.reset();
        std::printf("load average %.1f\n\n", loadAverage());
        if (!ok || options.runs == QStringList{QStringLiteral("idle")})
            return ok ? 0 : 1;
    }
    Drawer drawer(screen.width(), screen.height(), fourK ? 30 : 60);
    if (!drawer.ready()) {
        std::printf("the drawing process did not start\n");
        return 1;
    }
    if (fourK) {
        const RecorderFigures f =
            recordWithRecorder(drawer, 30, RecordingResolution::fourK, options.seconds, Camera::none);
        printRecorder("4K30", f);
        return f.ok ? 0 : 1;
    }
    bool ok = true;
    if (options.runs.contains(QStringLiteral("compare"))) {
        const bool ssr = simpleScreenRecorderInstalled();
        if (!ssr)
            std::printf("SimpleScreenRecorder is not installed (Debian package simplescreenrecorder): it is left "
                        "out of the comparison\n");
        for (const int fps : {30, 60}) {
            const QByteArray name = "1080p" + QByteArray::number(fps);
            Side ours{"Veltrim"}, simple{"SimpleScreenRecorder"}, grab{"ffmpeg x11grab veryfast"};
            std::vector<double> idle, loads;
            // The recorders take turns, each round starting with the next
            // one, so that a change of the machine's load falls on all.
            for (int round = 0; round < options.rounds; ++round) {
                loads.push_back(loadAverage());
                std::printf("%s round %d of %d, load average %.1f\n", name.constData(), round + 1, options.rounds,
                            loads.back());
                {
                    // The X server drawing the picture with nothing recording.
                    const qint64 xServer = xServerPid();
                    const double x0 = bench::cpuSeconds(pid_t(xServer)), t0 = Clock::systemUptime();
                    runFor(std::min(10.0, options.seconds));
                    idle.push_back((bench::cpuSeconds(pid_t(xServer)) - x0) / (Clock::systemUptime() - t0));
                }
                for (int turn = 0; turn < 3; ++turn) {
                    switch ((round + turn) % 3) {
                    case 0: {
                        // The microphone alone, as the others record it.
                        const RecorderFigures f = recordWithRecorder(drawer, fps, RecordingResolution::fullHD,
                                                                     options.seconds, Camera::none, false);
                        printRecorder(name.constData(), f);
                        ours.add(f.ok, f.cpu, f.xCpu, newPicturesKept(f.distinct, f.pictureSeconds, fps), f.peak);
                        ok = ok && f.ok;
                        break;
                    }
                    case 1: {
                        if (!ssr)
                            break;
                        const PeerFigures f = recordWithSimpleScreenRecorder(screen.width(), screen.height(), fps,
                                                                             options.seconds, folder.path());
                        printPeer(name.constData(), "SSR", f, fps);
                        simple.add(f.ok, f.cpu, f.xCpu, newPicturesKept(f.distinct, f.pictureSeconds, fps), f.peak);
                        break;
                    }
                    case 2: {
                        const PeerFigures f =
                            recordWithFfmpeg(screen.width(), screen.height(), fps, options.seconds, folder.path());
                        printPeer(name.constData(), "ffmpeg", f, fps);
                        grab.add(f.ok, f.cpu, f.xCpu, newPicturesKept(f.distinct, f.pictureSeconds, fps), f.peak);
                        ok = ok && f.ok;
                        break;
                    }
                    }
                }
            }
            const double idleServer = Side::median(idle);
            std::printf("\n%s, medians of %d interleaved rounds of %.0f s (load average %.1f–%.1f), %% of one core; "
                        "the X server drawing the picture alone: %.1f %%\n",
                        name.constData(), options.rounds, options.seconds,
                        *std::min_element(loads.begin(), loads.end()), *std::max_element(loads.begin(), loads.end()),
                        100 * idleServer);
            ours.print(idleServer);
            if (ssr)
                simple.print(idleServer);
            grab.print(idleServer);
            for (const Side *peer : {&simple, &grab}) {
                if (!ours.any() || !peer->any())
                    continue;
                const double ratio = ours.total() / peer->total();
                std::printf("  Veltrim / %s, program + X server: %.2f× (aim: at most 1.0×) %s; new pictures kept "
                            "%+.1f points\n",
                            peer->name, ratio, ratio <= 1.0 ? "ok" : "MISSED",
                            Side::median(ours.kept) - Side::median(peer->kept));
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    if (options.runs.contains(QStringLiteral("long"))) {
        std::printf("load average %.1f\n", loadAverage());
        const RecorderFigures f =
            recordWithRecorder(drawer, 30, RecordingResolution::fullHD, options.longSeconds, Camera::none);
        printRecorder(qPrintable(QStringLiteral("1080p30 %1 s").arg(options.longSeconds)), f);
        std::printf("\n");
        ok = ok && f.ok;
    }
    if (options.runs.contains(QStringLiteral("camera"))) {
        std::printf("load average %.1f\n", loadAverage());
        const RecorderFigures without =
            recordWithRecorder(drawer, 30, RecordingResolution::fullHD, options.seconds, Camera::none);
        printRecorder("1080p30", without);
        const RecorderFigures inset =
            recordWithRecorder(drawer, 30, RecordingResolution::fullHD, options.seconds, Camera::inset);
        printRecorder("+ camera", inset);
        const RecorderFigures blurred =
            recordWithRecorder(drawer, 30, RecordingResolution::fullHD, options.seconds, Camera::blurred);
        printRecorder("+ camera, blur", blurred);
        if (without.ok && inset.ok && blurred.ok) {
            const double base = without.cpu + without.xCpu;
            std::printf("camera inset: %+.0f %% of one core (%.2f×); with the blur: %+.0f %% (%.2f×)\n",
                        100 * (inset.cpu + inset.xCpu - base), (inset.cpu + inset.xCpu) / base,
                        100 * (blurred.cpu + blurred.xCpu - base), (blurred.cpu + blurred.xCpu) / base);
            const qint64 handed = blurred.counts.blurred + blurred.counts.blurReplaced;
            std::printf("blur: %lld of %lld camera frames blurred (%.1f a second over %.1f s; the camera gives 30), "
                        "%lld replaced by a newer one before their turn\n\n",
                        static_cast<long long>(blurred.counts.blurred), static_cast<long long>(handed),
                        double(blurred.counts.blurred) / blurred.cameraSeconds, blurred.cameraSeconds,
                        static_cast<long long>(blurred.counts.blurReplaced));
        }
        ok = ok && without.ok && inset.ok && blurred.ok;
    }
    if (options.runs.contains(QStringLiteral("kill")))
        killRuns(options);
    return ok ? 0 : 1;
}

// Runs the parts on displays of their own.
int runParts(const Options &options, const QStringList &arguments)
{
    int status = 0;
    const auto onItsDisplay = [&](const QString &size) {
        QStringList command;
        QString program = QStringLiteral(VELTRIM_SOURCE_DIR "/scripts/with-x.sh");
        if (options.cores > 0) {
            command << QStringLiteral("-c") << QStringLiteral("0-%1").arg(options.cores - 1) << program;
            program = QStringLiteral("taskset");
        }
        if (!options.compositor)
            command << QStringLiteral("--no-compositor");
        command << QStringLiteral("--no-tray") << QStringLiteral("--no-sound") << QStringLiteral("--size") << size
                << QStringLiteral("--") << QCoreApplication::applicationFilePath() << QStringLiteral("--on-display")
                << arguments;
        QProcess part;
        part.setProcessChannelMode(QProcess::ForwardedChannels);
        part.start(program, command);
        if (!part.waitForStarted(10000) || !part.waitForFinished(-1) || part.exitCode() != 0)
            status = 1;
    };
    const bool fullHD = options.runs.contains(QStringLiteral("compare")) ||
                        options.runs.contains(QStringLiteral("long")) ||
                        options.runs.contains(QStringLiteral("camera")) ||
                        options.runs.contains(QStringLiteral("idle")) || options.runs.contains(QStringLiteral("kill"));
    if (fullHD)
        onItsDisplay(QStringLiteral("1920x1080"));
    if (options.runs.contains(QStringLiteral("4k")))
        onItsDisplay(QStringLiteral("3840x2160"));
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && QByteArray(argv[1]) == "--draw") {
        QGuiApplication app(argc, argv);
        return drawScreen(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    bool onItsDisplay = false;
    Options options;
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--on-display") {
            onItsDisplay = true;
            continue;
        }
        arguments << QString::fromLocal8Bit(arg);
        if (arg == "--seconds" && i + 1 < argc)
            options.seconds = QByteArray(argv[i + 1]).toDouble();
        else if (arg == "--rounds" && i + 1 < argc)
            options.rounds = std::max(1, QByteArray(argv[i + 1]).toInt());
        else if (arg == "--compositor")
            options.compositor = true;
        else if (arg == "--long-seconds" && i + 1 < argc)
            options.longSeconds = QByteArray(argv[i + 1]).toDouble();
        else if (arg == "--idle-seconds" && i + 1 < argc)
            options.idleSeconds = QByteArray(argv[i + 1]).toDouble();
        else if (arg == "--kill-seconds" && i + 1 < argc)
            options.killSeconds = QByteArray(argv[i + 1]).toDouble();
        else if (arg == "--runs" && i + 1 < argc)
            options.runs = QString::fromLocal8Bit(argv[i + 1]).split(u',');
        else if (arg == "--cores" && i + 1 < argc)
            options.cores = QByteArray(argv[i + 1]).toInt();
    }
    if (!onItsDisplay) {
        QCoreApplication app(argc, argv);
        return runParts(options, arguments);
    }
    // The recorder's windows are Qt windows on this display.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The generated camera, showing a person (python3-skimage's astronaut,
    // else a drawn figure): 1280x720 at 30 frames a second, each frame a
    // copy of the picture with a moving bar, about what a camera's frames
    // cost to take in.
    qputenv("VELTRIM_TEST_CAMERA", VELTRIM_TEST_PERSON_PICTURE);
    QApplication app(argc, argv);
    installFfmpegLogRouting();
    QLoggingCategory::setFilterRules(QStringLiteral("veltrim.recording.debug=true\nveltrim.camera.debug=true"));
    previousHandler = qInstallMessageHandler(countMessages);
    return onDisplay(options);
}
