// Figures of the edited export, side by side with an ffmpeg command line doing
// the same work in the same run: a 60 s 1920 x 1080 30 fps recording with
// sound, three kept ranges, a text overlay, a picture overlay and a mask,
// encoded with the same x264 settings and AAC. Each export runs in a process
// of its own, so that its wall time and peak memory are its own. Also the
// export with cuts only.
//
//   bench_export [--rounds N]  the comparison, each export N times (3) taking
//                            turns (exits 1 when a target is missed: ours at
//                            least as fast as ffmpeg, at most 300 MB)
//   bench_export --presets   the cuts-only export with each x264 preset:
//                            time, peak, size and PSNR against a lossless
//                            render of the kept ranges
//
// The recording is made once with ffmpeg (a desktop-like picture: a text
// column scrolling, a moving video window, a tone) and kept in
// bench-export-data beside the executable.
#include "edit/RecordingEditExportSession.h"
#include "edit/RecordingEditFramePainter.h"
#include "edit/RecordingOverlayArtwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRadialGradient>
#include <QThread>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

extern char **environ;

using namespace veltrim;

namespace {

constexpr double sourceSeconds = 60;
const QList<RecordingEditRange> cutRanges{{8, 20}, {31, 40}, {52, 60}};
constexpr double peakTargetMegabytes = 300;

struct Spans {
    RecordingEditRange text{2, 25};
    RecordingRect textRect{0.05, 0.05, 0.5, 0.15};
    double textOpacity = 0.9;
    RecordingEditRange picture{22, 45};
    RecordingRect pictureRect{0.6, 0.55, 0.35, 0.4};
    double pictureOpacity = 0.8;
    RecordingEditRange mask{30, 50};
    RecordingRect maskRect{0.1, 0.4, 0.3, 0.2};
};

QString dataDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/bench-export-data");
    QDir().mkpath(dir);
    return dir;
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::printf("%s failed\n", qPrintable(program));
        return false;
    }
    return true;
}

