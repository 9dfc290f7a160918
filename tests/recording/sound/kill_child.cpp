// Helper of the kill test: records a segment (sound from the PulseAudio
// server given as the first argument, with the microphone named by the
// third, and a changing 1280×720 picture at 30 fps) into the folder given as
// the second, until it is killed. It tells the
// test what it writes on standard output:
//   files <sound file> <video file>
//   origins <sound file's time 0> <video file's time 0>
//   now <system-uptime seconds>          (ten times a second)
#include "platform/core/Clock.h"
#include "platform/media/FfmpegLog.h"
#include "recording/RecordingSoundWriter.h"
#include "recording/RecordingVideoWriter.h"

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <cstdio>

using namespace veltrim;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    installFfmpegLogRouting();
    if (argc < 4)
        return 2;
    const QString server = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);

    RecordingSoundWriter::Settings soundSettings;
    soundSettings.sound.systemSound = true;
    soundSettings.sound.microphone = QString::fromLocal8Bit(argv[3]);
    soundSettings.sound.server = server;
    soundSettings.folder = folder;
    auto sound = RecordingSoundWriter::create(soundSettings);
    RecordingVideoWriter::Settings videoSettings{1280, 720, 30};
    videoSettings.folder = folder;
    auto video = RecordingVideoWriter::create(videoSettings);
    if (!sound || !video)
        return 3;
    std::printf("files %s %s\n", qPrintable((*sound)->url()), qPrintable((*video)->url()));
    std::fflush(stdout);

    std::optional<double> soundOrigin, videoOrigin;
    const auto report = [&] {
        if (soundOrigin && videoOrigin) {
            std::printf("origins %.6f %.6f\n", *soundOrigin, *videoOrigin);
            std::fflush(stdout);
        }
    };
    (*sound)->started = [&](double at) {
        soundOrigin = at;
        report();
    };
    (*sound)->failed = [](const Error &error) {
        std::printf("failed %s\n", qPrintable(error.message));
        std::fflush(stdout);
    };
    (*video)->failed = (*sound)->failed;
    (*sound)->start();

    int frame = 0;
    const double videoStart = Clock::systemUptime();
    videoOrigin = videoStart;
    report();
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, [&] {
        // The next frame once the encoder has taken the last one, and never
        // ahead of the clock.
        if ((*video)->writtenFrames() < frame || videoStart + frame / 30.0 > Clock::systemUptime())
            return;
        if (frame > 0 && frame % 10 == 0) {
            std::printf("video %.6f\n", frame / 30.0);
            std::fflush(stdout);
        }
        auto image = std::make_shared<QImage>(1280, 720, QImage::Format_RGB32);
        image->fill(qRgb(20, 30, 40));
        for (int y = 0; y < 720; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image->scanLine(y));
            for (int x = (frame * 16) % 1280, end = x + 64; x < end && x < 1280; ++x)
                line[x] = qRgb(250, (y + frame) & 255, 60);
        }
        (*video)->appendScreenFrame(ScreenFrame{image, videoStart + frame / 30.0});
        ++frame;
    });
    frames.start(1);
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [] {
        std::printf("now %.6f\n", Clock::systemUptime());
        std::fflush(stdout);
    });
    clock.start(100);
    return app.exec();
}
