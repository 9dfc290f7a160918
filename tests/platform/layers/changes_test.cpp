#include "platform/core/Clock.h"
#include "platform/layers/Layers.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace veltrim;

namespace {

// A root whose observer keeps every reported rectangle, at a fixed clock.
struct ObservedTree {
    ObservedTree()
    {
        Clock::setSourceForTesting([this] { return now; });
        root = Layer::create();
        root->setBounds({0, 0, 400, 300});
        root->setChangeHandler([this](const QRectF &r) { reports.push_back(r); });
    }
    ~ObservedTree() { Clock::setSourceForTesting({}); }
    QRectF takeUnion()
    {
        QRectF all;
        for (const QRectF &r : reports)
            all = all.isEmpty() ? r : (all | r);
        reports.clear();
        return all;
    }
    double now = 1000;
    LayerPtr root;
    std::vector<QRectF> reports;
};

std::shared_ptr<ShapeLayer> box(const QRectF &frame)
{
    auto layer = ShapeLayer::create();
    layer->setFrame(frame);
    QPainterPath path;
    path.addRect(layer->bounds());
    layer->setPath(path);
    return layer;
}

} // namespace

TEST(LayerChanges, MovedLayerDirtiesOldAndNewBounds)
{
    ObservedTree tree;
    auto container = Layer::create();
    container->setFrame({100, 50, 200, 200});
    tree.root->addSublayer(container);
    auto layer = box({10, 10, 20, 20});
    container->addSublayer(layer);
    EXPECT_EQ(tree.takeUnion(), QRectF(110, 60, 20, 20)); // added: its new bounds in root coordinates

    layer->setPosition({100, 120});
    ASSERT_EQ(tree.reports.size(), 1u);
    const QRectF dirty = tree.reports[0];
    EXPECT_TRUE(dirty.contains(QRectF(110, 60, 20, 20)));
    EXPECT_TRUE(dirty.contains(QRectF(190, 160, 20, 20)));
    EXPECT_EQ(dirty, QRectF(110, 60, 100, 120));
    tree.reports.clear();

    // Setting the same value again reports nothing.
    layer->setPosition({100, 120});
    EXPECT_TRUE(tree.reports.empty());

    // Removing reports where it was; hiding too.
    layer->setHidden(true);
    EXPECT_EQ(tree.takeUnion(), QRectF(190, 160, 20, 20));
    layer->setHidden(false);
    tree.reports.clear();
    layer->removeFromSuperlayer();
    EXPECT_EQ(tree.takeUnion(), QRectF(190, 160, 20, 20));
    // Changes of a layer outside the tree reach nobody.
    layer->setPosition({0, 0});
    EXPECT_TRUE(tree.reports.empty());
}

TEST(LayerChanges, DirtyBoundsIncludeStrokeAndShadow)
{
    ObservedTree tree;
    auto shape = box({50, 50, 20, 20});
    shape->setFillColor(QColor());
    shape->setStrokeColor(Qt::red);
    shape->setLineWidth(6);
    shape->setLineJoin(LineJoin::Round);
    tree.root->addSublayer(shape);
    EXPECT_EQ(tree.takeUnion(), QRectF(47, 47, 26, 26));

    shape->setShadowOpacity(0.8);
    shape->setShadowRadius(2);
    shape->setShadowOffset({0, 10});
    const QRectF withShadow = tree.takeUnion();
    EXPECT_TRUE(withShadow.contains(QRectF(47, 47, 26, 26)));
    // The shadow reaches below by the offset and its blur.
    EXPECT_GE(withShadow.bottom(), 73 + 10 + 3);
    EXPECT_TRUE(withShadow.contains(screenBounds(*shape, tree.now)));
    EXPECT_GE(screenBounds(*shape, tree.now).bottom(), 73 + 10 + 3);
}

TEST(LayerChanges, ScaledAndAnimatedLayersReportWhatShowsNow)
{
    ObservedTree tree;
    auto layer = box({90, 90, 20, 20});
    layer->setScale(2);
    tree.root->addSublayer(layer);
    EXPECT_EQ(tree.takeUnion(), QRectF(80, 80, 40, 40));

    // An animation added now: the bounds it shows now are reported.
    BasicAnimation grow(QStringLiteral("transform.scale"), 4.0, 4.0);
    grow.beginTime = tree.now - 0.5;
    grow.duration = 1;
    layer->addAnimation(grow, QStringLiteral("grow"));
    EXPECT_EQ(tree.takeUnion(), QRectF(60, 60, 80, 80));

    // What animation alone changes between two frames: old and new bounds of
    // the animating layer, nothing of still ones.
    auto still = box({0, 0, 10, 10});
    tree.root->addSublayer(still);
    EXPECT_EQ(animatedDirtyRect(*tree.root, tree.now, tree.now + 0.1), QRectF(60, 60, 80, 80));
    // Spanning the end: back to the model scale 2 afterwards.
    EXPECT_EQ(animatedDirtyRect(*tree.root, tree.now + 0.4, tree.now + 0.6), QRectF(60, 60, 80, 80));
    EXPECT_TRUE(animatedDirtyRect(*tree.root, tree.now + 0.6, tree.now + 0.7).isEmpty());
}