// The recording, made once.
QString recording()
{
    const QString path = dataDir() + QStringLiteral("/recording-60s-1080p30.mp4");
    if (QFileInfo::exists(path))
        return path;
    std::printf("making the 60 s recording (once)...\n");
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

const QString words = QStringLiteral("Click Save to keep your changes");

QString textPng()
{
    return dataDir() + QStringLiteral("/text.png");
}

QString picturePng()
{
    return dataDir() + QStringLiteral("/picture.png");
}

RecordingBitmap loaded(const QString &path)
{
    return std::make_shared<const QImage>(QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// The edit list; its pictures are read from the files the parent made (the
// text badge is rendered there, where fonts are loaded).
QList<RecordingEdit> edits(bool drawings)
{
    QList<RecordingEdit> list;
    for (const RecordingEditRange &cut : cutRanges)
        list.append(RecordingEdit::cut(cut));
    if (!drawings)
        return list;
    const Spans spans;
    list.append(RecordingEdit::overlay(
        {spans.text, {loaded(textPng()), spans.textRect, spans.textOpacity}, RecordingOverlay::Content::text(words)}));
    list.append(RecordingEdit::overlay({spans.picture,
                                        {loaded(picturePng()), spans.pictureRect, spans.pictureOpacity},
                                        RecordingOverlay::Content::image(QStringLiteral("logo.png"))}));
    list.append(RecordingEdit::mask({spans.mask, spans.maskRect}));
    return list;
}

// The union of an edit's pieces on the edited timeline (they touch).
RecordingEditRange editedSpan(const RecordingEditRange &span, const QList<RecordingEditRange> &kept)
{
    const QList<RecordingEditRange> pieces = RecordingEditPlan::exportRanges(span, kept);
    return {pieces.first().start, pieces.last().end};
}

// The same work as an ffmpeg command line.
QStringList ffmpegArguments(const QString &source, const QString &output, bool drawings, const QByteArray &preset,
                            const QString &textPng, const QString &picturePng)
{
    const QList<RecordingEditRange> kept = RecordingEditPlan::keptRanges(sourceSeconds, edits(false));
    QStringList arguments{"-hide_banner", "-loglevel", "error", "-y", "-i", source};
    if (drawings)
        arguments << "-i" << textPng << "-i" << picturePng;
    QString graph = QStringLiteral("[0:v]split=%1").arg(kept.size());
    for (int i = 0; i < kept.size(); ++i)
        graph += QStringLiteral("[sv%1]").arg(i);
    graph += QStringLiteral(";[0:a]asplit=%1").arg(kept.size());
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
        const RecordingRect frame{0, 0, 1920, 1080};
        const QImage text = QImage(textPng);
        const QImage picture = QImage(picturePng);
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
        const QRect box = RecordingEditFramePainter::maskPixels(spans.maskRect, {1920, 1080});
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
              << "-x264-params" << QString::fromLatin1(RecordingEditEncoding().x264Parameters({1920, 1080}))
              << "-pix_fmt"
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

struct Measured {
    bool ok = false;
    double seconds = 0;
    double peakMegabytes = 0;
    double cpuSeconds = 0;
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
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    Measured result;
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

// Median wall and CPU time of several runs, their largest peak.
Measured summary(std::vector<Measured> runs)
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
    for (const Measured &m : runs)
        result.peakMegabytes = std::max(result.peakMegabytes, m.peakMegabytes);
    return result;
}

void print(const char *what, const Measured &m)
{
    std::printf("%-44s %7.2f s  %6.1f MB peak  %7.1f s CPU%s\n", what, m.seconds, m.peakMegabytes, m.cpuSeconds,
                m.ok ? "" : "  FAILED");
    std::fflush(stdout);
}

// The child: one export of ours.
int exportChild(const QString &source, const QString &output, bool drawings, const QByteArray &preset)
{
    try {
        const auto session = RecordingEditExporter::makeSession(source, sourceSeconds, edits(drawings));
        RecordingEditRenderControl control;
        // "preset" or "preset:lookahead"
        RecordingEditEncoding encoding;
        encoding.preset = preset.split(':').first();
        if (preset.contains(':'))
            encoding.lookahead = preset.split(':').last().toInt();
        session->exportTo(output, control, encoding);
        return 0;
    } catch (const EditError &error) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
}

// Length of a movie's streams, from ffprobe.
QString lengths(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "csv=p=0", path});
    probe.waitForFinished(-1);
    return QString::fromUtf8(probe.readAllStandardOutput()).simplified();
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

} // namespace

int main(int argc, char **argv)
{
    // A child only exports: no window system, no fonts.
    if (argc == 6 && QByteArray(argv[1]) == "--child") {
        QCoreApplication app(argc, argv);
        if (QByteArray(argv[5]) == "nothing")
            return 0;
        return exportChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                           QByteArray(argv[4]) == "full", argv[5]);
    }

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dejavu = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
    QFontDatabase::addApplicationFont(dejavu + QStringLiteral("DejaVuSans.ttf"));
    QFontDatabase::addApplicationFont(dejavu + QStringLiteral("DejaVuSans-Bold.ttf"));
    QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    const QStringList arguments = app.arguments();

    const QString source = recording();
    if (source.isEmpty())
        return 1;
    const QString data = dataDir();
    const QString self = QCoreApplication::applicationFilePath();
    // The source read once, so that no run pays for the disk.
    QFile warm(source);
    if (warm.open(QIODevice::ReadOnly))
        warm.readAll();
    std::printf("recording: %s (%s), %lld bytes; kept 0-8, 20-31, 40-52 s of %g s\n", qPrintable(source),
                qPrintable(lengths(source)), static_cast<long long>(QFileInfo(source).size()), sourceSeconds);
    std::printf("machine: %d CPUs\n\n", QThread::idealThreadCount());

    if (arguments.contains(QStringLiteral("--presets"))) {
        // Reference: the kept ranges without loss.
        const QString reference = data + QStringLiteral("/reference-lossless.mp4");
        if (!QFileInfo::exists(reference)) {
            QStringList args = ffmpegArguments(source, reference, false, "ultrafast", {}, {});
            const qsizetype crf = args.indexOf(QStringLiteral("-crf"));
            args[crf] = QStringLiteral("-qp");
            args[crf + 1] = QStringLiteral("0");
            if (!measure(QStringLiteral("ffmpeg"), args).ok)
                return 1;
        }
        std::printf("%-10s %8s %8s %9s %10s %8s\n", "preset", "seconds", "CPU s", "peak", "bytes", "PSNR dB");
        // With the threads and look-ahead of the export; "fast:30" with the
        // look-ahead that x264 itself gives "fast".
        for (const char *preset :
             {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "fast:30"}) {
            const QString output =
                data + QStringLiteral("/preset-%1.mp4").arg(QString::fromLatin1(preset).replace(u':', u'-'));
            QFile::remove(output);
            const Measured m = measure(self, {"--child", source, output, "cuts", preset});
            std::printf("%-10s %8.2f %8.1f %6.0f MB %10lld %8.2f\n", preset, m.seconds, m.cpuSeconds, m.peakMegabytes,
                        static_cast<long long>(QFileInfo(output).size()), psnr(output, reference));
            std::fflush(stdout);
        }
        return 0;
    }

    const QByteArray preset = RecordingEditEncoding().preset;
    RecordingOverlayArtwork::text(words)->save(textPng());
    pictureOverlay().save(picturePng());

    std::printf("x264 preset %s, CRF %d, %s; AAC %d kb/s\n", preset.constData(), RecordingEditEncoding().quality,
                RecordingEditEncoding().x264Parameters({1920, 1080}).constData(),
                RecordingEditExporter::audioBitRate / 1000);
    const Measured idle = measure(self, {"--child", "-", "-", "-", "nothing"});
    std::printf("a child that only starts: %.1f MB peak\n", idle.peakMegabytes);
    const qsizetype roundsAt = arguments.indexOf(QStringLiteral("--rounds"));
    const int rounds = roundsAt > 0 ? std::max(1, arguments.value(roundsAt + 1).toInt()) : 3;
    std::printf("each export %d times, taking turns; medians of time, the largest peak\n\n", rounds);

    bool ok = true;
    for (const bool drawings : {true, false}) {
        const QString ours = data + (drawings ? QStringLiteral("/ours.mp4") : QStringLiteral("/ours-cuts.mp4"));
        const QString theirs = data + (drawings ? QStringLiteral("/ffmpeg.mp4") : QStringLiteral("/ffmpeg-cuts.mp4"));
        std::printf(drawings ? "three kept ranges, a text overlay, a picture overlay and a mask:\n" : "cuts only:\n");
        std::vector<Measured> mine, reference;
        for (int round = 0; round < rounds; ++round) {
            QFile::remove(ours);
            QFile::remove(theirs);
            mine.push_back(measure(self, {"--child", source, ours, drawings ? "full" : "cuts", preset}));
            reference.push_back(measure(QStringLiteral("ffmpeg"),
                                        ffmpegArguments(source, theirs, drawings, preset, textPng(), picturePng())));
        }
        const Measured m = summary(mine), r = summary(reference);
        print("  Veltrim", m);
        print(drawings ? "  ffmpeg (trim, concat, overlay, drawbox)" : "  ffmpeg (trim, concat)", r);
        std::printf("  lengths: Veltrim %s; ffmpeg %s\n", qPrintable(lengths(ours)), qPrintable(lengths(theirs)));
        std::printf("  sizes: Veltrim %lld bytes; ffmpeg %lld bytes\n", static_cast<long long>(QFileInfo(ours).size()),
                    static_cast<long long>(QFileInfo(theirs).size()));
        ok &= m.ok && r.ok;
        if (drawings) {
            const bool fast = m.seconds <= r.seconds;
            const bool small = m.peakMegabytes <= peakTargetMegabytes;
            std::printf("  target: at least as fast as ffmpeg: %s; peak at most %.0f MB: %s\n", fast ? "ok" : "MISSED",
                        peakTargetMegabytes, small ? "ok" : "MISSED");
            ok &= fast && small;
        }
        std::printf("\n");
    }
    return ok ? 0 : 1;
}
