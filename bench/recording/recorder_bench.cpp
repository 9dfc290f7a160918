// The whole recorder (DemoRecorder on the X11, PulseAudio and FFmpeg back
// ends) recording a virtual display whose picture changes every frame, side
// by side in one run with the ffmpeg program recording the same display
// (`-f x11grab`, the same size, rate, encoder, preset, bit rate and key-frame
// interval, and the same microphone into AAC).
//
// Each part runs on a display of its own, made by scripts/with-x.sh without a
// compositing manager or a tray host (1920×1080, and 3840×2160 for 4K); a
// second process of this program draws the changing picture there (a cycle of
// screen-like pictures, copied in from pixmaps 60 times a second, 30 at 4K),
// so its own CPU is counted for neither side, while what it costs the X
// server is counted for both. Figures:
// - CPU (% of one core) of the recording process plus the X server, against
//   ffmpeg's plus the X server's, over the same number of seconds once both
//   have settled, at 1080p30 and 1080p60; and their ratio (the aim: at most
//   1.0×). The sound server's CPU is left out of both.
// - Frames dropped: ticks the capture missed and frames the writer's queue
//   refused (the recorder's own counts), and the frames in the file.
// - Sound against picture at the end of the file: a white patch flashes at the
//   moment a click plays into the system sound; the patch's first frame in the
//   file is compared with where the click's sound is.
// - Peak memory (VmHWM) of the recording process and of ffmpeg.
// - A long run at 1080p30 (--long-seconds, default 60; 300 for the full check)
//   with its drops and its offset at the end.
// - The camera inset: the same 1080p30 recording with the generated test
//   camera (a picture of a person) as a circle inset, without and with the
//   background blur; how many camera frames the blur kept (the camera
//   delivers 30 a second).
// - 4K30: frames kept and the encoder in the file.
// - An idle screen (a still picture, the pointer still) for --idle-seconds
//   (default 20) at 1080p30: the whole recorder's CPU with the X server's,
//   its file's size and frames; then the capture and the video writer
//   alone, once for each way of writing a tick whose picture did not change
//   (a skipped repeat, the picture encoded again, nothing: a file of varying
//   rate), with how ffprobe, ffmpeg, mpv and the program's edit model take
//   each file (frames, rate, errors, an exact seek into the still stretch).
//
// Usage (build/default/bench/recording/recorder_bench):
//   recorder_bench [--seconds N] [--long-seconds N] [--idle-seconds N]
//                  [--runs compare,long,camera,4k,idle] [--cores N]
// --cores N runs everything (X server, sound server, ffmpeg, the recorder) on
// the first N cores, as on a machine with N cores.
#include "../ProcessFigures.h"
#include "../../tests/recording/e2e/RecordingE2e.h"

#include "MovingDocument.h"
#include "edit/RecordingEditMedia.h"
#include "platform/core/Clock.h"
#include "platform/x11/Monitors.h"
#include "recording/RecordingVideoWriter.h"
#include "recording/ScreenCaptureSource.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// ---- The picture that changes: a process of its own -------------------------

// A screen-like picture that moves: a sliding gradient, boxes travelling at
// different speeds and lines of "text".
QImage picture(int width, int height, int frame)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    paintMovingDocument(painter, width, height, frame);
    // The flash patch's place stays dark in every picture.
    painter.fillRect(MovingPattern::flashArea, Qt::black);
    return image;
}

// The drawing process: a full-screen window showing the pictures in turn at
// `rate` a second. A line "flash" on its input shows a white patch for 0.2 s
// at once and answers "flash <uptime>" with the moment it was on screen.
int draw(int width, int height, int rate)
{
    Client client;
    if (!client.dpy)
        return 1;
    const ::Window window = client.window(QRect(0, 0, width, height), 0);
    const int depth = DefaultDepth(client.dpy, DefaultScreen(client.dpy));
    GC gc = XCreateGC(client.dpy, window, 0, nullptr);
    std::vector<Pixmap> pixmaps;
    for (int i = 0; i < 16; ++i) {
        QImage image = picture(width, height, i);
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
    Drawer(int width, int height, int rate)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--draw"), QString::number(width),
                                                                  QString::number(height), QString::number(rate)});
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
    double seconds = 20;
    double longSeconds = 60;
    double idleSeconds = 20;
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

