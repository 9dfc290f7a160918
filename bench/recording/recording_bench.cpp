// Cost of the recording's video writer: frames that change every frame are
// handed to the writer at the frame rate, as the capture would, for a few
// seconds at 1920×1080 30 and 60 fps and 3840×2160 30 fps; prints the CPU
// the writer takes (share of one core, the whole process while it encodes),
// the frames kept and dropped and the encoder. The frames are drawn before
// the run, so their drawing is not counted. With --hevc the 4K run is made
// again with libx265, the figure behind the choice of H.264 above 1920
// pixels. Options: --seconds N (each run, default 10).
#include "platform/core/Clock.h"
#include "platform/media/AvLogRouting.h"
#include "recording/RecordingLog.h"
#include "recording/RecordingVideoWriter.h"

#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
    QLinearGradient gradient(0, 0, width, height);
    const double phase = (frame % 60) / 60.0;
    gradient.setColorAt(0, QColor::fromHsvF(phase, 0.5, 0.9));
    gradient.setColorAt(1, QColor::fromHsvF(std::fmod(phase + 0.5, 1.0), 0.6, 0.5));
    painter.fillRect(image->rect(), gradient);
    for (int box = 0; box < 24; ++box) {
        const int x = (box * 157 + frame * (4 + box % 7) * width / 960) % width;
        const int y = (box * 89) % height;
        painter.fillRect(QRect(x, y, width / 12, height / 10), QColor::fromHsv((box * 37 + frame) % 360, 200, 220));
    }
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPixelSize(std::max(12, height / 60));
    painter.setFont(font);
    for (int line = 0; line < 30; ++line) {
        painter.drawText(
            20 + (frame * 3) % 40, (line + 1) * height / 32,
            QStringLiteral("Line %1 of the document, frame %2 — the quick brown fox").arg(line).arg(frame));
    }
    return image;
}

struct Run {
    const char *name;
    int width, height, fps;
    RecordingVideoWriter::Codec codec;
};

void measure(const Run &run, double seconds, const QString &folder)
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
        writer->appendScreenFrame(ScreenFrame{pictures[size_t(i % distinct)], Clock::systemUptime()});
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
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    routeAvLog(lcRecording);
    double seconds = 10;
    bool hevc = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = QByteArray(argv[++i]).toDouble();
        else if (arg == "--hevc")
            hevc = true;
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
        measure(run, seconds, folder.path());
    if (hevc)
        measure({"4K30", 3840, 2160, 30, RecordingVideoWriter::Codec::hevc}, seconds, folder.path());
    return 0;
}
