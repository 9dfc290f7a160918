/*
 * Tests how a tree of layers is drawn, by checking pixels in the images that renderLayerTree makes
 * for a root layer at a given time and optional device pixel ratio. paintLayerTree draws into a
 * caller's painter instead, and drawnRegion reports the area the tree covers. The tests cover
 * visibility, opacity, clipping, z order, transforms about the anchor point, dashes and caps, text
 * and shadows. They then probe the painter's caches of shadow pictures, steady-shape pictures and
 * size steps, and its drawing on pool threads, through LayerPainter's global counters, read as
 * differences from a baseline. Several tests compare a cached or faster way of drawing with a
 * direct drawing, or with Qt's own stroker, pixel by pixel.
 */
#include "ClickEffectFixture.h"

#include "platform/layers/Layers.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>

using namespace veltrim;

namespace {

// The root's bounds set the logical canvas. The 100 by 100 default matches the image size most
// tests render, so one unit is one pixel unless a device ratio is passed.
LayerPtr makeRoot(double width = 100, double height = 100)
{
    auto root = Layer::create();
    root->setBounds({0, 0, width, height});
    return root;
}

// The path is the layer's bounds rectangle, so the fill covers the whole frame. The path is built
// after setFrame because it reads bounds(), which the frame sets.
std::shared_ptr<ShapeLayer> square(const QRectF &frame, const QColor &fill)
{
    auto layer = ShapeLayer::create();
    layer->setFrame(frame);
    QPainterPath path;
    path.addRect(layer->bounds());
    layer->setPath(path);
    layer->setFillColor(fill);
    return layer;
}

// Stops at the first pixel with non-zero alpha; an image with no pixels counts as transparent.
bool allTransparent(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

} // namespace

// With both rings hidden only the click's disc is drawn, so the centre pixel isolates the disc's
// colour and its animated opacity at each sampled time.
TEST(LayerPainting, DiscShowsItsColourAndAnimatedAlphaAtItsCentre)
{
    auto root = makeRoot(200, 200);
    const double t0 = 10, T = 0.6;
    const QColor blue(0, 128, 255);
    auto click = test::addRippleClick(*root, {100, 100}, blue, 110, T, t0);
    click.rings[0]->setHidden(true);
    click.rings[1]->setHidden(true);

    struct Case {
        const char *name;
        double t;
        int alpha; // 255 × 0.28 × presentation opacity
    };
    // 255 × 0.28 is about 71, so "holding" means full presentation opacity at 0.3 T and 36 means
    // about half opacity at 0.825 T. Before t0 and after t0 + T the disc draws nothing.
    const Case cases[] = {
        {"before the click", t0 - 0.1, 0},
        {"holding", t0 + 0.3 * T, 71},
        {"half faded", t0 + 0.825 * T, 36},
        {"after", t0 + T + 0.01, 0},
    };
    for (const Case &c : cases) {
        const QImage image = renderLayerTree(*root, {200, 200}, c.t);
        const QColor centre = image.pixelColor(100, 100); // un-premultiplied
        EXPECT_NEAR(centre.alpha(), c.alpha, 1) << c.name;
        // Colour is checked only where there is ink, since a pixel with zero alpha carries no
        // colour.
        if (c.alpha > 0) {
            EXPECT_NEAR(centre.red(), 0, 4) << c.name;
            EXPECT_NEAR(centre.green(), 128, 4) << c.name;
            EXPECT_NEAR(centre.blue(), 255, 4) << c.name;
            // Premultiplied storage: the raw green channel is scaled by alpha.
            EXPECT_NEAR(qGreen(image.pixel(100, 100)) * 255.0 / qAlpha(image.pixel(100, 100)), 128, 4) << c.name;
        }
        EXPECT_EQ(qAlpha(image.pixel(100 + 20, 100)), 0) << c.name; // outside the 33-point disc
    }
}

// Each case hides the square in a different way, either directly or through its parent. Shadow
// opacity 1 makes sure a shadow, which could reach outside the fill, vanishes too.
TEST(LayerPainting, HiddenOrTransparentLayersDrawNothing)
{
    struct Case {
        const char *name;
        bool hideChild, hideParent;
        double childOpacity, parentOpacity;
    };
    const Case cases[] = {
        {"hidden", true, false, 1, 1},
        {"opacity 0", false, false, 0, 1},
        {"parent hidden", false, true, 1, 1},
        {"parent opacity 0", false, false, 1, 0},
    };
    for (const Case &c : cases) {
        auto root = makeRoot();
        auto parent = Layer::create();
        parent->setFrame({0, 0, 100, 100});
        parent->setHidden(c.hideParent);
        parent->setOpacity(c.parentOpacity);
        auto child = square({10, 10, 50, 50}, Qt::red);
        child->setHidden(c.hideChild);
        child->setOpacity(c.childOpacity);
        child->setShadowOpacity(1);
        parent->addSublayer(child);
        root->addSublayer(parent);
        // A layer that paints nothing must also claim no area in drawnRegion.
        EXPECT_TRUE(allTransparent(renderLayerTree(*root, {100, 100}, 0))) << c.name;
        EXPECT_TRUE(drawnRegion(*root, 0).isEmpty()) << c.name;
    }
}

// Opacities multiply down the tree: 0.5 × 0.5 = 0.25, and 255 × 0.25 = 63.75, which is within 1 of
// the expected 64.
TEST(LayerPainting, OpacityMultipliesDownTheTree)
{
    auto root = makeRoot();
    auto parent = Layer::create();
    parent->setFrame({0, 0, 100, 100});
    parent->setOpacity(0.5);
    auto child = square({0, 0, 100, 100}, Qt::white);
    child->setOpacity(0.5);
    parent->addSublayer(child);
    root->addSublayer(parent);
    EXPECT_NEAR(qAlpha(renderLayerTree(*root, {100, 100}, 0).pixel(50, 50)), 64, 1);
}

TEST(LayerPainting, MasksToBoundsClipsSublayers)
{
    // The child spans -20 to 80 in the box, so in the root it covers the whole canvas; with
    // masking on, only the box's 20 to 40 square survives.
    for (bool masks : {true, false}) {
        auto root = makeRoot();
        auto box = Layer::create();
        box->setFrame({20, 20, 20, 20});
        box->setMasksToBounds(masks);
        box->addSublayer(square({-20, -20, 100, 100}, Qt::green));
        root->addSublayer(box);
        const QImage image = renderLayerTree(*root, {100, 100}, 0);
        // (30,30) lies inside the box and is always inked. (10,10) and (45,30) lie outside it on
        // either side, so they show the square only without the clip.
        EXPECT_EQ(qAlpha(image.pixel(30, 30)), 255) << masks;
        EXPECT_EQ(qAlpha(image.pixel(10, 10)), masks ? 0 : 255) << masks;
        EXPECT_EQ(qAlpha(image.pixel(45, 30)), masks ? 0 : 255) << masks;
        // The region a window shape would take follows the clip too.
        EXPECT_EQ(drawnRegion(*root, 0).boundingRect(), masks ? QRect(20, 20, 20, 20) : QRect(0, 0, 100, 100)) << masks;
    }
}

// Siblings with equal z paint in insertion order, later on top. A higher zPosition lifts a layer
// above its siblings whenever it was added.
TEST(LayerPainting, ZPositionOrdersSiblingsAndEqualZKeepsInsertionOrder)
{
    auto root = makeRoot();
    auto red = square({0, 0, 50, 50}, Qt::red);
    auto blue = square({0, 0, 50, 50}, Qt::blue);
    root->addSublayer(red);
    root->addSublayer(blue);
    // Both squares cover (25,25); blue was added last, so it wins at equal z.
    EXPECT_EQ(renderLayerTree(*root, {100, 100}, 0).pixelColor(25, 25), QColor(Qt::blue));
    red->setZPosition(1);
    EXPECT_EQ(renderLayerTree(*root, {100, 100}, 0).pixelColor(25, 25), QColor(Qt::red));
    blue->setZPosition(1);
    // With both at z 1 the tie falls back to insertion order, so blue is on top again.
    EXPECT_EQ(renderLayerTree(*root, {100, 100}, 0).pixelColor(25, 25), QColor(Qt::blue));
    // The spotlight sits below everything at z -1 even when added last.
    auto spot = square({0, 0, 50, 50}, Qt::yellow);
    spot->setZPosition(-1);
    root->addSublayer(spot);
    EXPECT_EQ(renderLayerTree(*root, {100, 100}, 0).pixelColor(25, 25), QColor(Qt::blue));
}

// The 20 by 20 square is centred at (50,50) and scales about that centre. At t 0.5 the 1-to-3
// animation gives scale 2, so the square spans 30 to 70.
TEST(LayerPainting, ScaleGrowsAboutTheAnchorPoint)
{
    auto root = makeRoot();
    auto layer = square({40, 40, 20, 20}, Qt::black);
    root->addSublayer(layer);
    // Before the animation is added the square ends at 60, so (65,50) is empty.
    EXPECT_EQ(qAlpha(renderLayerTree(*root, {100, 100}, 0).pixel(65, 50)), 0);
    BasicAnimation grow(QStringLiteral("transform.scale"), 1.0, 3.0);
    grow.duration = 1;
    layer->addAnimation(grow, QStringLiteral("grow"));
    const QImage image = renderLayerTree(*root, {100, 100}, 0.5); // scale 2: 30..70
    EXPECT_EQ(qAlpha(image.pixel(65, 50)), 255);
    EXPECT_EQ(qAlpha(image.pixel(33, 33)), 255);
    EXPECT_EQ(qAlpha(image.pixel(75, 50)), 0);
    // Device pixel ratio 2 maps the same picture onto twice the pixels.
    const QImage doubled = renderLayerTree(*root, {200, 200}, 0.5, 2);
    EXPECT_EQ(qAlpha(doubled.pixel(130, 100)), 255);
    EXPECT_EQ(qAlpha(doubled.pixel(150, 100)), 0);
}

// Qt's pen measures dashes in multiples of its width. Read that way, {4,4} at width 3 would give
// 12-unit dashes and ink x 13 and 21, so these samples tell the two units apart.
TEST(LayerPainting, DashLengthsAreInLayerUnits)
{
    auto root = makeRoot();
    auto line = ShapeLayer::create();
    line->setFrame({0, 0, 100, 100});
    QPainterPath path;
    // At y 50.5 the 3-wide stroke spans 49 to 52 and fully covers pixel row 50, so the sampled
    // alphas carry no edge antialiasing.
    path.moveTo(0, 50.5);
    path.lineTo(100, 50.5);
    line->setPath(path);
    // An invalid QColor leaves the open path unfilled, so only the stroke draws.
    line->setFillColor(QColor());
    line->setStrokeColor(Qt::black);
    line->setLineWidth(3);
    line->setLineDashPattern({4, 4});
    root->addSublayer(line);
    const QImage image = renderLayerTree(*root, {100, 100}, 0);
    // Dashes cover 0-4, 8-12, 16-20 ...; gaps 4-8, 12-16 ...
    for (int x : {1, 2, 9, 10, 17, 18, 41, 42})
        EXPECT_GT(qAlpha(image.pixel(x, 50)), 200) << x;
    for (int x : {5, 6, 13, 14, 21, 22, 45, 46})
        EXPECT_LT(qAlpha(image.pixel(x, 50)), 30) << x;
    // A round cap reaches half the width past the end of a line; butt does not.
    line->setLineDashPattern({});
    // The new line ends at x 40 with width 10. A butt cap stops at 40 and a round cap reaches 45,
    // so pixel 43 separates them; the first check also shows butt is the default cap.
    path = QPainterPath();
    path.moveTo(20, 20.5);
    path.lineTo(40, 20.5);
    line->setPath(path);
    line->setLineWidth(10);
    EXPECT_EQ(qAlpha(renderLayerTree(*root, {100, 100}, 0).pixel(43, 20)), 0);
    line->setLineCap(LineCap::Round);
    EXPECT_EQ(qAlpha(renderLayerTree(*root, {100, 100}, 0).pixel(43, 20)), 255);
}

// Contents scale 2 renders the 40 by 40 frame's text into an 80 by 80 image, which is drawn back
// at the frame's logical size.
TEST(LayerPainting, TextRendersInsideItsBoundsAtItsContentsScale)
{
    auto root = makeRoot();
    auto label = TextLayer::create();
    label->setFrame({20, 20, 40, 40});
    label->setText(QStringLiteral("L"));
    QFont font;
    font.setBold(true);
    label->setFont(font);
    label->setFontSize(30);
    label->setAlignment(TextAlignment::Center);
    label->setForegroundColor(QColor(0, 0, 0, 230));
    label->setContentsScale(2);
    root->addSublayer(label);
    EXPECT_EQ(label->textImage().size(), QSize(80, 80));

    const QImage image = renderLayerTree(*root, {100, 100}, 0);
    // Any ink outside the frame would mean the text image was placed or sized wrongly.
    int inside = 0, outside = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            (QRect(20, 20, 40, 40).contains(x, y) ? inside : outside) += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_GT(inside, 40);
    EXPECT_EQ(outside, 0);
    // Centred: the glyph's ink is balanced about the middle column.
    double sum = 0, weight = 0;
    for (int y = 20; y < 60; ++y)
        for (int x = 20; x < 60; ++x) {
            sum += x * qAlpha(image.pixel(x, y));
            weight += qAlpha(image.pixel(x, y));
        }
    EXPECT_NEAR(sum / weight, 40, 4);
}

// With the disc and the outer ring hidden, only rings[0] and its shadow draw, so the shadow
// counter measures that ring alone.
TEST(LayerPainting, ShadowSurroundsTheStrokeAndIsMadeOncePerLook)
{
    auto root = makeRoot(300, 300);
    const double t0 = 0, T = 0.6;
    auto click = test::addRippleClick(*root, {150, 150}, Qt::white, 200, T, t0);
    click.disc->setHidden(true);
    click.rings[1]->setHidden(true);
    const auto &ring = click.rings[0];

    // Many frames of the growing, fading ring reuse one shadow picture.
    const auto before = LayerPainter::shadowRenderCount();
    // Thirty frames span the duration T while the ring grows and fades. A single new picture over
    // them shows that changes of scale and opacity reuse one shadow.
    for (int frame = 0; frame < 30; ++frame)
        renderLayerTree(*root, {300, 300}, t0 + frame * T / 30);
    EXPECT_EQ(LayerPainter::shadowRenderCount() - before, 1u);
    // Another click of the same size and colour shares that picture.
    auto second = test::addRippleClick(*root, {100, 120}, Qt::white, 200, T, t0);
    second.rings[1]->setHidden(true);
    renderLayerTree(*root, {300, 300}, t0 + T / 2);
    EXPECT_EQ(LayerPainter::shadowRenderCount() - before, 1u);
    // Removing the second click keeps it from inking the pixels sampled below.
    second.container->removeFromSuperlayer();

    // At full size and opacity: radius 96, stroke 5, so the stroke ends at
    // 98.5; a little beyond, only the shadow reaches.
    ring->removeAllAnimations();
    ring->setOpacity(1);
    const QImage withShadow = renderLayerTree(*root, {300, 300}, 0);
    ring->setShadowOpacity(0);
    const QImage without = renderLayerTree(*root, {300, 300}, 0);
    ring->setShadowOpacity(0.8);
    // x is 99 units right of the centre, half a unit past the stroke's outer edge at 98.5, so only
    // the shadow can ink it.
    const int x = 150 + 96 + 3;
    EXPECT_EQ(qAlpha(without.pixel(x, 150)), 0);
    EXPECT_GT(qAlpha(withShadow.pixel(x, 150)), 10);
    EXPECT_EQ(qRed(withShadow.pixel(x, 150)), 0);               // black shadow
    // 108 units from the centre lies beyond the blur, so nothing is drawn there.
    EXPECT_EQ(qAlpha(withShadow.pixel(150 + 96 + 12, 150)), 0); // the blur ends
    // The shadowless render and the full-size render added no picture, so the resting ring reuses
    // the picture the animation made.
    EXPECT_EQ(LayerPainter::shadowRenderCount() - before, 1u);

    // A new look makes a new one.
    ring->setLineWidth(8);
    renderLayerTree(*root, {300, 300}, 0);
    EXPECT_EQ(LayerPainter::shadowRenderCount() - before, 2u);
}

// The background fills the box from 10 to 40. The caller's clip keeps x below 20, so (15,15) is
// red and (25,15) stays empty though it lies inside the box.
TEST(LayerPainting, BackgroundFillsBoundsAndPainterClipSkipsTheRest)
{
    auto root = makeRoot();
    auto box = Layer::create();
    box->setFrame({10, 10, 30, 30});
    box->setBackgroundColor(Qt::red);
    root->addSublayer(box);
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setClipRect(QRect(0, 0, 20, 100));
    // paintLayerTree draws through the caller's painter and keeps its clip.
    paintLayerTree(painter, *root, 0);
    painter.end();
    EXPECT_EQ(image.pixelColor(15, 15), QColor(Qt::red));
    EXPECT_EQ(qAlpha(image.pixel(25, 15)), 0);
}

TEST(LayerPainting, RoundPolylinesMatchQtsOwnStroke)
{
    // Long round-capped, round-joined lines take a faster road than Qt's
    // stroker; they must look the same.
    struct Case {
        const char *name;
        double width;
        double scale;
        double dpr;
        std::vector<QPointF> points;
    };
    // The zigzag alternates between y 30 and 70 every 4.5 units, giving sharp turns. The spiral's
    // 600 points turn slowly with a growing radius, giving many short segments.
    std::vector<QPointF> zigzag, spiral;
    for (int i = 0; i < 40; ++i)
        zigzag.emplace_back(10 + i * 4.5, i % 2 ? 30 : 70);
    for (int i = 0; i < 600; ++i)
        spiral.emplace_back(100 + std::cos(i * 0.05) * (10 + i * 0.12), 60 + std::sin(i * 0.05) * (10 + i * 0.08));
    const std::vector<Case> cases = {
        {"zigzag", 6, 1, 1, zigzag},          {"thin spiral", 1.5, 1, 1, spiral},  {"wide spiral", 9, 1, 1, spiral},
        {"scaled layer", 4, 0.75, 1, zigzag}, {"device ratio 2", 5, 1, 2, spiral},
    };
    for (const Case &c : cases) {
        QPainterPath path;
        path.moveTo(c.points.front());
        for (std::size_t i = 1; i < c.points.size(); ++i)
            path.lineTo(c.points[i]);

        auto root = makeRoot(200, 120);
        auto line = ShapeLayer::create();
        line->setFrame({0, 0, 200, 120});
        // An anchor and position at the origin make the layer scale about (0,0), like
        // painter.scale below, so both drawings use the same mapping.
        line->setAnchorPoint({0, 0});
        line->setPosition({0, 0});
        line->setScale(c.scale);
        line->setPath(path);
        line->setFillColor(QColor());
        line->setStrokeColor(QColor(20, 200, 90));
        line->setLineWidth(c.width);
        line->setLineCap(LineCap::Round);
        line->setLineJoin(LineJoin::Round);
        root->addSublayer(line);
        const QSize size(int(200 * c.dpr), int(120 * c.dpr));
        const QImage ours = renderLayerTree(*root, size, 0, c.dpr);

        QImage reference(size, QImage::Format_ARGB32_Premultiplied);
        reference.fill(Qt::transparent);
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing);
        // Layer units map to pixels by the device ratio times the layer scale: 2 × 1 in "device
        // ratio 2", 1 × 0.75 in "scaled layer".
        painter.scale(c.dpr * c.scale, c.dpr * c.scale);
        QPen pen(QColor(20, 200, 90), c.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.strokePath(path, pen);
        painter.end();

        // differing counts alpha gaps above 64, worst keeps the largest gap, and inked counts the
        // pixels the reference covers.
        int differing = 0, inked = 0, worst = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const int a = qAlpha(ours.pixel(x, y)), b = qAlpha(reference.pixel(x, y));
                inked += b > 0;
                differing += std::abs(a - b) > 64;
                worst = std::max(worst, std::abs(a - b));
                // Where both are fully opaque the colours must match exactly, so only edge
                // coverage may vary.
                if (a == 255 && b == 255)
                    EXPECT_EQ(ours.pixel(x, y), reference.pixel(x, y)) << c.name;
            }
        EXPECT_GT(inked, 20) << c.name;
        // Only antialiased rim pixels may differ (Qt's round joins at sharp
        // turns are approximations), and only a little.
        EXPECT_LT(differing, inked / 40 + 2) << c.name;
        EXPECT_LT(worst, 140) << c.name;
    }
}

