// Figures of the edit model: reading and validating a large project, and the
// kept ranges of many cuts. Prints each figure with its target; exits 1 when
// a figure misses its target.
#include "edit/RecordingEditProject.h"
#include "edit/RecordingOverlayArtwork.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace veltrim;

namespace {

// Median wall time of `runs` calls, in milliseconds.
double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        // Nanoseconds divided by 1e6 give milliseconds with a fraction, so runs shorter than a
        // millisecond still differ.
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    // Takes the middle of the sorted times: with 7 runs index 3, the fourth fastest. `runs` must
    // be at least 1, or this indexes an empty vector.
    return times[times.size() / 2];
}

bool report(const char *what, double ms, double targetMs)
{
    // Strictly below: a time equal to the target counts as over.
    const bool ok = ms < targetMs;
    std::printf("%-58s %9.3f ms  (target < %.0f ms)  %s\n", what, ms, targetMs, ok ? "ok" : "OVER");
    return ok;
}

// 1,000 edits: 20 picture overlays (640 x 360 photos-like PNGs), 280 text
// overlays, 300 masks and 400 short cuts over an hour of recording.
QByteArray largeProject()
{
    // A fixed seed makes every run build the same project with the same tile colours.
    QRandomGenerator random(11);
    QList<RecordingEdit> edits;
    for (int i = 0; i < 20; ++i) {
        QImage picture(640, 360, QImage::Format_ARGB32);
        QPainter painter(&picture);
        // 18 rows of 32 tiles, each 20 by 20 pixels, each its own random colour.
        for (int y = 0; y < 360; y += 20)
            for (int x = 0; x < 640; x += 20)
                painter.fillRect(x, y, 20, 20, QColor::fromRgb(random.generate()));
        // Ends the painting before the image is copied into the shared overlay graphic.
        painter.end();
        // Picture overlays start every 10 s and last 5 s: 0–5, 10–15, up to 190–195.
        const double start = i * 10.0;
        edits.append(RecordingEdit::overlay({{start, start + 5},
                                             {std::make_shared<const QImage>(picture), {0.6, 0.6, 0.3, 0.3}, 0.9},
                                             RecordingOverlay::Content::image(QStringLiteral("photo-%1.png").arg(i))}));
    }
    const QStringList phrases{QStringLiteral("Click Save"), QStringLiteral("Open the settings"),
                              QStringLiteral("Now drag the file here"), QStringLiteral("Done!")};
    // Text overlays start every 5 s, last 3 s and cycle through the four phrases; the last one
    // ends at 1398 s.
    for (int i = 0; i < 280; ++i) {
        const QString words = phrases[i % phrases.size()];
        const RecordingBitmap badge = RecordingOverlayArtwork::text(words);
        edits.append(RecordingEdit::overlay(
            {{i * 5.0, i * 5.0 + 3}, {badge, {0.1, 0.1, 0.4, 0.1}, 1}, RecordingOverlay::Content::text(words)}));
    }
    for (int i = 0; i < 300; ++i)
        edits.append(RecordingEdit::mask({{i * 3.0, i * 3.0 + 2}, {0.1, 0.5, 0.2, 0.2}}));
    // Cuts of 1 s every 8 s (1–2, 9–10, …, 3193–3194), all inside the hour passed to restoreEdits
    // below.
    for (int i = 0; i < 400; ++i)
        edits.append(RecordingEdit::cut({i * 8.0 + 1, i * 8.0 + 2}));
    // 20 + 280 + 300 + 400 = 1,000 edits, the count main checks for.
    return RecordingEditProject(QStringLiteral("/tmp/source.mp4"), edits).encoded();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dejavu = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
    QFontDatabase::addApplicationFont(dejavu + QStringLiteral("DejaVuSans.ttf"));
    QFontDatabase::addApplicationFont(dejavu + QStringLiteral("DejaVuSans-Bold.ttf"));
    QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));

    bool ok = true;

    // The project is built once, outside the timing: only decoding and restoring are timed.
    const QByteArray project = largeProject();
    int restored = 0;
    const double readMs =
        medianMs(7, [&] { restored = int(RecordingEditProject::decode(project).restoreEdits(3600).size()); });
    // A wrong count fails at once, before any figure is reported.
    if (restored != 1000) {
        std::printf("project restored %d edits instead of 1000\n", restored);
        return 1;
    }
    std::printf("project file: %lld bytes\n", static_cast<long long>(project.size()));
    ok &= report("read and validate a project of 1,000 edits (20 pictures)", readMs, 200);

    QRandomGenerator random(3);
    QList<RecordingEdit> cuts;
    for (int i = 0; i < 10'000; ++i) {
        // Starts fall anywhere in the 10 hours and lengths are under 5 s, so cuts may overlap or
        // touch.
        const double start = random.bounded(36000.0);
        cuts.append(RecordingEdit::cut({start, start + random.bounded(5.0)}));
    }
    qsizetype kept = 0;
    const double keptMs = medianMs(21, [&] { kept = RecordingEditPlan::keptRanges(36000, cuts).size(); });
    // Prints the count from the last of the 21 runs; each run returns the same count for the same
    // cuts.
    std::printf("kept spans: %lld\n", static_cast<long long>(kept));
    ok &= report("keptRanges over 10,000 cuts", keptMs, 5);

    return ok ? 0 : 1;
}