RecorderFigures recordWithRecorder(Drawer &drawer, int fps, RecordingResolution resolution, double seconds,
                                   Camera camera)
{
    RecorderFigures figures;
    figures.fps = fps;
    RecorderRun run(OwnPulse::Microphone::steady);
    if (!run.pulse.ready())
        return figures;
    ClickPlayer clicks(run.pulse.server());
    RecordingRequest request = run.request();
    request.framesPerSecond = fps;
    request.resolution = resolution;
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
    RecorderRun::recordFor(2); // settled
    const double cpu0 = bench::cpuSeconds(self), x0 = bench::cpuSeconds(xServer), t0 = Clock::systemUptime();
    RecorderRun::recordFor(seconds);
    const double wall = Clock::systemUptime() - t0;
    figures.cpu = (bench::cpuSeconds(self) - cpu0) / wall;
    figures.xCpu = (bench::cpuSeconds(xServer) - x0) / wall;
    figures.peak = peakMegabytes(self);

    // The end: a flash and a click at one moment.
    std::optional<double> clicked;
    std::mutex mutex;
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

// ---- The same display recorded by ffmpeg ------------------------------------

struct FfmpegFigures {
    bool ok = false;
    double cpu = 0, xCpu = 0, peak = 0;
    qint64 frames = 0, dropped = 0, duplicated = 0;
    int distinct = 0;
    double pictureSeconds = 0;
};

FfmpegFigures recordWithFfmpeg(int width, int height, int fps, double seconds, const QString &folder)
{
    FfmpegFigures figures;
    OwnPulse pulse(OwnPulse::Microphone::steady);
    if (!pulse.ready())
        return figures;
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
         QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-ac"), QStringLiteral("2"),
         QDir(folder).filePath(QStringLiteral("ffmpeg.mp4"))});
    if (!ffmpeg.waitForStarted(10000))
        return figures;
    const qint64 xServer = xServerPid();
    const qint64 pid = ffmpeg.processId();
    RecorderRun::recordFor(2.0); // settled, as the recorder is given
    const double cpu0 = bench::cpuSeconds(pid), x0 = bench::cpuSeconds(xServer), t0 = Clock::systemUptime();
    RecorderRun::recordFor(seconds);
    const double wall = Clock::systemUptime() - t0;
    figures.cpu = (bench::cpuSeconds(pid) - cpu0) / wall;
    figures.xCpu = (bench::cpuSeconds(xServer) - x0) / wall;
    figures.peak = peakMegabytes(pid);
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
    const QString file = QDir(folder).filePath(QStringLiteral("ffmpeg.mp4"));
    figures.distinct = readPictures(file).distinct;
    const FileInfo info = readFile(file);
    if (const Track *picture = firstTrack(info, AVMEDIA_TYPE_VIDEO))
        figures.pictureSeconds = double(picture->end - picture->start) / 60000;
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

// The whole recorder on the still screen.
bool idleWithRecorder(double seconds)
{
    RecorderRun run(OwnPulse::Microphone::steady);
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

// The capture and the video writer alone, writing unchanged ticks one way.
bool idleWithWriter(RecordingVideoWriter::Settings::Unchanged unchanged, const char *name, double seconds,
                    const QString &folder)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ScreenCaptureSource source(ScreenCaptureTarget::display(screen, {}), screen.size(), 30);
    RecordingVideoWriter::Settings settings{screen.width(), screen.height(), 30};
    settings.unchanged = unchanged;
    settings.folder = folder;
    auto made = RecordingVideoWriter::create(settings);
    if (!made)
        return false;
    std::shared_ptr<RecordingVideoWriter> writer = std::move(*made);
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
    std::optional<Result<RecordingVideoWriter::Finished>> finished;
    writer->finish(std::nullopt, [&](Result<RecordingVideoWriter::Finished> f) { finished = std::move(f); });
    if (!waitUntil([&] { return finished.has_value(); }, 120) || !finished->ok())
        return false;
    const QString file = (*finished)->path;
    const FileInfo info = readFile(file);
    const Track *picture = firstTrack(info, AVMEDIA_TYPE_VIDEO);
    std::printf("%-16s capture + writer, unchanged ticks %s: CPU %4.1f %% + X server %4.1f %% = %4.1f %% of one "
                "core; file %.2f MB, %zu frames in %.1f s, %lld encoded\n",
                "idle 1080p30", name, 100 * cpu, 100 * xCpu, 100 * (cpu + xCpu), QFileInfo(file).size() / 1e6,
                picture ? picture->pts.size() : size_t(0),
                picture ? double(picture->end - picture->start) / 60000 : 0.0,
                static_cast<long long>(writer->encodedFrames()));
    checkPlayers(file, seconds / 2 + 2);
    return true;
}

// ---- Printing ---------------------------------------------------------------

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
                f.pictureSeconds > 0 ? 100.0 * f.distinct / (f.pictureSeconds * f.fps) : 0.0, f.earlyRepeats);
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
    else
        std::printf("; the flash or the click was not found at the end");
    std::printf("\n");
    std::fflush(stdout);
}

