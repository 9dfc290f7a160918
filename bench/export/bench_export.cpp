// Figures of the edited export, side by side with an ffmpeg command line doing
// the same work in the same run, interleaved: a 60 s 30 fps recording with
// sound cut to three kept ranges (31 s) with a text overlay, a picture
// overlay and a mask, and the same with cuts only. Ours is the program's own
// export (the edit model's session); ffmpeg's command line trims, joins,
// overlays and boxes with the same x264 preset and quality (CRF) and x264's
// other settings left to ffmpeg, as a user would type it. Each export runs in
// a process of its own, so that its wall time, CPU seconds and peak memory
// are its own. At 1080p the export with drawings also runs as the editor
// runs it (bench_export_editor: the recording open in the editor window, the
// edits made there, the editor's own export), with the editor's peak while
// it exported beside what the open editor held before; and three exports in
// a row in one editor show what each leaves held once it has ended.
//
//   bench_export [--rounds N] [--sources synthetic,1080p,4k]
//       each export N times (3), taking turns with ffmpeg; medians of wall
//       and CPU time, the largest peak, the load average of the machine
//       (the cuts-only export at 1080p only).
//       Exits 1 when a target is missed: wall and CPU time at most
//       ffmpeg's, peak memory at most 300 MB at 1080p (in the editor, the
//       rise of its peak above what it held before the export).
//   bench_export --presets   the cuts-only export of the synthetic source
//       with each x264 preset: time, peak, size and PSNR against a lossless
//       render of the kept ranges
//
// The sources, made once and kept in bench-export-data beside the
// executable: "synthetic", made with the ffmpeg command (a text column
// scrolling, a moving video window, a tone); "1080p" and "4k", real
// recordings made by the program's own recorder of a virtual display of that
// size on which a process of the benchmark shows a still desktop with one
// window whose screen-like content moves every frame (a quarter of the
// screen), with its sound server's microphone and system sound (the
// recording runs on a display of its own through scripts/with-x.sh).
#include "../recording/ScreenDrawer.h"
#include "ExportWork.h"

#include "edit/RecordingEditExportSession.h"
#include "edit/RecordingEditFramePainter.h"
#include "edit/RecordingOverlayArtwork.h"
#include "platform/media/FfmpegLog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRadialGradient>
#include <QScreen>
#include <QThread>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char **environ;

using namespace veltrim;
using namespace veltrim::bench;

namespace {

constexpr double peakTargetMegabytes = 300;

QImage pictureOverlay()
{
    QImage picture(480, 320, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient gradient(240, 160, 200);
    gradient.setColorAt(0, QColor(255, 200, 40));
    gradient.setColorAt(1, QColor(200, 40, 120, 200));
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(10, 10, 460, 300), 40, 40);
    return picture;
}

// The export child beside this executable.
QString child()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/bench_export_child");
}

// The editor that exports, beside it.
QString editorChild()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/bench_export_editor");
}

double loadAverage()
{
    double load[3] = {};
    getloadavg(load, 3);
    return load[0];
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::printf("%s failed\n", qPrintable(program));
        return false;
    }
    return true;
}

// ---- The sources --------------------------------------------------------------

// The synthetic recording, made once with the ffmpeg command.
QString syntheticRecording()
{
    const QString path = dataDir() + QStringLiteral("/recording-60s-1080p30.mp4");
    if (QFileInfo::exists(path))
        return path;
    std::printf("making the synthetic 60 s recording (once)...\n");
    std::fflush(stdout);
    const QString partial = path + QStringLiteral(".part.mp4");
    const QString graph = QStringLiteral(
        "[0]drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fontsize=28:fontcolor=black:"
        "text='Lorem ipsum dolor sit amet, consectetur adipiscing elit %{n}':x=100:y=100+mod(n*4\\,800),"
        "drawbox=x=0:y=0:w=1920:h=48:color=0x3050a0:t=fill,drawbox=x=60:y=160:w=700:h=800:color=white:t=fill[bg];"
        "[bg][1]overlay=x=900+mod(n*6\\,600):y=300+mod(n*2\\,300)[v];[2]aformat=channel_layouts=stereo[a]");
    const QString seconds = QString::number(sourceSeconds);
    if (!run(QStringLiteral("ffmpeg"), {"-hide_banner",
                                        "-loglevel",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "color=c=0xeeeeee:size=1920x1080:rate=30:duration=" + seconds,
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc2=size=640x360:rate=30:duration=" + seconds,
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=frequency=440:sample_rate=48000:duration=" + seconds,
                                        "-filter_complex",
                                        graph,
                                        "-map",
                                        "[v]",
                                        "-map",
                                        "[a]",
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "veryfast",
                                        "-crf",
                                        "23",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-c:a",
                                        "aac",
                                        "-b:a",
                                        "128k",
                                        partial}))
        return {};
    QFile::rename(partial, path);
    return path;
}