TEST(LayerPainting, SteadyShapesDrawnFromPicturesLookTheSame)
{
    // The first frame of a look is drawn directly, later ones from its
    // picture; both must agree, at 1:1 (any sub-pixel placement) and scaled.
    struct Case {
        const char *name;
        QPointF position;
        double scale;
        double dpr;
        int tolerance;    // largest difference of a channel
        double meanLimit; // mean difference over inked pixels
    };
    // Unscaled cases must agree within 2 per channel at any sub-pixel placement. Scaled ones
    // resample the picture, so single edge pixels may differ by up to 128 while the mean stays
    // under 12.
    const Case cases[] = {
        {"whole pixels", {50, 50}, 1, 1, 2, 0.5},        {"half pixels", {50.5, 49.5}, 1, 1, 2, 0.5},
        {"odd eighths", {50.375, 50.125}, 1, 1, 2, 0.5}, {"device ratio 2", {50.25, 50}, 1, 2, 2, 0.5},
        {"scaled down", {50, 50}, 0.4, 1, 128, 12},      {"scaled up", {50, 50}, 1.3, 1, 128, 12},
    };
    for (const Case &c : cases) {
        auto root = makeRoot();
        auto ring = ShapeLayer::create();
        ring->setBounds({0, 0, 60, 60});
        ring->setPosition(c.position);
        ring->setScale(c.scale);
        QPainterPath circle;
        circle.addEllipse(QRectF(4, 4, 52, 52));
        ring->setPath(circle);
        ring->setFillColor(QColor(255, 0, 0, 70));
        ring->setStrokeColor(QColor(0, 90, 255));
        ring->setLineWidth(4);
        ring->setLineDashPattern({6, 4});
        ring->setShadowOpacity(0.8);
        ring->setShadowRadius(2);
        ring->setShadowOffset({0, 0});
        root->addSublayer(ring);
        const QSize size(int(100 * c.dpr), int(100 * c.dpr));
        // The first render of a new look is direct and makes no picture, the second makes one, and
        // the third must reuse it.
        const auto picturesBefore = LayerPainter::pictureRenderCount();
        const QImage direct = renderLayerTree(*root, size, 0, c.dpr);
        EXPECT_EQ(LayerPainter::pictureRenderCount(), picturesBefore) << c.name;
        const QImage pictured = renderLayerTree(*root, size, 0, c.dpr);
        EXPECT_EQ(LayerPainter::pictureRenderCount(), picturesBefore + 1) << c.name;
        renderLayerTree(*root, size, 0, c.dpr);
        EXPECT_EQ(LayerPainter::pictureRenderCount(), picturesBefore + 1) << c.name << ": reused";

        int worst = 0, inked = 0;
        double difference = 0, inkDirect = 0, inkPictured = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb a = direct.pixel(x, y), b = pictured.pixel(x, y);
                // Each pixel's difference is the largest gap over alpha, red and blue; it counts
                // toward the mean only where either image has ink.
                const int d = std::max(
                    {std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)), std::abs(qBlue(a) - qBlue(b))});
                worst = std::max(worst, d);
                if (qAlpha(a) || qAlpha(b)) {
                    ++inked;
                    difference += d;
                }
                inkDirect += qAlpha(a);
                inkPictured += qAlpha(b);
            }
        ASSERT_GT(inked, 100) << c.name;
        EXPECT_LE(worst, c.tolerance) << c.name;
        // Resampled edges move a little; on the whole the picture is the same.
        EXPECT_LT(difference / inked, c.meanLimit) << c.name;
        // Total alpha must agree within 3 percent, so resampling neither thins nor thickens the
        // ring overall.
        EXPECT_NEAR(inkPictured / inkDirect, 1.0, 0.03) << c.name;
    }
}

