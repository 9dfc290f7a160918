// Helper of the kill tests: the recorder on the real back ends, recording the
// primary display with the microphone named by the second argument and the
// system sound of the PulseAudio server named by the first, until it is
// killed, into the save folder named by the third argument (a folder of its
// own without it); with the argument "--pause" among them, paused 1.5 s into
// the recording and resumed a second later. The segment files go to
// $XDG_CACHE_HOME. It tells the test on standard output:
//   recording <uptime at which the first segment began>
//   resumed <uptime at which the second segment began>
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

    RecordingRequest request;
    for (const Monitor &monitor : monitors())
        if (monitor.primary || request.displayID == 0)
            request.displayID = monitor.displayNumber;
    request.microphoneID = QString::fromLocal8Bit(argv[2]);
    request.systemAudio = true;
    request.seconds = 1;
    QString folder;
    bool pause = false;
    for (int i = 3; i < argc; ++i) {
        if (qstrcmp(argv[i], "--pause") == 0)
            pause = true;
        else
            folder = QString::fromLocal8Bit(argv[i]);
    }
    // A folder of its own only when none is named: a kill leaves it behind.
    std::optional<QTemporaryDir> save;
    if (folder.isEmpty())
        folder = save.emplace().path();
    request.destination = QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("Veltrim-Demo-killed.mp4")));
    recorder.start(request);

    std::optional<double> first, pausedAt;
    bool resumed = false;
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [&] {
        const double now = Clock::systemUptime();
        const bool recording = recorder.phase() == DemoRecorder::Phase::recording && recorder.startedAt();
        if (!first && recording) {
            first = *recorder.startedAt();
            std::printf("recording %.6f\n", *first);
        }
        if (pause && first && !pausedAt && recording && now - *first >= 1.5) {
            recorder.togglePause();
            pausedAt = now;
        }
        if (pausedAt && recorder.phase() == DemoRecorder::Phase::paused && now - *pausedAt >= 1.0)
            recorder.togglePause();
        if (pausedAt && !resumed && recording && *recorder.startedAt() != *first) {
            std::printf("resumed %.6f\n", *recorder.startedAt());
            resumed = true;
        }
        std::printf("now %.6f\n", now);
        std::fflush(stdout);
    });
    clock.start(100);
    return app.exec();
}