// On a display of its own: the program's recorder records a minute of the
// changing screen into `path`.
int recordOnDisplay(const QString &path, bool fourK)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    test::Drawer drawer(screen.width(), screen.height(), 30, test::Scene::window);
    if (!drawer.ready()) {
        std::printf("the drawing process did not start\n");
        return 1;
    }
    test::RecorderRun run(test::OwnPulse::Microphone::steady);
    if (!run.pulse.ready())
        return 1;
    RecordingRequest request = run.request();
    request.framesPerSecond = 30;
    request.resolution = fourK ? RecordingResolution::fourK : RecordingResolution::fullHD;
    if (!run.startRecording(request))
        return 1;
    test::RecorderRun::recordFor(sourceSeconds + 1.5);
    run.recorder->stop(Clock::systemUptime());
    if (!run.waitForOutcome(600) || !run.outcome->file) {
        std::printf("the recording failed: %s\n", qPrintable(run.story()));
        return 1;
    }
    QFile::remove(path);
    return QFile::copy(run.outcome->file->toLocalFile(), path) ? 0 : 1;
}

// A real recording of the given size made by the program's recorder, once.
QString realRecording(bool fourK)
{
    const QString path = dataDir() + (fourK ? QStringLiteral("/veltrim-recording-4k30.mp4")
                                            : QStringLiteral("/veltrim-recording-1080p30.mp4"));
    if (QFileInfo::exists(path))
        return path;
    std::printf("recording a minute of a %s display with the program's recorder (once)...\n",
                fourK ? "3840x2160" : "1920x1080");
    std::fflush(stdout);
    const QString partial = path + QStringLiteral(".part.mp4");
    if (!run(QStringLiteral(VELTRIM_SOURCE_DIR "/scripts/with-x.sh"),
             {"--no-compositor", "--no-tray", "--no-sound", "--size", fourK ? "3840x2160" : "1920x1080", "--",
              QCoreApplication::applicationFilePath(), "--record-on-display", partial, fourK ? "4k" : "1080p"}))
        return {};
    QFile::rename(partial, path);
    return path;
}

// The union of an edit's pieces on the edited timeline (they touch).
RecordingEditRange editedSpan(const RecordingEditRange &span, const QList<RecordingEditRange> &kept)
{
    const QList<RecordingEditRange> pieces = RecordingEditPlan::exportRanges(span, kept);
    return {pieces.first().start, pieces.last().end};
}

// What ffprobe says of a movie: its picture size, its audio streams, and the
// length of each stream.
struct Probe {
    QSize size;
    int audioStreams = 0;
    QString lengths;
};

Probe probe(const QString &path)
{
    Probe result;
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-show_entries", "stream=codec_type,width,height,duration", "-of", "csv=p=0", path});
    ffprobe.waitForFinished(-1);
    QStringList lengths;
    for (const QString &line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u',');
        if (fields.value(0) == QLatin1String("video"))
            result.size = QSize(fields.value(1).toInt(), fields.value(2).toInt());
        else if (fields.value(0) == QLatin1String("audio"))
            ++result.audioStreams;
        lengths << fields.value(0) + u' ' + fields.last();
    }
    result.lengths = lengths.join(QStringLiteral(", "));
    return result;
}

