// Helper of the kill test: the recorder on the real back ends, recording the
// primary display with the microphone named by the second argument and the
// system sound of the PulseAudio server named by the first, until it is
// killed, into the save folder named by the third (a folder of its own
// without it). The segment files go to $XDG_CACHE_HOME. It tells the test on
// standard output:
//   recording <uptime at which the first segment began>
//   now <system-uptime seconds>          (ten times a second)
//   failed <text>                        (the recording ended otherwise)
#include "platform/core/Clock.h"
#include "platform/x11/Monitors.h"
#include "recording/DemoRecorder.h"
#include "recording/X11RecordingPlatform.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace veltrim;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    X11RecordingPlatform::Parts parts;
    parts.soundServer = QString::fromLocal8Bit(argv[1]);
    DemoRecorder recorder(std::make_unique<X11RecordingPlatform>(std::move(parts)));
    recorder.completed = [](const std::optional<QUrl> &, const std::optional<QString> &error) {
        std::printf("failed %s\n", error ? qPrintable(QString(*error).replace(u'\n', u' ')) : "(no text)");
        std::fflush(stdout);
    };

    QTemporaryDir save;
    RecordingRequest request;
    for (const Monitor &monitor : monitors())
        if (monitor.primary || request.displayID == 0)
            request.displayID = monitor.displayNumber;
    request.microphoneID = QString::fromLocal8Bit(argv[2]);
    request.systemAudio = true;
    request.seconds = 1;
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : save.path();
    request.destination = QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("Veltrim-Demo-killed.mp4")));
    recorder.start(request);

    bool told = false;
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [&] {
        if (!told && recorder.phase() == DemoRecorder::Phase::recording && recorder.startedAt()) {
            std::printf("recording %.6f\n", *recorder.startedAt());
            told = true;
        }
        std::printf("now %.6f\n", Clock::systemUptime());
        std::fflush(stdout);
    });
    clock.start(100);
    return app.exec();
}
