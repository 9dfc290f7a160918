// Figures of the camera's background blur, each the median of many runs on
// one thread: the segmentation network for one frame, and the whole blur
// step per camera frame (a 1280x720 frame fitted to 640x480, blurred, the
// person kept sharp), with its parts. Prints each figure with its target
// (a 30 fps camera leaves 33 ms a frame; the blur has one worker thread);
// exits 1 when a figure misses it, 77 when the model is not installed.
#include "camera/CameraEffects.h"
#include "camera/PersonSegmenter.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace veltrim;

namespace {

double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool report(const char *what, double ms, double targetMs)
{
    const bool ok = targetMs <= 0 || ms < targetMs;
    if (targetMs > 0)
        std::printf("%-52s median %6.2f ms  (target < %.0f ms) %s\n", what, ms, targetMs, ok ? "ok" : "MISSED");
    else
        std::printf("%-52s median %6.2f ms\n", what, ms);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString model = QStringLiteral(VELTRIM_BUILD_DATA_DIR "/models/selfie_segmentation_landscape.tflite");
    auto segmenter = PersonSegmenter::load(model);
    if (!segmenter) {
        std::fprintf(stderr, "The segmentation model is not installed (scripts/setup.sh installs it).\n");
        return 77;
    }
    QImage person(QStringLiteral(VELTRIM_TEST_PERSON_PICTURE));
    if (person.isNull()) {
        person = QImage(1280, 720, QImage::Format_RGB32);
        person.fill(qRgb(90, 120, 150));
    }
    const QImage camera =
        person.scaled(1280, 720, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    const QImage fitted = CameraEffects::fit(camera);
    const int runs = 200;

    bool ok = true;
    ok &= report("segmentation network, one frame", medianMs(runs, [&] { segmenter->segment(fitted); }), 25);
    ok &= report("whole blur step per camera frame (1280x720 in)",
                 medianMs(runs,
                          [&] {
                              static CameraEffects effects(model);
                              effects.blurBackground(CameraEffects::fit(camera));
                          }),
                 33);
    report("  of which: fitting 1280x720 to 640x480", medianMs(runs, [&] { CameraEffects::fit(camera); }), 0);
    report("  of which: whole-frame blur", medianMs(runs, [&] { CameraEffects::blurred(fitted); }), 0);
    const std::vector<float> mask = segmenter->segment(fitted);
    QImage scaled;
    report("  of which: mask softened and scaled up",
           medianMs(runs, [&] { scaled = CameraEffects::scaledMask(mask, segmenter->maskSize(), fitted.size()); }), 0);
    const QImage blurred = CameraEffects::blurred(fitted);
    report("  of which: composite", medianMs(runs, [&] { CameraEffects::composite(fitted, blurred, scaled); }), 0);
    report("whole-frame blur fallback (no model)",
           medianMs(runs,
                    [&] {
                        static CameraEffects none(QStringLiteral("/nonexistent"));
                        none.blurBackground(fitted);
                    }),
           0);
    return ok ? 0 : 1;
}