// The same work as an ffmpeg command line: every sound track mixed, as ours
// mixes them.
QStringList ffmpegArguments(const QString &source, const Probe &facts, const QString &output, bool drawings,
                            const QByteArray &preset, const QStringList &x264)
{
    const QList<RecordingEditRange> kept = RecordingEditPlan::keptRanges(sourceSeconds, edits(false));
    QStringList arguments{"-hide_banner", "-loglevel", "error", "-y", "-i", source};
    if (drawings)
        arguments << "-i" << textPng() << "-i" << picturePng();
    QString graph = QStringLiteral("[0:v]split=%1").arg(kept.size());
    for (int i = 0; i < kept.size(); ++i)
        graph += QStringLiteral("[sv%1]").arg(i);
    if (facts.audioStreams > 1) {
        graph += u';';
        for (int i = 0; i < facts.audioStreams; ++i)
            graph += QStringLiteral("[0:a:%1]").arg(i);
        graph += QStringLiteral("amix=inputs=%1:normalize=0[mixed];[mixed]").arg(facts.audioStreams);
    } else {
        graph += QStringLiteral(";[0:a]");
    }
    graph += QStringLiteral("asplit=%1").arg(kept.size());
    for (int i = 0; i < kept.size(); ++i)
        graph += QStringLiteral("[sa%1]").arg(i);
    QString concat;
    for (int i = 0; i < kept.size(); ++i) {
        graph += QStringLiteral(";[sv%1]trim=start=%2:end=%3,setpts=PTS-STARTPTS[v%1]")
                     .arg(i)
                     .arg(kept[i].start)
                     .arg(kept[i].end);
        graph += QStringLiteral(";[sa%1]atrim=start=%2:end=%3,asetpts=PTS-STARTPTS[a%1]")
                     .arg(i)
                     .arg(kept[i].start)
                     .arg(kept[i].end);
        concat += QStringLiteral("[v%1][a%1]").arg(i);
    }
    graph += u';' + concat + QStringLiteral("concat=n=%1:v=1:a=1[cv][ca]").arg(kept.size());
    QString last = QStringLiteral("cv");
    if (drawings) {
        const Spans spans;
        const RecordingRect frame{0, 0, double(facts.size.width()), double(facts.size.height())};
        const QImage text = QImage(textPng());
        const QImage picture = QImage(picturePng());
        const auto place = [&](int input, const QImage &image, const RecordingRect &rect, double opacity,
                               const RecordingEditRange &span, const QString &name) {
            const QRectF fit =
                RecordingGraphic{std::make_shared<const QImage>(image), rect, opacity}.frame(frame).toQtRect(
                    frame.height);
            const RecordingEditRange on = editedSpan(span, kept);
            graph += QStringLiteral(";[%1:v]scale=%2:%3,format=rgba,colorchannelmixer=aa=%4[p%1]")
                         .arg(input)
                         .arg(qRound(fit.width()))
                         .arg(qRound(fit.height()))
                         .arg(opacity);
            graph += QStringLiteral(";[%1][p%2]overlay=x=%3:y=%4:enable='between(t,%5,%6)'[%7]")
                         .arg(last)
                         .arg(input)
                         .arg(qRound(fit.x()))
                         .arg(qRound(fit.y()))
                         .arg(on.start)
                         .arg(on.end)
                         .arg(name);
            last = name;
        };
        place(1, text, spans.textRect, spans.textOpacity, spans.text, QStringLiteral("o1"));
        place(2, picture, spans.pictureRect, spans.pictureOpacity, spans.picture, QStringLiteral("o2"));
        const QRect box = RecordingEditFramePainter::maskPixels(spans.maskRect, facts.size);
        const RecordingEditRange on = editedSpan(spans.mask, kept);
        graph += QStringLiteral(";[%1]drawbox=x=%2:y=%3:w=%4:h=%5:color=black:t=fill:enable='between(t,%6,%7)'[out]")
                     .arg(last)
                     .arg(box.x())
                     .arg(box.y())
                     .arg(box.width())
                     .arg(box.height())
                     .arg(on.start)
                     .arg(on.end);
        last = QStringLiteral("out");
    }
    arguments << "-filter_complex" << graph << "-map" << u'[' + last + u']' << "-map"
              << "[ca]"
              << "-c:v"
              << "libx264"
              << "-preset" << QString::fromLatin1(preset) << "-crf" << QString::number(RecordingEditEncoding().quality)
              << x264 << "-pix_fmt"
              << "yuv420p"
              << "-c:a"
              << "aac"
              << "-b:a" << QString::number(RecordingEditExporter::audioBitRate) << "-ar"
              << QString::number(RecordingEditExporter::audioSampleRate) << "-ac"
              << "2"
              << "-movflags"
              << "+faststart" << output;
    return arguments;
}

// ---- Measuring --------------------------------------------------------------------

struct Measured {
    bool ok = false;
    double seconds = 0;
    double peakMegabytes = 0;
    double cpuSeconds = 0;
    double load = 0;
    // For the editor: its resident memory just before the export, and its
    // allocated memory then and a second after the export ended.
    double baseMegabytes = 0;
    double allocatedBefore = 0;
    double allocatedAfter = 0;
};