// The spot's path changes on every frame, so its look never repeats and no picture is ever made.
TEST(LayerPainting, ShapesThatChangeEveryFrameAreDrawnDirectly)
{
    auto root = makeRoot();
    auto spot = ShapeLayer::create();
    spot->setBounds({0, 0, 40, 40});
    spot->setPosition({50, 50});
    root->addSublayer(spot);
    const auto before = LayerPainter::pictureRenderCount();
    for (int frame = 0; frame < 10; ++frame) {
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, 20 + frame, 20 + frame));
        spot->setPath(circle);
        renderLayerTree(*root, {100, 100}, 0);
    }
    EXPECT_EQ(LayerPainter::pictureRenderCount(), before);
    // Moving by whole pixels keeps the picture.
    for (int frame = 0; frame < 10; ++frame) {
        // With the path now fixed, one picture is made on a later render of the look, and moves by
        // whole pixels keep using it.
        spot->setPosition({30.0 + frame, 40});
        renderLayerTree(*root, {100, 100}, 0);
    }
    EXPECT_EQ(LayerPainter::pictureRenderCount(), before + 1);
}

TEST(LayerPainting, TrailRedrawnAfterAChangeMatchesAFreshDrawing)
{
    // A trail is redrawn on every step of a drag; what changed since the
    // last frame (points added, points cut from the start, a new colour)
    // must give exactly the picture a fresh drawing gives.
    auto pointsUpTo = [](int count, int first = 0) {
        QPainterPath path;
        for (int i = first; i < count; ++i) {
            const QPointF p(10 + i * 0.9, 50 + 30 * std::sin(i * 0.07));
            i == first ? path.moveTo(p) : path.lineTo(p);
        }
        return path;
    };
    // Each call builds a separate root and trail, so the fresh reference never reuses the trail
    // that drew the earlier frame.
    auto makeTrail = [](const QPainterPath &path, const QColor &color) {
        auto root = makeRoot(200, 100);
        auto trail = ShapeLayer::create();
        trail->setFrame({0, 0, 200, 100});
        trail->setFillColor(QColor());
        trail->setStrokeColor(color);
        trail->setLineWidth(6);
        trail->setLineCap(LineCap::Round);
        trail->setLineJoin(LineJoin::Round);
        trail->setPath(path);
        root->addSublayer(trail);
        return std::make_pair(root, trail);
    };
    struct Case {
        const char *name;
        QPainterPath after;
        QColor color;
    };
    const QColor green(52, 199, 89);
    const Case cases[] = {
        {"grown", pointsUpTo(200), green},
        {"head cut", pointsUpTo(200, 40), green},
        {"shorter", pointsUpTo(60), green},
        {"recoloured", pointsUpTo(100), QColor(255, 69, 58)},
    };
    for (const Case &c : cases) {
        // Each case first renders the green 100-point trail, then changes it and renders again, so
        // the redraw starts from whatever the first frame left behind.
        auto [root, trail] = makeTrail(pointsUpTo(100), green);
        renderLayerTree(*root, {200, 100}, 0);
        trail->setPath(c.after);
        trail->setStrokeColor(c.color);
        const QImage redrawn = renderLayerTree(*root, {200, 100}, 0);
        auto fresh = makeTrail(c.after, c.color);
        // Exact image equality means any pixel left over from the earlier trail fails the case.
        EXPECT_EQ(redrawn, renderLayerTree(*fresh.first, {200, 100}, 0)) << c.name;
    }
}

