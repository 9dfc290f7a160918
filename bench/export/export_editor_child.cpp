// The benchmark's export as the editor runs it: the recording opened in the
// editor window, its first frame shown, the cuts made through the range
// marks and the cut button, the overlays and the mask added to the edit
// list, then exported COUNT times in a row through the editor's own export
// (the step its save dialog ends in), each to a file of its own
// (OUTPUT_PREFIX-1.mp4, …). bench_export starts it and reads one line per
// export:
//
//   export SECONDS CPU_SECONDS PEAK RESIDENT_BEFORE ALLOCATED_BEFORE RESIDENT_AFTER ALLOCATED_AFTER
//
// the export's wall time, the CPU seconds of the whole process meanwhile,
// the process's peak resident memory while it ran, and its resident and
// allocated (anonymous) memory just before it and a second after it ended,
// in megabytes.
//
//   bench_export_editor SOURCE OUTPUT_PREFIX full|cuts COUNT
#include "../Waiting.h"
#include "ExportWork.h"

#include "editor/RecordingEditor.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <optional>

using namespace veltrim;
using veltrim::bench::runFor;
using veltrim::bench::waitFor;

namespace {

// Megabytes of a field of /proc/self/status (VmRSS, RssAnon, VmHWM).
double statusMegabytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

// Starts the peak (VmHWM) again from the present resident size.
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // The editor as a user has it: a window on the display.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrim"));
    QApplication::setApplicationName(QStringLiteral("Veltrim"));
    if (argc != 5)
        return 2;
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const bool drawings = QByteArray(argv[3]) == "full";
    const int count = std::max(1, std::atoi(argv[4]));

    std::optional<Result<std::unique_ptr<RecordingEditor>>> answer;
    RecordingEditor::open(source, {}, &app,
                          [&answer](Result<std::unique_ptr<RecordingEditor>> opened) { answer = std::move(opened); });
    if (!waitFor([&] { return answer.has_value(); }, 120000) || !*answer) {
        std::fprintf(stderr, "the editor did not open the recording\n");
        return 1;
    }
    const std::unique_ptr<RecordingEditor> opened = std::move(answer->value());
    RecordingEditor &editor = *opened;
    editor.show();
    if (!waitFor([&] { return std::isfinite(editor.player()->currentTime()); }, 30000)) {
        std::fprintf(stderr, "the editor showed no frame\n");
        return 1;
    }

    // The cuts as a user makes them: marks, then the cut button (which
    // plays on from just before the cut; paused again before the next).
    const QList<RecordingEdit> work = bench::edits(drawings);
    for (const RecordingEdit &edit : work) {
        if (!edit.isCut())
            continue;
        editor.startMark = edit.cutRange().start;
        editor.endMark = edit.cutRange().end;
        editor.updateSelection();
        editor.addCut();
        waitFor([&] { return !editor.seekTarget; }, 30000);
        if (editor.isPlaying())
            editor.togglePlayback();
    }
    editor.startMark.reset();
    editor.endMark.reset();
    for (const RecordingEdit &edit : work) {
        if (!edit.isCut())
            editor.edits.append(edit);
    }
    editor.updateEdits(std::nullopt);
    editor.seekPlayback(0, false);
    waitFor([&] { return !editor.seekTarget; }, 30000);
    runFor(1000);
    if (editor.edits.size() != work.size()) {
        std::fprintf(stderr, "the editor holds %lld edits, not %lld\n", static_cast<long long>(editor.edits.size()),
                     static_cast<long long>(work.size()));
        return 1;
    }

    for (int i = 0; i < count; ++i) {
        const QString output = prefix + QStringLiteral("-%1.mp4").arg(i + 1);
        QFile::remove(output);
        const double residentBefore = statusMegabytes("VmRSS"), allocatedBefore = statusMegabytes("RssAnon");
        if (!resetPeak()) {
            std::fprintf(stderr, "the peak memory cannot be started again (/proc/self/clear_refs)\n");
            return 1;
        }
        const double cpu = cpuSeconds();
        QElapsedTimer timer;
        timer.start();
        editor.exportTo(output);
        if (!waitFor([&] { return !editor.exportTask; }, 30 * 60 * 1000)) {
            std::fprintf(stderr, "the export did not end\n");
            return 1;
        }
        const double seconds = timer.nsecsElapsed() / 1e9, cpuUsed = cpuSeconds() - cpu;
        const double peak = statusMegabytes("VmHWM");
        if (!QFile::exists(output)) {
            std::fprintf(stderr, "the export failed: %s\n", qPrintable(editor.status->text()));
            return 1;
        }
        // What the export left held once the editor is idle again.
        runFor(1000);
        std::printf("export %.3f %.2f %.1f %.1f %.1f %.1f %.1f\n", seconds, cpuUsed, peak, residentBefore,
                    allocatedBefore, statusMegabytes("VmRSS"), statusMegabytes("RssAnon"));
        std::fflush(stdout);
    }
    editor.savedEdits = editor.edits;
    editor.window()->close();
    runFor(300);
    return 0;
}