// Runs a program as a child of its own and measures it.
Measured measure(const QString &program, const QStringList &arguments)
{
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Measured result;
    result.load = loadAverage();
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return result;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return result;
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.peakMegabytes = double(usage.ru_maxrss) / 1024.0;
    result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return result;
}

// `count` exports in a row in one editor (bench_export_editor), each
// measured by the editor itself; none when it failed.
std::vector<Measured> exportInEditor(const QString &source, const QString &prefix, bool drawings, int count)
{
    QProcess editor;
    editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double load = loadAverage();
    editor.start(editorChild(), {source, prefix, drawings ? "full" : "cuts", QString::number(count)});
    std::vector<Measured> exports;
    if (!editor.waitForFinished(-1) || editor.exitStatus() != QProcess::NormalExit || editor.exitCode() != 0) {
        std::printf("  the editor's export failed\n");
        return exports;
    }
    for (const QByteArray &line : editor.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 8 || fields[0] != "export")
            continue;
        Measured m;
        m.ok = true;
        m.load = load;
        m.seconds = fields[1].toDouble();
        m.cpuSeconds = fields[2].toDouble();
        m.peakMegabytes = fields[3].toDouble();
        m.baseMegabytes = fields[4].toDouble();
        m.allocatedBefore = fields[5].toDouble();
        m.allocatedAfter = fields[7].toDouble();
        exports.push_back(m);
    }
    if (int(exports.size()) != count) {
        std::printf("  the editor reported %d of %d exports\n", int(exports.size()), count);
        exports.clear();
    }
    return exports;
}