void printFfmpeg(const char *name, const FfmpegFigures &f, int fps)
{
    if (!f.ok) {
        std::printf("%-16s ffmpeg:   FAILED\n", name);
        return;
    }
    std::printf("%-16s ffmpeg    CPU %4.0f %% + X server %3.0f %% = %4.0f %%   peak memory %4.0f MB\n", name,
                100 * f.cpu, 100 * f.xCpu, 100 * (f.cpu + f.xCpu), f.peak);
    std::printf("%-16s           frames: %lld in the file (%lld dropped, %lld duplicated by ffmpeg), %d of them "
                "new pictures, of %.0f in %.1f s (%.1f %%)\n",
                "", static_cast<long long>(f.frames), static_cast<long long>(f.dropped),
                static_cast<long long>(f.duplicated), f.distinct, f.pictureSeconds * fps, f.pictureSeconds,
                f.pictureSeconds > 0 ? 100.0 * f.distinct / (f.pictureSeconds * fps) : 0.0);
    std::fflush(stdout);
}

void compare(const char *name, const RecorderFigures &ours, const FfmpegFigures &theirs)
{
    if (!ours.ok || !theirs.ok)
        return;
    const double ratio = (ours.cpu + ours.xCpu) / (theirs.cpu + theirs.xCpu);
    std::printf("%-16s recorder + X server / ffmpeg + X server = %.2f× (aim: at most 1.0×) %s\n", name, ratio,
                ratio <= 1.0 ? "ok" : "MISSED");
    // On a busy machine both lose frames, not always as many: the cost of
    // each new picture in the file as well.
    if (ours.distinct > 0 && theirs.distinct > 0 && ours.pictureSeconds > 0 && theirs.pictureSeconds > 0) {
        const double oursEach = (ours.cpu + ours.xCpu) / (ours.distinct / ours.pictureSeconds);
        const double theirsEach = (theirs.cpu + theirs.xCpu) / (theirs.distinct / theirs.pictureSeconds);
        std::printf("%-16s per new picture in the file: %.1f ms against %.1f ms of CPU = %.2f×\n", name,
                    1000 * oursEach, 1000 * theirsEach, oursEach / theirsEach);
    }
    std::printf("\n");
    std::fflush(stdout);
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
        Drawer still(screen.width(), screen.height(), 0);
        if (!still.ready()) {
            std::printf("the drawing process did not start\n");
            return 1;
        }
        std::printf("load average %.1f\n", loadAverage());
        bool ok = idleWithRecorder(options.idleSeconds);
        using Unchanged = RecordingVideoWriter::Settings::Unchanged;
        ok = idleWithWriter(Unchanged::repeated, "repeated (skipped frames)", options.idleSeconds, folder.path()) && ok;
        ok = idleWithWriter(Unchanged::encoded, "encoded again", options.idleSeconds, folder.path()) && ok;
        ok = idleWithWriter(Unchanged::dropped, "dropped (varying rate)", options.idleSeconds, folder.path()) && ok;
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
        for (const int fps : {30, 60}) {
            const QByteArray name = "1080p" + QByteArray::number(fps);
            std::printf("load average %.1f\n", loadAverage());
            const RecorderFigures ours =
                recordWithRecorder(drawer, fps, RecordingResolution::fullHD, options.seconds, Camera::none);
            printRecorder(name.constData(), ours);
            const FfmpegFigures theirs =
                recordWithFfmpeg(screen.width(), screen.height(), fps, options.seconds, folder.path());
            printFfmpeg(name.constData(), theirs, fps);
            compare(name.constData(), ours, theirs);
            ok = ok && ours.ok && theirs.ok;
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
        command << QStringLiteral("--no-compositor") << QStringLiteral("--no-tray") << QStringLiteral("--no-sound")
                << QStringLiteral("--size") << size << QStringLiteral("--") << QCoreApplication::applicationFilePath()
                << QStringLiteral("--on-display") << arguments;
        QProcess part;
        part.setProcessChannelMode(QProcess::ForwardedChannels);
        part.start(program, command);
        if (!part.waitForStarted(10000) || !part.waitForFinished(-1) || part.exitCode() != 0)
            status = 1;
    };
    const bool fullHD =
        options.runs.contains(QStringLiteral("compare")) || options.runs.contains(QStringLiteral("long")) ||
        options.runs.contains(QStringLiteral("camera")) || options.runs.contains(QStringLiteral("idle"));
    if (fullHD)
        onItsDisplay(QStringLiteral("1920x1080"));
    if (options.runs.contains(QStringLiteral("4k")))
        onItsDisplay(QStringLiteral("3840x2160"));
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && QByteArray(argv[1]) == "--draw") {
        QGuiApplication app(argc, argv);
        return draw(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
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
        else if (arg == "--long-seconds" && i + 1 < argc)
            options.longSeconds = QByteArray(argv[i + 1]).toDouble();
        else if (arg == "--idle-seconds" && i + 1 < argc)
            options.idleSeconds = QByteArray(argv[i + 1]).toDouble();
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