namespace {

// Clicks at several moments of their animation (left and dashed right), a
// labelled disc, a trail and a masked box: what a busy overlay holds.
LayerPtr busyScene(double width, double height)
{
    auto root = makeRoot(width, height);
    // The root clips to its bounds, so ink reaching past the canvas edges is cut.
    root->setMasksToBounds(true);
    const QColor blue(0, 122, 255);
    // The scene is drawn at t 0.2, so these start times put the clicks 0.25, 0.5 and 0.7 into
    // their animations. The middle click sits on a half-pixel x and passes the extra true flag.
    test::addRippleClick(*root, {60, 60}, blue, 110, 0.9, -0.05);
    test::addRippleClick(*root, {150.5, 90}, blue, 110, 0.9, -0.3, true);
    test::addRippleClick(*root, {230, 140}, QColor(255, 59, 48), 80, 0.6, -0.5);
    auto disc = ShapeLayer::create();
    disc->setBounds({0, 0, 40, 40});
    disc->setPosition({260, 50});
    QPainterPath circle;
    circle.addEllipse(disc->bounds());
    disc->setPath(circle);
    disc->setFillColor(QColor(0, 122, 255, 70));
    disc->setStrokeColor(QColor(0, 122, 255, 220));
    disc->setLineWidth(1.8);
    auto label = TextLayer::create();
    label->setText(QStringLiteral("R"));
    label->setFontSize(20);
    label->setAlignment(TextAlignment::Center);
    label->setForegroundColor(QColor(0, 0, 0, 230));
    // The label sits inside the disc's 40 by 40 bounds with a white shadow, so a sublayer's text
    // and its shadow are both part of the frame.
    label->setFrame({0, 8, 40, 25});
    label->setShadowColor(Qt::white);
    label->setShadowOpacity(0.9);
    label->setShadowRadius(0.7);
    label->setShadowOffset({0, 0});
    disc->addSublayer(label);
    root->addSublayer(disc);
    auto trail = ShapeLayer::create();
    trail->setFrame(root->bounds());
    QPainterPath line;
    line.moveTo(10, 180);
    // 300 points with round caps and joins make this a long round polyline like those compared
    // with Qt's stroker above.
    for (int i = 1; i < 300; ++i)
        line.lineTo(10 + i, 180 - 40 * std::sin(i * 0.05));
    trail->setPath(line);
    trail->setFillColor(QColor());
    trail->setStrokeColor(QColor(52, 199, 89));
    trail->setLineWidth(4);
    trail->setLineCap(LineCap::Round);
    trail->setLineJoin(LineJoin::Round);
    trail->setOpacity(0.85);
    root->addSublayer(trail);
    auto clipper = Layer::create();
    clipper->setFrame({280, 150, 30, 30});
    clipper->setMasksToBounds(true);
    // The square spans -10 to 30 inside the 30 by 30 clipper, so its top and left sides are cut.
    clipper->addSublayer(square({-10, -10, 40, 40}, QColor(255, 149, 0, 200)));
    root->addSublayer(clipper);
    return root;
}

} // namespace