// Median wall and CPU time of several runs, their largest peak.
Measured summary(const std::vector<Measured> &runs)
{
    Measured result;
    result.ok = std::all_of(runs.begin(), runs.end(), [](const Measured &m) { return m.ok; });
    const auto median = [&](auto field) {
        std::vector<double> values;
        for (const Measured &m : runs)
            values.push_back(m.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    result.seconds = median(&Measured::seconds);
    result.cpuSeconds = median(&Measured::cpuSeconds);
    result.load = median(&Measured::load);
    for (const Measured &m : runs)
        result.peakMegabytes = std::max(result.peakMegabytes, m.peakMegabytes);
    return result;
}

void print(const char *what, const Measured &m)
{
    std::printf("  %-42s %7.2f s  %7.1f s CPU  %7.1f MB peak%s\n", what, m.seconds, m.cpuSeconds, m.peakMegabytes,
                m.ok ? "" : "  FAILED");
    std::fflush(stdout);
}

double psnr(const QString &distorted, const QString &reference)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-i", distorted, "-i", reference, "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"});
    ffmpeg.waitForFinished(-1);
    const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
    const qsizetype at = log.lastIndexOf(QStringLiteral("average:"));
    return at < 0 ? 0 : log.mid(at + 8).section(u' ', 0, 0).toDouble();
}

int presets(const QString &source)
{
    const QString data = dataDir();
    const Probe facts = probe(source);
    // Reference: the kept ranges without loss.
    const QString reference = data + QStringLiteral("/reference-lossless.mp4");
    if (!QFileInfo::exists(reference)) {
        if (!measure(QStringLiteral("ffmpeg"),
                     ffmpegArguments(source, facts, reference, false, "ultrafast", {"-qp", "0"}))
                 .ok)
            return 1;
    }
    std::printf("%-10s %8s %8s %9s %10s %8s\n", "preset", "seconds", "CPU s", "peak", "bytes", "PSNR dB");
    // With the export's own look-ahead; "fast:30" with the look-ahead that
    // x264 itself gives "fast".
    for (const char *preset : {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "fast:30"}) {
        const QString output =
            data + QStringLiteral("/preset-%1.mp4").arg(QString::fromLatin1(preset).replace(u':', u'-'));
        QFile::remove(output);
        const Measured m = measure(child(), {source, output, "cuts", preset});
        std::printf("%-10s %8.2f %8.1f %6.0f MB %10lld %8.2f\n", preset, m.seconds, m.cpuSeconds, m.peakMegabytes,
                    static_cast<long long>(QFileInfo(output).size()), psnr(output, reference));
        std::fflush(stdout);
    }
    return 0;
}

// Three exports in a row in one editor: the memory each leaves allocated
// once it has ended, against what the editor held before the first.
bool heldAfterExports(const QString &source, const QString &prefix)
{
    const std::vector<Measured> exports = exportInEditor(source, prefix, true, 3);
    if (exports.empty())
        return false;
    std::printf("  three exports in a row in one editor (load %.1f): allocated before the first %.0f MB",
                exports.front().load, exports.front().allocatedBefore);
    for (const Measured &m : exports)
        std::printf(", after it %.0f MB", m.allocatedAfter);
    std::printf("; held after the third: %+.0f MB\n", exports.back().allocatedAfter - exports.front().allocatedBefore);
    return true;
}

// Ours against ffmpeg's command line on one source, `rounds` times each,
// taking turns; true when the targets are met.
bool compare(const QString &name, const QString &source, int rounds)
{
    const QString data = dataDir();
    const Probe facts = probe(source);
    const QByteArray preset = RecordingEditEncoding().preset;
    const bool fullHD = facts.size.width() * facts.size.height() <= 1920 * 1088;
    std::printf("%s: %s, %dx%d (%s), %lld bytes; kept 0-8, 20-31, 40-52 s\n", qPrintable(name), qPrintable(source),
                facts.size.width(), facts.size.height(), qPrintable(facts.lengths),
                static_cast<long long>(QFileInfo(source).size()));
    // The source read once, so that no run pays for the disk.
    QFile warm(source);
    if (warm.open(QIODevice::ReadOnly))
        warm.readAll();

    bool ok = true;
    // At 4K, only the export with drawings (each takes minutes).
    const QList<bool> variants = fullHD ? QList<bool>{true, false} : QList<bool>{true};
    for (const bool drawings : variants) {
        const QString ours = data + QStringLiteral("/ours-%1%2.mp4").arg(name, drawings ? "" : "-cuts");
        const QString theirs = data + QStringLiteral("/ffmpeg-%1%2.mp4").arg(name, drawings ? "" : "-cuts");
        std::printf(drawings ? " three kept ranges, a text overlay, a picture overlay and a mask:\n" : " cuts only:\n");
        // At 1080p the export with drawings also as the editor runs it.
        const bool inEditor = fullHD && drawings;
        const QString edited = data + QStringLiteral("/editor-%1").arg(name);
        std::vector<Measured> mine, editors, reference;
        for (int round = 0; round < rounds; ++round) {
            QFile::remove(ours);
            QFile::remove(theirs);
            mine.push_back(measure(child(), {source, ours, drawings ? "full" : "cuts", preset}));
            if (inEditor) {
                const std::vector<Measured> one = exportInEditor(source, edited, drawings, 1);
                editors.push_back(one.empty() ? Measured{} : one.front());
            }
            reference.push_back(
                measure(QStringLiteral("ffmpeg"), ffmpegArguments(source, facts, theirs, drawings, preset, {})));
            std::printf("  round %d: Veltrim %.2f s, %.1f CPU s, %.0f MB (load %.1f); ffmpeg %.2f s, %.1f CPU s, "
                        "%.0f MB (load %.1f)\n",
                        round + 1, mine.back().seconds, mine.back().cpuSeconds, mine.back().peakMegabytes,
                        mine.back().load, reference.back().seconds, reference.back().cpuSeconds,
                        reference.back().peakMegabytes, reference.back().load);
            if (inEditor) {
                const Measured &e = editors.back();
                std::printf("           in the editor %.2f s, %.1f CPU s, %.0f MB at the peak, %.0f MB before the "
                            "export (load %.1f)\n",
                            e.seconds, e.cpuSeconds, e.peakMegabytes, e.baseMegabytes, e.load);
            }
            std::fflush(stdout);
        }
        const Measured m = summary(mine), r = summary(reference);
        print("Veltrim, median", m);
        double editorRise = 0;
        if (inEditor) {
            const Measured e = summary(editors);
            print("Veltrim's editor, median", e);
            std::vector<double> bases;
            for (const Measured &each : editors) {
                editorRise = std::max(editorRise, each.peakMegabytes - each.baseMegabytes);
                bases.push_back(each.baseMegabytes);
            }
            std::sort(bases.begin(), bases.end());
            std::printf("  the open editor held %.0f MB before the export (median); the export raised its peak by "
                        "%.0f MB at most\n",
                        bases[bases.size() / 2], editorRise);
            ok &= e.ok;
        }
        print(drawings ? "ffmpeg (trim, concat, overlay, drawbox)" : "ffmpeg (trim, concat)", r);
        std::printf("  load average during the runs: median %.1f\n", (m.load + r.load) / 2);
        std::printf("  lengths: Veltrim %s; ffmpeg %s\n", qPrintable(probe(ours).lengths),
                    qPrintable(probe(theirs).lengths));
        std::printf("  sizes: Veltrim %lld bytes; ffmpeg %lld bytes\n", static_cast<long long>(QFileInfo(ours).size()),
                    static_cast<long long>(QFileInfo(theirs).size()));
        ok &= m.ok && r.ok;
        if (drawings) {
            const bool fast = m.seconds <= r.seconds;
            const bool frugal = m.cpuSeconds <= r.cpuSeconds;
            const bool small = !fullHD || m.peakMegabytes <= peakTargetMegabytes;
            std::printf("  targets: wall time at most ffmpeg's: %s; CPU time at most ffmpeg's: %s",
                        fast ? "ok" : "MISSED", frugal ? "ok" : "MISSED");
            if (fullHD)
                std::printf("; peak at most %.0f MB: %s", peakTargetMegabytes, small ? "ok" : "MISSED");
            const bool smallInEditor = !inEditor || editorRise <= peakTargetMegabytes;
            if (inEditor)
                std::printf("; in the editor, the export's part of the peak at most %.0f MB: %s", peakTargetMegabytes,
                            smallInEditor ? "ok" : "MISSED");
            std::printf("\n");
            ok &= fast && frugal && small && smallInEditor;
        }
        if (inEditor)
            ok &= heldAfterExports(source, edited + QStringLiteral("-held"));
        std::printf("\n");
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && QByteArray(argv[1]) == "--draw") {
        QGuiApplication app(argc, argv);
        return test::drawScreen(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                                QByteArray(argv[5]) == "window" ? test::Scene::window : test::Scene::whole);
    }
    if (argc == 4 && QByteArray(argv[1]) == "--record-on-display") {
        qputenv("QT_QPA_PLATFORM", "xcb");
        QApplication app(argc, argv);
        installFfmpegLogRouting();
        return recordOnDisplay(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]) == "4k");
    }

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString dejavu = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
    QFontDatabase::addApplicationFont(dejavu + QStringLiteral("DejaVuSans.ttf"));
    QFontDatabase::addApplicationFont(dejavu + QStringLiteral("DejaVuSans-Bold.ttf"));
    QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    const QStringList arguments = app.arguments();

    if (arguments.contains(QStringLiteral("--presets"))) {
        const QString source = syntheticRecording();
        return source.isEmpty() ? 1 : presets(source);
    }

    RecordingOverlayArtwork::text(words)->save(textPng());
    pictureOverlay().save(picturePng());
    const qsizetype roundsAt = arguments.indexOf(QStringLiteral("--rounds"));
    const int rounds = roundsAt > 0 ? std::max(1, arguments.value(roundsAt + 1).toInt()) : 3;
    const qsizetype sourcesAt = arguments.indexOf(QStringLiteral("--sources"));
    const QStringList sources =
        sourcesAt > 0 ? arguments.value(sourcesAt + 1).split(u',') : QStringList{"synthetic", "1080p", "4k"};

    std::printf("machine: %d CPUs, load average %.1f\n", QThread::idealThreadCount(), loadAverage());
    const RecordingEditEncoding encoding;
    std::printf("x264 preset %s, CRF %d; ours at 1080p: %s, %d decoding threads; at 4K: %s, %d decoding threads; "
                "ffmpeg: x264's other settings its own; AAC %d kb/s\n",
                encoding.preset.constData(), encoding.quality, encoding.x264Parameters({1920, 1080}).constData(),
                RecordingEditEncoding::decodingThreads({1920, 1080}), encoding.x264Parameters({3840, 2160}).constData(),
                RecordingEditEncoding::decodingThreads({3840, 2160}), RecordingEditExporter::audioBitRate / 1000);
    const Measured idle = measure(child(), {"--idle"});
    std::printf("a child that only starts: %.1f MB peak\n", idle.peakMegabytes);
    std::printf("each export %d times, taking turns; medians of time, the largest peak\n\n", rounds);

    bool ok = true;
    for (const QString &name : sources) {
        const QString source =
            name == QLatin1String("synthetic") ? syntheticRecording() : realRecording(name == QLatin1String("4k"));
        if (source.isEmpty()) {
            ok = false;
            continue;
        }
        ok &= compare(name, source, rounds);
    }
    return ok ? 0 : 1;
}
