// Times evaluation and painting of layer trees the size the overlay uses:
// 1, 5 and 20 overlapping ripple clicks, and a trail of 8192 points, each painted
// frame by frame into a 1920x1080 ARGB image (only the part that changed is
// cleared and redrawn, as the layer view does).
#include "ClickEffectFixture.h"

#include "platform/layers/Layers.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

using namespace veltrim;

namespace {

const QSize kScreen(1920, 1080);

// Figures holds one time per frame in milliseconds. print sorts a copy and reports the mean, the
// median (element size/2), p95 and max. With 48 frames, for example, p95 is element min(47,
// 48*95/100 = 45) = 45. An empty list prints nothing.
struct Figures {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    void print(const char *what) const
    {
        if (ms.empty())
            return;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const double mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / double(sorted.size());
        std::printf("%-58s mean %7.3f ms  median %7.3f ms  p95 %7.3f ms  max %7.3f ms  (%zu frames)\n", what, mean,
                    sorted[sorted.size() / 2], sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)],
                    sorted.back(), sorted.size());
    }
};

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// One frame as the view draws it: the changed rectangle is cleared and the
// tree is painted clipped to it.
void paintFrame(QImage &image, const Layer &root, const QRectF &dirty, double t)
{
    // An empty dirty rectangle means nothing changed, so no painter is opened and the image keeps
    // its previous frame.
    if (dirty.isEmpty())
        return;
    // The aligned rectangle gets one more pixel on each side and is then intersected with the
    // image, so the clear and the clip never reach outside it.
    const QRect rect = dirty.toAlignedRect().adjusted(-1, -1, 1, 1) & image.rect();
    QPainter painter(&image);
    // Source mode makes the transparent fill replace pixels. Under SourceOver, a transparent fill
    // would leave the old frame in place.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setClipRect(rect);
    paintLayerTree(painter, root, t);
}

void benchClicks(int count)
{
    auto root = Layer::create();
    root->setBounds(QRectF(QPointF(0, 0), QSizeF(kScreen)));
    root->setMasksToBounds(true);
    // T goes to every click as its time-span argument and also bounds the frame loop below, which
    // runs from start to start + T + 0.2 in 1/60 s steps, so each set of figures holds about 48
    // frames.
    const double T = 0.6, start = 1000;
    const QColor colors[] = {QColor(52, 199, 89), QColor(10, 132, 255), QColor(255, 69, 58), QColor(255, 214, 10)};

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        // Clicks sit in rows of five, 12 px apart, with each row 15 px lower, so they overlap;
        // click 7, for example, lands at (924, 515). Each click starts 0.01 s after the one
        // before, and every third click (i % 3 == 0) passes true as the last argument.
        const QPointF p(900 + 12 * (i % 5), 500 + 15 * (i / 5));
        test::addRippleClick(*root, p, colors[i % 4], 110, T, start + i * 0.01, i % 3 == 0);
    }
    const QByteArray label = QByteArray::number(count) + (count == 1 ? " click" : " clicks");
    std::printf("%-58s %7.3f ms\n", (QByteArray("build ") + label + " (4 layers each)").constData(), elapsedMs(timer));

    QImage image(kScreen, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    Figures evaluate, dirty, paint, total;
    // The shadow render counter is not reset per run, so only the difference across this run's
    // frames is printed.
    const auto shadowsBefore = LayerPainter::shadowRenderCount();
    // previous starts one frame before start, so the first dirty rectangle covers one frame
    // interval like every later one.
    double previous = start - 1.0 / 60;
    for (double t = start; t < start + T + 0.2; t += 1.0 / 60) {
        QElapsedTimer frame;
        frame.start();
        timer.restart();
        // These results are discarded; only their cost counts toward the evaluate figure.
        const bool animating = isAnimating(*root, t);
        const auto next = nextChangeTime(*root, t);
        (void)animating;
        (void)next;
        const PresentationNode snapshot = presentationSnapshot(*root, t);
        evaluate.add(elapsedMs(timer));
        timer.restart();
        const QRectF rect = animatedDirtyRect(*root, previous, t);
        // The drawn region is timed together with the dirty rectangle, but only the rectangle goes
        // to paintFrame.
        const QRegion region = drawnRegion(*root, t);
        dirty.add(elapsedMs(timer));
        timer.restart();
        paintFrame(image, *root, rect, t);
        paint.add(elapsedMs(timer));
        total.add(elapsedMs(frame));
        previous = t;
    }
    evaluate.print((label + ": evaluate (snapshot, animating, next change)").constData());
    dirty.print((label + ": dirty rectangle and drawn region").constData());
    paint.print((label + ": paint changed area of 1920x1080").constData());
    total.print((label + ": whole frame").constData());
    std::printf("%-58s %llu\n", (label + ": shadow pictures made").constData(),
                (unsigned long long)(LayerPainter::shadowRenderCount() - shadowsBefore));
}