TEST(LayerPainting, FrameDrawnOnAPoolThreadMatchesTheDirectDrawing)
{
    // The overlay draws its frames into an image of its own on a thread of
    // Qt's pool and copies the changed part out: inside the changed part the
    // pixels must be exactly those of a direct drawing, whatever the frame
    // held before.
    struct Case {
        const char *name;
        double dpr;
        QRegion region;
    };
    // Regions are in logical units. In the scattered cases, pixels outside every rect keep the old
    // magenta and are not compared.
    const Case cases[] = {
        {"everything", 1, QRegion(0, 0, 320, 200)},
        {"scattered parts", 1, QRegion(0, 0, 90, 70) + QRegion(140, 60, 40, 80) + QRegion(250, 30, 30, 150)},
        {"device ratio 2", 2, QRegion(0, 0, 320, 200)},
        {"parts at device ratio 2", 2, QRegion(20, 20, 100, 60) + QRegion(200, 100, 60, 60)},
    };
    for (const Case &c : cases) {
        const double t = 0.2;
        auto root = busyScene(320, 200);
        const QSize pixels(int(320 * c.dpr), int(200 * c.dpr));
        // Pictures of steady shapes come from the second drawing on; draw
        // a few times so both ways see the same pictures.
        for (int i = 0; i < 3; ++i)
            renderLayerTree(*root, pixels, t, c.dpr);
        // The fourth render is the reference, drawn once the pictures exist.
        const QImage direct = renderLayerTree(*root, pixels, t, c.dpr);

        QImage frame(pixels, QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(c.dpr);
        frame.fill(QColor(255, 0, 255)); // what an earlier frame left
        // The direct drawing spread its fills over the pool: a thread of it
        // can still be counted busy for a moment after its part is done, and
        // the frame would then be drawn here instead.
        QThreadPool::globalInstance()->waitForDone();
        const auto pooled = LayerPainter::pooledRenderCount();
        // This overload draws into the existing frame image only inside the region, at time t; the
        // counter shows it ran on a pool thread.
        renderLayerTree(frame, *root, t, c.region);
        EXPECT_EQ(LayerPainter::pooledRenderCount(), pooled + 1) << c.name << ": drawn on a pool thread";

        int compared = 0, inked = 0, differing = 0;
        for (const QRect &logical : c.region) {
            // Logical rects become pixel rects by the ratio: (20,20,100,60) at ratio 2 covers
            // pixels 40 to 239 across and 40 to 159 down, inclusive because right() and bottom()
            // are the last pixels.
            const QRect rect(logical.topLeft() * c.dpr, logical.size() * c.dpr);
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    ++compared;
                    inked += qAlpha(direct.pixel(x, y)) > 0;
                    differing += frame.pixel(x, y) != direct.pixel(x, y);
                }
        }
        // At least one compared pixel in twenty must carry ink, so equality cannot pass on empty
        // areas alone.
        EXPECT_GT(inked, compared / 20) << c.name;
        EXPECT_EQ(differing, 0) << c.name << " (" << compared << " pixels compared)";
    }
}