TEST(LayerChanges, EveryKindOfMutationReachesTheRoot)
{
    ObservedTree tree;
    auto a = box({10, 10, 10, 10});
    auto b = box({30, 10, 10, 10});
    tree.root->addSublayer(a);
    tree.root->addSublayer(b);
    tree.reports.clear();

    struct Case {
        const char *name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"opacity", [&] { a->setOpacity(0.5); }},
        {"fill", [&] { a->setFillColor(Qt::blue); }},
        {"z order", [&] { a->setZPosition(3); }},
        {"path", [&] { a->setPath(QPainterPath()); }}, // a draws nothing from here on
        {"mask", [&] { b->setMasksToBounds(true); }},
        {"animation added", [&] { b->addAnimation(BasicAnimation(QStringLiteral("opacity"), 0.0, 1.0), QString()); }},
        {"animations removed", [&] { b->removeAllAnimations(); }},
        {"inserted",
         [&] {
             tree.root->insertSublayer(box({0, 0, 5, 5}), 0);
         }},
        {"all removed", [&] { tree.root->removeAllSublayers(); }},
    };
    for (const Case &c : cases) {
        c.change();
        EXPECT_FALSE(tree.reports.empty()) << c.name;
        tree.reports.clear();
    }
    EXPECT_TRUE(tree.root->sublayers().empty());
    EXPECT_EQ(a->superlayer(), nullptr);
}

TEST(LayerChanges, TreeStructureRules)
{
    auto root = Layer::create();
    auto child = Layer::create();
    auto grandchild = Layer::create();
    root->addSublayer(child);
    child->addSublayer(grandchild);
    // A layer cannot go below itself.
    grandchild->addSublayer(root);
    EXPECT_EQ(root->superlayer(), nullptr);
    EXPECT_EQ(grandchild->rootLayer(), root.get());
    // Moving a layer to another parent takes it out of the first.
    root->addSublayer(grandchild);
    EXPECT_TRUE(child->sublayers().empty());
    EXPECT_EQ(grandchild->superlayer(), root.get());
    // A dropped parent leaves its children without one.
    std::weak_ptr<Layer> weakChild = child;
    auto kept = Layer::create();
    child->addSublayer(kept);
    child->removeFromSuperlayer();
    child.reset();
    EXPECT_TRUE(weakChild.expired());
    EXPECT_EQ(kept->superlayer(), nullptr);
}

TEST(LayerChanges, DrawnRegionFollowsLongTrailsClosely)
{
    auto root = Layer::create();
    root->setBounds({0, 0, 1920, 1080});
    auto trail = ShapeLayer::create();
    trail->setFrame(root->bounds());
    trail->setFillColor(QColor());
    trail->setStrokeColor(Qt::green);
    trail->setLineWidth(8);
    trail->setLineCap(LineCap::Round);
    trail->setLineJoin(LineJoin::Round);
    QPainterPath path;
    path.moveTo(0, 0);
    for (int i = 1; i < 8192; ++i)
        path.lineTo(i * 1900.0 / 8191, i * 1060.0 / 8191);
    trail->setPath(path);
    root->addSublayer(trail);

    const QRegion region = drawnRegion(*root, 0);
    // Every point of the line and its stroke is inside...
    for (int i = 0; i < 8192; i += 97) {
        const QPointF p(i * 1900.0 / 8191, i * 1060.0 / 8191);
        EXPECT_TRUE(region.contains(QRect((p - QPointF(3, 3)).toPoint(), QSize(6, 6)))) << i;
    }
    // ...but the region is a thin band, not the whole rectangle round it.
    qint64 area = 0;
    for (const QRect &r : region)
        area += qint64(r.width()) * r.height();
    EXPECT_LT(area, 1904 * 1064 / 10);
}

TEST(LayerChanges, ReportsCoverThePictureOnScreenWhenItIsOlder)
{
    // The screen shows the tree as of its last frame; a layer removed a
    // moment later, while shrinking, must be wiped at its older, larger size.
    ObservedTree tree;
    auto layer = box({90, 90, 20, 20});
    BasicAnimation shrink(QStringLiteral("transform.scale"), 3.0, 1.0);
    shrink.beginTime = tree.now;
    shrink.duration = 1;
    layer->addAnimation(shrink, QStringLiteral("shrink"));
    tree.root->addSublayer(layer);
    tree.root->setDrawnTime(tree.now); // drawn at scale 3: 70..130
    tree.now += 0.5;                   // now at scale 2: 80..120
    tree.reports.clear();
    layer->removeFromSuperlayer();
    EXPECT_EQ(tree.takeUnion(), QRectF(70, 70, 60, 60));
}