// The points follow a curve around the screen centre (960, 540), advancing 0.004 rad per point. x
// stays within 160..1760 and y within 90..990, so the whole trail lies inside 1920x1080.
std::vector<QPointF> dragPath(int count)
{
    std::vector<QPointF> points;
    points.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const double a = i * 0.004;
        points.emplace_back(960 + 800 * std::sin(a * 1.3) * std::cos(a * 0.21), 540 + 450 * std::sin(a * 0.7));
    }
    return points;
}

QPainterPath polyline(const std::vector<QPointF> &points)
{
    QPainterPath path;
    if (points.empty())
        return path;
    path.reserve(int(points.size()));
    path.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    return path;
}

void benchTrail()
{
    auto root = Layer::create();
    root->setBounds(QRectF(QPointF(0, 0), QSizeF(kScreen)));
    root->setMasksToBounds(true);
    auto trail = ShapeLayer::create();
    trail->setFrame(root->bounds());
    trail->setFillColor(QColor());
    trail->setStrokeColor(QColor(10, 132, 255));
    trail->setLineWidth(6);
    trail->setLineCap(LineCap::Round);
    trail->setLineJoin(LineJoin::Round);
    trail->setOpacity(0.85);
    root->addSublayer(trail);

    // The 120 points beyond the first 8192 feed the sliding phase, which appends points 8192..8251
    // over its 60 frames.
    std::vector<QPointF> points = dragPath(8192 + 120);
    std::vector<QPointF> window(points.begin(), points.begin() + 8192);
    QImage image(kScreen, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    // A fading trail: same points, opacity changes every frame.
    trail->setPath(polyline(window));
    Figures fade, slide, grow, region;
    for (int frame = 0; frame < 60; ++frame) {
        QElapsedTimer timer;
        timer.start();
        // During the fade the path is unchanged, so its bounds taken before the opacity change
        // cover both the old and the new pixels.
        const QRectF before = screenBounds(*trail, 0);
        trail->setOpacity(0.85 * (1 - frame / 60.0));
        paintFrame(image, *root, before, 0);
        fade.add(elapsedMs(timer));
    }
    // A fading trail being drawn: one point more each frame and the oldest
    // dropped, the path rebuilt (a trail this long keeps many seconds).
    for (int frame = 0; frame < 60; ++frame) {
        QElapsedTimer timer;
        timer.start();
        // Erasing the front of the vector shifts every point and falls inside the timed slide
        // cost.
        window.erase(window.begin());
        window.push_back(points[8192 + std::size_t(frame)]);
        const QRectF before = screenBounds(*trail, 0);
        trail->setPath(polyline(window));
        const QRectF after = screenBounds(*trail, 0);
        // The union of old and new bounds lets the area the dropped head left be cleared as well
        // as the new tail painted.
        paintFrame(image, *root, before | after, 0);
        slide.add(elapsedMs(timer));
        timer.restart();
        const QRegion drawn = drawnRegion(*root, 0);
        (void)drawn;
        region.add(elapsedMs(timer));
    }
    // A kept trail being drawn: it only grows (to 8192 points here).
    std::vector<QPointF> kept(points.begin(), points.begin() + 8192 - 60);
    trail->setPath(polyline(kept));
    // This first full paint is untimed, so the grow frames start from an image that already shows
    // the trail.
    paintFrame(image, *root, screenBounds(*trail, 0), 0);
    for (int frame = 0; frame < 60; ++frame) {
        QElapsedTimer timer;
        timer.start();
        kept.push_back(points[kept.size()]);
        const QRectF before = screenBounds(*trail, 0);
        trail->setPath(polyline(kept));
        const QRectF after = screenBounds(*trail, 0);
        paintFrame(image, *root, before | after, 0);
        grow.add(elapsedMs(timer));
    }
    fade.print("8192-point trail: fade frame (opacity only)");
    slide.print("8192-point trail: fading, extended (path rebuilt, head cut)");
    grow.print("8192-point trail: kept, extended (path rebuilt, grows)");
    region.print("8192-point trail: drawn region");
}

} // namespace

int main(int argc, char **argv)
{
    // Painting goes offscreen unless VELTRIM_BENCH_KEEP_PLATFORM is set, so the benchmark needs no
    // display.
    if (qEnvironmentVariableIsEmpty("VELTRIM_BENCH_KEEP_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (int count : {1, 5, 20})
        benchClicks(count);
    benchTrail();
    return 0;
}