TEST(LayerPainting, LayersThatLookAlikeShareOnePicture)
{
    // Every click of one colour and size has rings that look alike; their
    // pictures are made once, and a ring drawn from another's picture looks
    // exactly like it.
    auto root = makeRoot(300, 100);
    // Rings from this lambda share bounds, path, scale, width and shadow, so rings of one colour
    // share a look.
    auto ringAt = [&](const QPointF &at, const QColor &color) {
        auto ring = ShapeLayer::create();
        ring->setBounds({0, 0, 80, 80});
        ring->setPosition(at);
        ring->setScale(0.7);
        QPainterPath circle;
        circle.addEllipse(QRectF(4, 4, 72, 72));
        ring->setPath(circle);
        ring->setFillColor(Qt::transparent);
        ring->setStrokeColor(color);
        ring->setLineWidth(5);
        ring->setShadowOpacity(0.8);
        ring->setShadowRadius(2);
        ring->setShadowOffset({0, 0});
        root->addSublayer(ring);
        return ring;
    };
    const QColor blue(0, 122, 255);
    auto first = ringAt({50, 50}, blue);
    // The first render draws the ring directly, so the baseline comes after it and the next render
    // must make the picture.
    renderLayerTree(*root, {300, 100}, 0);
    const auto before = LayerPainter::pictureRenderCount();
    const QImage one = renderLayerTree(*root, {300, 100}, 0);
    EXPECT_EQ(LayerPainter::pictureRenderCount(), before + 1);

    auto second = ringAt({150, 50}, blue);
    const QImage two = renderLayerTree(*root, {300, 100}, 0);
    EXPECT_EQ(LayerPainter::pictureRenderCount(), before + 1) << "the second ring uses the first one's picture";
    // The rings sit exactly 100 units apart on whole pixels, so the second ring's column must
    // equal the first one's pixel for pixel.
    EXPECT_EQ(two.copy(100, 0, 100, 100), one.copy(0, 0, 100, 100));

    auto third = ringAt({250, 50}, QColor(255, 59, 48));
    // A new colour needs two renders: the first is direct and the second makes its picture.
    renderLayerTree(*root, {300, 100}, 0);
    renderLayerTree(*root, {300, 100}, 0);
    EXPECT_EQ(LayerPainter::pictureRenderCount(), before + 2) << "another colour is another picture";
}

