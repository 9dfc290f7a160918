// Cost of the recording's video writer: frames that change every frame are
// handed to the writer at the frame rate, as the capture would, for a few
// seconds at 1920×1080 30 and 60 fps and 3840×2160 30 fps; prints the CPU
// the writer takes (share of one core, the whole process while it encodes),
// the frames kept and dropped and the encoder. The frames are drawn before
// the run, so their drawing is not counted. With --hevc the 4K run is made
// again with libx265, the figure behind the choice of H.264 above 1920
// pixels. With --ffmpeg, every run is repeated with the ffmpeg program
// encoding the same pictures (sent down a pipe at the frame rate) with the
// same encoder, preset, rate and key-frame interval: the reference a
// recorder on Linux is measured against. Options: --seconds N (each run,
// default 10).
#include "MovingDocument.h"
#include "platform/core/Clock.h"
#include "platform/media/FfmpegLog.h"
#include "recording/RecordingVideoWriter.h"

#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <vector>

using namespace veltrim;

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A screen-like picture that moves: a sliding gradient, boxes travelling at
// different speeds and lines of "text".
std::shared_ptr<const QImage> picture(int width, int height, int frame)
{
    auto image = std::make_shared<QImage>(width, height, QImage::Format_RGB32);
    QPainter painter(image.get());
    paintMovingDocument(painter, width, height, frame);
    return image;
}

struct Run {
    const char *name;
    int width, height, fps;
    RecordingVideoWriter::Codec codec;
};

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The same pictures at the same pace through ffmpeg (x264 veryfast, the
// writer's bit rate, a key frame every fps frames, no B-frames).
void measureFfmpeg(const Run &run, double seconds, const std::vector<std::shared_ptr<const QImage>> &pictures,
                   const QString &folder)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString size = QStringLiteral("%1x%2").arg(run.width).arg(run.height);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"),
                  QStringLiteral("-loglevel"),
                  QStringLiteral("error"),
                  QStringLiteral("-y"),
                  QStringLiteral("-f"),
                  QStringLiteral("rawvideo"),
                  QStringLiteral("-pix_fmt"),
                  QStringLiteral("bgra"),
                  QStringLiteral("-s"),
                  size,
                  QStringLiteral("-r"),
                  QString::number(run.fps),
                  QStringLiteral("-i"),
                  QStringLiteral("-"),
                  QStringLiteral("-c:v"),
                  QStringLiteral("libx264"),
                  QStringLiteral("-preset"),
                  QStringLiteral("veryfast"),
                  QStringLiteral("-b:v"),
                  QString::number(RecordingVideoWriter::averageBitRate(run.width, run.height, run.fps)),
                  QStringLiteral("-g"),
                  QString::number(run.fps),
                  QStringLiteral("-bf"),
                  QStringLiteral("0"),
                  QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"),
                  QDir(folder).filePath(QStringLiteral("ffmpeg.mp4"))});
    if (!ffmpeg.waitForStarted(10000)) {
        std::printf("%-8s ffmpeg did not start\n", run.name);
        return;
    }
    const int frames = int(std::lround(seconds * run.fps));
    const double cpuStart = childrenCpuSeconds();
    const double start = Clock::systemUptime();
    for (int i = 0; i < frames; ++i) {
        const double due = start + double(i) / run.fps;
        while (Clock::systemUptime() < due)
            QThread::usleep(500);
        const QImage &image = *pictures[size_t(i) % pictures.size()];
        ffmpeg.write(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
        // ffmpeg reads at its own pace: a pipe it does not empty holds the
        // next frames back, so the run takes longer than the pictures last.
        while (ffmpeg.bytesToWrite() > 0 && ffmpeg.waitForBytesWritten(5)) {
        }
    }
    ffmpeg.closeWriteChannel();
    ffmpeg.waitForFinished(600000);
    const double wall = Clock::systemUptime() - start;
    const double cpu = childrenCpuSeconds() - cpuStart;
    std::printf("%-8s ffmpeg   CPU %4.0f %% of one core, %5.1f ms a frame (%4.0f %% at the full rate)   "
                "frames %d in %.1f s for %.1f s of pictures\n",
                run.name, 100 * cpu / wall, 1000 * cpu / frames, 100 * cpu / frames * run.fps, frames, wall, seconds);
    std::fflush(stdout);
}