TEST(LayerChanges, ReportsCoverEveryTimeTheScreenShows)
{
    // Only part of the screen was drawn anew (at scale 2.5); the rest still
    // shows the frame before (scale 3). A removal wipes the larger of both.
    ObservedTree tree;
    auto layer = box({90, 90, 20, 20});
    BasicAnimation shrink(QStringLiteral("transform.scale"), 3.0, 1.0);
    shrink.beginTime = tree.now;
    shrink.duration = 1;
    layer->addAnimation(shrink, QStringLiteral("shrink"));
    tree.root->addSublayer(layer);
    tree.root->setDrawnTimes(tree.now, tree.now + 0.25);
    tree.now += 0.5;
    tree.reports.clear();
    layer->removeFromSuperlayer();
    EXPECT_EQ(tree.takeUnion(), QRectF(70, 70, 60, 60));

    // A whole frame drawn later replaces both times.
    auto again = box({90, 90, 20, 20});
    again->addAnimation(shrink, QStringLiteral("shrink"));
    tree.root->addSublayer(again);
    tree.root->setDrawnTimes(tree.now - 0.5, tree.now - 0.25);
    tree.root->setDrawnTime(tree.now - 0.25); // scale 2.5: 75..125
    tree.reports.clear();
    again->removeFromSuperlayer();
    EXPECT_EQ(tree.takeUnion(), QRectF(75, 75, 50, 50));
}

TEST(LayerChanges, ChangesShowAtOnceAtTheSameTime)
{
    // A frame asks for the state at one time again and again; a change made
    // in between (at the same clock) must still show.
    auto root = Layer::create();
    root->setBounds({0, 0, 400, 300});
    auto layer = box({10, 10, 20, 20});
    layer->setFillColor(Qt::red);
    root->addSublayer(layer);
    const double t = 5;
    EXPECT_EQ(screenBounds(*layer, t), QRectF(10, 10, 20, 20));

    struct Step {
        const char *name;
        std::function<void()> change;
        QRectF expected;
    };
    const Step steps[] = {
        {"moved",
         [&] {
             layer->setPosition({100, 100});
         },
         QRectF(90, 90, 20, 20)},
        {"scaled", [&] { layer->setScale(2); }, QRectF(80, 80, 40, 40)},
        {"animated",
         [&] {
             BasicAnimation grow(QStringLiteral("transform.scale"), 2.0, 4.0);
             grow.beginTime = t - 0.5;
             grow.duration = 1;
             grow.timingFunction = TimingFunction::linear();
             layer->addAnimation(grow, QStringLiteral("grow"));
         },
         QRectF(70, 70, 60, 60)},
        {"stroked",
         [&] {
             layer->setStrokeColor(Qt::blue);
             layer->setLineJoin(LineJoin::Round);
             layer->setLineWidth(4);
         },
         QRectF(64, 64, 72, 72)},
        {"animation removed", [&] { layer->removeAnimation(QStringLiteral("grow")); }, QRectF(76, 76, 48, 48)},
        {"hidden", [&] { layer->setHidden(true); }, QRectF()},
    };
    for (const Step &step : steps) {
        step.change();
        EXPECT_EQ(screenBounds(*layer, t), step.expected) << step.name;
        EXPECT_EQ(drawnRegion(*root, t).boundingRect(), step.expected.toAlignedRect()) << step.name;
    }
}

TEST(LayerChanges, RegionsOfManyRectangles)
{
    struct Case {
        const char *name;
        std::vector<QRect> rects;
        int mostRects; // in the covering region
    };
    const Case cases[] = {
        {"none", {}, 0},
        {"one", {QRect(10, 10, 20, 20)}, 1},
        {"a click: rings and disc share a centre",
         {QRect(0, 0, 120, 120), QRect(20, 20, 80, 80), QRect(44, 44, 32, 32)},
         1},
        {"far apart", {QRect(0, 0, 50, 50), QRect(500, 400, 50, 50)}, 2},
        {"crossing bars", {QRect(0, 40, 200, 20), QRect(90, 0, 20, 100)}, 5},
        {"empty ones", {QRect(), QRect(5, 5, 0, 10), QRect(1, 1, 2, 2)}, 1},
    };
    for (const Case &c : cases) {
        QRegion exact;
        for (const QRect &r : c.rects)
            exact += r;
        EXPECT_EQ(unionOf(c.rects), exact) << c.name;
        const QRegion covering = coveringRegion(c.rects);
        EXPECT_TRUE((exact - covering).isEmpty()) << c.name << ": covers every rectangle";
        EXPECT_LE(covering.rectCount(), c.mostRects) << c.name;
        // Never much more than the rectangles themselves.
        qint64 exactArea = 0, coveringArea = 0;
        for (const QRect &r : exact)
            exactArea += qint64(r.width()) * r.height();
        for (const QRect &r : covering)
            coveringArea += qint64(r.width()) * r.height();
        EXPECT_LE(coveringArea * 4, exactArea * 5) << c.name;
    }
    // Many scattered rectangles (a click storm): the union is exact.
    std::vector<QRect> storm;
    quint32 seed = 7;
    QRegion exact;
    for (int i = 0; i < 200; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const QRect r(int(seed >> 8) % 1800, int(seed >> 4) % 1000, 20 + int(seed % 100), 20 + int(seed >> 24) % 100);
        storm.push_back(r);
        exact += r;
    }
    EXPECT_EQ(unionOf(storm), exact);
    EXPECT_TRUE((exact - coveringRegion(storm)).isEmpty());
}