TEST(LayerPainting, GrowingRingsDrawnFromSizeStepsLookLikeTheScaledPicture)
{
    // A ring through its growth, at many scales and placements: the size
    // steps blended on whole pixels against the picture scaled on every
    // frame. Edges may land a quarter pixel apart; no shift, no blur.
    struct Case {
        const char *name;
        QPointF position;
        double dpr;
    };
    const Case cases[] = {
        {"whole pixels", {80, 80}, 1},
        {"odd placement", {80.375, 79.5}, 1},
        {"device ratio 2", {80.25, 80}, 2},
    };
    for (const Case &c : cases) {
        auto root = makeRoot(160, 160);
        auto ring = ShapeLayer::create();
        ring->setBounds({0, 0, 120, 120});
        ring->setPosition(c.position);
        ring->setPath(test::ellipseIn(QRectF(4, 4, 112, 112)));
        ring->setFillColor(Qt::transparent);
        ring->setStrokeColor(QColor(255, 140, 0));
        ring->setLineWidth(5);
        ring->setShadowColor(Qt::black);
        ring->setShadowOpacity(0.8);
        ring->setShadowRadius(2);
        ring->setShadowOffset({0, 0});
        root->addSublayer(ring);
        const QSize size(int(160 * c.dpr), int(160 * c.dpr));
        // Sixteen scales from 0.18 up to about 0.99, in steps of 0.0537, cover the growth at sizes
        // that do not repeat.
        for (double scale = 0.18; scale < 1.0; scale += 0.0537) {
            ring->setScale(scale);
            // With step pictures off, the first render notes the look and the second gives the
            // reference from the picture scaled to this frame.
            LayerPainter::setStepPicturesEnabled(false);
            renderLayerTree(*root, size, 0, c.dpr); // drawn directly, the look is noted
            const QImage scaled = renderLayerTree(*root, size, 0, c.dpr);
            LayerPainter::setStepPicturesEnabled(true);
            // Turning steps on must make exactly one step picture for this scale; a further render
            // must reuse it and give an identical image.
            const auto stepsBefore = LayerPainter::stepPictureRenderCount();
            const QImage stepped = renderLayerTree(*root, size, 0, c.dpr);
            EXPECT_EQ(LayerPainter::stepPictureRenderCount(), stepsBefore + 1) << c.name << " " << scale;
            const QImage again = renderLayerTree(*root, size, 0, c.dpr);
            EXPECT_EQ(LayerPainter::stepPictureRenderCount(), stepsBefore + 1) << c.name << ": step reused";
            EXPECT_EQ(again, stepped) << c.name;

            double inkScaled = 0, inkStepped = 0, difference = 0;
            QPointF centreScaled, centreStepped;
            int inked = 0, worst = 0;
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x) {
                    const QRgb a = scaled.pixel(x, y), b = stepped.pixel(x, y);
                    inkScaled += qAlpha(a);
                    inkStepped += qAlpha(b);
                    // Dividing these alpha-weighted position sums by total alpha gives each
                    // image's centre of ink, which catches a shift that equal totals would hide.
                    centreScaled += QPointF(x, y) * qAlpha(a);
                    centreStepped += QPointF(x, y) * qAlpha(b);
                    const int d = std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                            std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                    worst = std::max(worst, d);
                    if (qAlpha(a) || qAlpha(b)) {
                        ++inked;
                        difference += d;
                    }
                }
            ASSERT_GT(inked, 100) << c.name;
            centreScaled /= inkScaled;
            centreStepped /= inkStepped;
            EXPECT_NEAR(inkStepped / inkScaled, 1.0, 0.03) << c.name << " " << scale;
            // Centres must agree within a tenth of a logical unit, which is 0.2 pixels at ratio 2.
            EXPECT_NEAR(centreStepped.x(), centreScaled.x(), 0.1 * c.dpr) << c.name << " " << scale;
            EXPECT_NEAR(centreStepped.y(), centreScaled.y(), 0.1 * c.dpr) << c.name << " " << scale;
            // An edge an eighth of a pixel away differs by about 32 of 255
            // where the stroke is solid; the resampling adds a little.
            EXPECT_LE(worst, 64) << c.name << " " << scale;
            // The mean difference over inked pixels stays below 16, a quarter of the worst
            // difference allowed for one pixel.
            EXPECT_LT(difference / inked, 16) << c.name << " " << scale;
        }
    }
    // After every scale of every case, the memory held by step pictures must stay within 32 MiB.
    EXPECT_LE(LayerPainter::stepPictureBytes(), 32 * 1024 * 1024);
}