void measure(const Run &run, double seconds, const QString &folder, bool withFfmpeg)
{
    // Enough distinct pictures that consecutive frames always differ.
    const int distinct = run.width > 1920 ? 8 : 16;
    std::vector<std::shared_ptr<const QImage>> pictures;
    for (int i = 0; i < distinct; ++i)
        pictures.push_back(picture(run.width, run.height, i));

    RecordingVideoWriter::Settings settings{run.width, run.height, run.fps, run.codec};
    settings.folder = folder;
    auto made = RecordingVideoWriter::create(settings);
    if (!made) {
        std::printf("%-12s could not make the writer: %s\n", run.name, qPrintable(made.error().message));
        return;
    }
    auto writer = std::move(*made);
    const int frames = int(std::lround(seconds * run.fps));
    const double start = Clock::systemUptime();
    const double cpuStart = processCpuSeconds();
    for (int i = 0; i < frames; ++i) {
        const double due = start + double(i) / run.fps;
        while (Clock::systemUptime() < due)
            QThread::usleep(500);
        writer->appendScreenFrame(ScreenFrame{pictures[size_t(i % distinct)], due});
    }
    bool finished = false;
    writer->finish(std::llround(seconds * 60000), [&](Result<RecordingVideoWriter::Finished> file) {
        finished = true;
        if (!file)
            std::printf("%-12s finishing failed: %s\n", run.name, qPrintable(file.error().message));
    });
    while (!finished) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(1000);
    }
    const double wall = Clock::systemUptime() - start;
    const double cpu = processCpuSeconds() - cpuStart;
    const int64_t dropped = writer->droppedFrames();
    const int64_t kept = frames - dropped;
    // CPU per kept frame, and what all frames at the rate would cost: the
    // figure that holds on a loaded machine, where frames are dropped.
    const double perFrame = kept > 0 ? cpu / double(kept) : 0;
    std::printf("%-8s %-8s CPU %4.0f %% of one core, %5.1f ms a frame (%4.0f %% at the full rate)   "
                "frames %d: kept %lld, dropped %lld (%.1f %%)\n",
                run.name, run.codec == RecordingVideoWriter::Codec::hevc ? "libx265" : "libx264", 100 * cpu / wall,
                1000 * perFrame, 100 * perFrame * run.fps, frames, static_cast<long long>(kept),
                static_cast<long long>(dropped), 100.0 * double(dropped) / frames);
    std::fflush(stdout);
    QFile::remove(writer->url());
    if (withFfmpeg)
        measureFfmpeg(run, seconds, pictures, folder);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    installFfmpegLogRouting();
    double seconds = 10;
    bool hevc = false;
    bool ffmpeg = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = QByteArray(argv[++i]).toDouble();
        else if (arg == "--hevc")
            hevc = true;
        else if (arg == "--ffmpeg")
            ffmpeg = true;
    }
    QTemporaryDir folder;
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("Video writer, %.0f s per run, %d cores, load average %.1f; frames change every frame\n", seconds,
                QThread::idealThreadCount(), load[0]);
    const std::vector<Run> runs = {
        {"1080p30", 1920, 1080, 30, RecordingVideoWriter::Codec::h264},
        {"1080p60", 1920, 1080, 60, RecordingVideoWriter::Codec::h264},
        {"4K30", 3840, 2160, 30, RecordingVideoWriter::Codec::h264},
    };
    for (const Run &run : runs)
        measure(run, seconds, folder.path(), ffmpeg);
    if (hevc)
        measure({"4K30", 3840, 2160, 30, RecordingVideoWriter::Codec::hevc}, seconds, folder.path(), false);
    return 0;
}
