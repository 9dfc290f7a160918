/*
 * Checks how layers work out what they show at a given time from their model values and the
 * animations attached to them. It covers timing curves against reference values, the ripple click
 * fixture's timings, basic, keyframe and grouped animations, and the tree-wide queries for
 * activity, next change and drawing snapshots. Each test builds layers, adds animations with a
 * begin time and duration, then samples the presentation accessors at chosen times. A case's time
 * falls before, inside or after an animation's span. Outside the span the model value shows.
 */
#include "ClickEffectFixture.h"

#include "platform/layers/Layers.h"

#include <gtest/gtest.h>

using namespace veltrim;

namespace {

// Shorthand so the case tables below read as a layer, a time and an expected opacity.
double opacityAt(const Layer &layer, double t)
{
    return layer.presentationOpacity(t);
}

} // namespace

TEST(TimingFunction, CurvesMatchReferenceValues)
{
    // Reference values from solving the Bézier to 50 digits.
    struct Case {
        const char *name;
        TimingFunction curve;
        double x;
        double y;
    };
    // The last two cases show that inputs outside 0..1 clamp: evaluate(-0.5) gives 0 and
    // evaluate(1.5) gives 1 rather than extrapolating the curve.
    const Case cases[] = {
        {"linear mid", TimingFunction::linear(), 0.5, 0.5},
        {"linear quarter", TimingFunction::linear(), 0.25, 0.25},
        {"ease-out 0.1", TimingFunction::easeOut(), 0.1, 0.16057215423753347},
        {"ease-out 0.25", TimingFunction::easeOut(), 0.25, 0.37813813082510980},
        {"ease-out 0.5", TimingFunction::easeOut(), 0.5, 0.68464318742746070},
        {"ease-out 0.75", TimingFunction::easeOut(), 0.75, 0.90653534928117514},
        {"ease-out 0.9", TimingFunction::easeOut(), 0.9, 0.98297339034843706},
        {"ease-in-out 0.25", TimingFunction::easeInEaseOut(), 0.25, 0.12916193104731981},
        {"ease-in-out 0.5", TimingFunction::easeInEaseOut(), 0.5, 0.5},
        {"ease-out start", TimingFunction::easeOut(), 0.0, 0.0},
        {"ease-out end", TimingFunction::easeOut(), 1.0, 1.0},
        {"below range clamps", TimingFunction::easeOut(), -0.5, 0.0},
        {"above range clamps", TimingFunction::easeOut(), 1.5, 1.0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(c.curve.evaluate(c.x), c.y, 1e-9) << c.name;
}

TEST(TimingFunction, SteepCurveStaysMonotonic)
{
    // A curve whose x slope vanishes at the start defeats plain Newton steps.
    const TimingFunction steep(0, 1, 0, 1);
    // The 1000 samples may step back by at most 1e-12 and must never exceed 1; a solver that
    // overshoots near the flat start would fail here.
    double previous = 0;
    for (int i = 1; i <= 1000; ++i) {
        const double y = steep.evaluate(i / 1000.0);
        EXPECT_GE(y, previous - 1e-12) << i;
        EXPECT_LE(y, 1.0);
        previous = y;
    }
    EXPECT_NEAR(steep.evaluate(0.5), 0.99122000310998948, 1e-9); // reference: 200 bisection steps
}

TEST(LayerAnimation, RippleRingOneTimingForShortDuration)
{
    auto content = Layer::create();
    content->setBounds({0, 0, 800, 600});
    const double t0 = 100.0, T = 0.3;
    // Ring 1 of this click is sampled below; ring 0 is checked at the end.
    auto click = test::addRippleClick(*content, {200, 150}, QColor(0, 128, 255), 110, T, t0);
    const Layer &ring1 = *click.rings[1];

    // Ring 1 starts 0.06 s after the click and lasts 0.24 s; its opacity
    // key times are 0, 0.08, 0.5625, 1 over those 0.24 s.
    const double begin = t0 + 0.06, length = 0.24;
    struct Case {
        const char *name;
        double t;
        double opacity;
    };
    // Opacity is linear between keys with values 0, 1, 0.85, 0. For example, "halfway up" at 0.04
    // of the length gives 0.5. The midpoint between the peak and the third key gives (1 + 0.85) /
    // 2 = 0.925. The midpoint of the fade gives 0.85 / 2 = 0.425.
    const Case cases[] = {
        {"at the click", t0, 0.0},
        {"just before its group", begin - 0.0001, 0.0},
        {"group start", begin, 0.0},
        {"halfway up", begin + 0.04 * length, 0.5},
        {"peak", begin + 0.08 * length, 1.0},
        {"between peak and hold", begin + (0.08 + 0.5625) / 2 * length, 0.925},
        {"third key time", begin + 0.5625 * length, 0.85},
        {"fading", begin + (0.5625 + 1) / 2 * length, 0.425},
        {"after the end", begin + length + 0.001, 0.0},
        {"long after", t0 + 5, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(opacityAt(ring1, c.t), c.opacity, 1e-9) << c.name;

    // Before and after the group the model scale (1) shows; inside, the
    // eased grow from 0.18 to 0.75.
    EXPECT_DOUBLE_EQ(ring1.presentationScale(begin - 0.01), 1.0);
    EXPECT_NEAR(ring1.presentationScale(begin), 0.18, 1e-12);
    // The grow is eased, so at half the length the scale is 0.18 + 0.57 × easeOut(0.5) ≈ 0.18 +
    // 0.390 = 0.570, not the linear 0.465.
    EXPECT_NEAR(ring1.presentationScale(begin + 0.5 * length), 0.18 + 0.57 * 0.68464318742746070, 1e-9);
    // The end is exclusive: 1e-9 past begin + length already shows the model scale.
    EXPECT_DOUBLE_EQ(ring1.presentationScale(begin + length + 1e-9), 1.0);

    // Ring 0 starts with the click; its third key time is 0.65.
    const Layer &ring0 = *click.rings[0];
    EXPECT_NEAR(opacityAt(ring0, t0 + 0.65 * T), 0.85, 1e-9);
    // Ring 0 spans the whole T and grows by 0.82, so at T/2 the scale is 0.18 + 0.82 × 0.6846 ≈
    // 0.741.
    EXPECT_NEAR(ring0.presentationScale(t0 + 0.5 * T), 0.18 + 0.82 * 0.68464318742746070, 1e-9);
}

TEST(LayerAnimation, DiscHoldsUntilSixtyFivePercentThenFades)
{
    auto content = Layer::create();
    content->setBounds({0, 0, 800, 600});
    const double t0 = 50.0, T = 0.3;
    auto click = test::addRippleClick(*content, {10, 10}, Qt::red, 50, T, t0);
    const Layer &disc = *click.disc;
    EXPECT_EQ(disc.bounds().size(), QSizeF(18, 18)); // max(18, 0.3 × 50)
    struct Case {
        double fraction;
        double opacity;
    };
    // Fractions are of T after t0. The disc holds 1 up to 0.65, then fades linearly over the last
    // 0.35. So 0.825 is halfway (0.5), and 0.99 gives 1 − 0.34 / 0.35 ≈ 0.029. Before the click
    // and from the end on, it shows 0.
    const Case cases[] = {
        {-0.1, 0.0}, {0.0, 1.0}, {0.3, 1.0}, {0.64999, 1.0}, {0.65, 1.0}, {0.825, 0.5}, {0.99, 1 - 0.34 / 0.35},
        {1.0, 0.0},  {1.5, 0.0}};
    for (const Case &c : cases)
        EXPECT_NEAR(opacityAt(disc, t0 + c.fraction * T), c.opacity, 1e-6) << "fraction " << c.fraction;
}

TEST(LayerAnimation, ModelValueShowsBeforeAndAfterWithoutHolding)
{
    auto layer = Layer::create();
    layer->setOpacity(0.4);
    layer->setPosition({10, 20});
    BasicAnimation fade(QStringLiteral("opacity"), 1.0, 0.0);
    fade.beginTime = 10;
    fade.duration = 2;
    layer->addAnimation(fade, QStringLiteral("fade"));
    BasicAnimation move(QStringLiteral("position"), QPointF(0, 0), QPointF(100, 50));
    move.beginTime = 10;
    move.duration = 2;
    layer->addAnimation(move, QStringLiteral("move"));

    EXPECT_DOUBLE_EQ(layer->presentationOpacity(9.99), 0.4);
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(10), 1.0);
    // At 11.5 the progress is 0.75, and 1 → 0 gives 0.25 exactly, so this animation's progress
    // here is linear.
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(11.5), 0.25);
    // At 12, the exact end, the fade no longer applies: the model 0.4 shows rather than the final
    // 0.
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(12), 0.4);
    EXPECT_EQ(layer->presentationPosition(11), QPointF(50, 25));
    // Position, like opacity, returns to the model once its animation ends.
    EXPECT_EQ(layer->presentationPosition(12.5), QPointF(10, 20));

    // Setting the model changes what shows outside the animation at once.
    layer->setOpacity(0.7);
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(13), 0.7);
    EXPECT_DOUBLE_EQ(layer->opacity(), 0.7);

    // A missing end stands for the model value.
    BasicAnimation toModel(QStringLiteral("opacity"), 0.0, std::nullopt);
    toModel.beginTime = 20;
    toModel.duration = 1;
    // Re-adding under "fade" replaces the earlier fade. The missing end takes the current model
    // 0.7, so at 20.5 the value is halfway from 0 to 0.7 = 0.35.
    layer->addAnimation(toModel, QStringLiteral("fade"));
    EXPECT_NEAR(layer->presentationOpacity(20.5), 0.35, 1e-12);
}

TEST(LayerAnimation, GroupTimesChildrenFromItsStartAndCutsThemAtItsEnd)
{
    auto layer = Layer::create();
    layer->setOpacity(0.3);
    layer->setBounds({0, 0, 10, 10});

    auto late = std::make_shared<BasicAnimation>(QStringLiteral("opacity"), 0.0, 1.0);
    late->beginTime = 0.5;
    late->duration = 1;
    auto whole = std::make_shared<BasicAnimation>(QStringLiteral("transform.scale"), 0.0, 2.0); // inherits 2 s
    auto overrun =
        std::make_shared<BasicAnimation>(QStringLiteral("bounds"), QRectF(0, 0, 0, 0), QRectF(0, 0, 100, 40));
    overrun->beginTime = 1.5;
    overrun->duration = 1;
    // Children begin relative to the group. "late" runs 5.5..6.5, "whole" has no duration and
    // takes the group's 2 s (5..7), and "overrun" would run 6.5..7.5.
    AnimationGroup group({late, whole, overrun});
    group.beginTime = 5;
    group.duration = 2;
    layer->addAnimation(group, QStringLiteral("group"));

    EXPECT_DOUBLE_EQ(layer->presentationOpacity(5.4), 0.3); // child not begun: model
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(5.5), 0.0);
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(6.0), 0.5);
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(6.5), 0.3); // child over: model
    EXPECT_DOUBLE_EQ(layer->presentationScale(4.9), 1.0);
    EXPECT_DOUBLE_EQ(layer->presentationScale(5.5), 0.5);
    // "whole" goes 0 → 2 linearly over 5..7: at 5.5 it is 0.5 and at 6.9 it is 1.9.
    EXPECT_DOUBLE_EQ(layer->presentationScale(6.9), 1.9);
    EXPECT_DOUBLE_EQ(layer->presentationScale(7.0), 1.0);
    // At 6.9 "overrun" is 0.4 through its second, so the bounds are 0.4 × (100, 40) = (40, 16).
    EXPECT_EQ(layer->presentationBounds(6.9), QRectF(0, 0, 40, 16));
    EXPECT_EQ(layer->presentationBounds(7.1), QRectF(0, 0, 10, 10)); // cut at the group's end

    // Changing the animation after adding it changes nothing on the layer.
    late->toValue = 0.0;
    group.duration = 100;
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(6.0), 0.5);
    EXPECT_DOUBLE_EQ(layer->presentationScale(50), 1.0);
}

TEST(LayerAnimation, GroupTimingFunctionWarpsItsChildren)
{
    auto layer = Layer::create();
    auto child = std::make_shared<BasicAnimation>(QStringLiteral("opacity"), 0.0, 1.0);
    AnimationGroup group({child});
    group.duration = 1;
    group.timingFunction = TimingFunction::easeOut();
    layer->addAnimation(group, QStringLiteral("g"));
    // The group's curve remaps the time its children see. The linear 0 → 1 child at 0.5 s
    // therefore reads easeOut(0.5) ≈ 0.685.
    EXPECT_NEAR(layer->presentationOpacity(0.5), 0.68464318742746070, 1e-9);
}

TEST(LayerAnimation, KeyframesAndKeysCombine)
{
    auto layer = Layer::create();
    layer->setOpacity(1);
    KeyframeAnimation even(QStringLiteral("opacity"), {0.0, 1.0, 0.5}); // no key times: 0, 0.5, 1
    even.duration = 2;
    layer->addAnimation(even, QStringLiteral("a"));
    // At 0.5 of 2 s the fraction is 0.25, halfway from key 0 (0) to key 0.5 (1), giving 0.5. At
    // 1.5 s the fraction is 0.75, halfway from 1 to 0.5, giving 0.75.
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(0.5), 0.5);
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(1.5), 0.75);

    // A later animation on the same key path wins while both run.
    BasicAnimation later(QStringLiteral("opacity"), 0.2, 0.2);
    later.beginTime = 1;
    later.duration = 0.5;
    layer->addAnimation(later, QStringLiteral("b"));
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(1.2), 0.2);
    // At 1.75 "later" is over and the keyframes show again: fraction 0.875 gives 1 − 0.75 × 0.5 =
    // 0.625.
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(1.75), 0.625);

    // Adding under a used key replaces; removing by key removes only that one.
    BasicAnimation replacement(QStringLiteral("opacity"), 0.9, 0.9);
    replacement.duration = 2;
    layer->addAnimation(replacement, QStringLiteral("a"));
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(0.5), 0.9);
    // The replaced key "a" now lists after "b", so replacing removes the old entry and appends the
    // new one.
    EXPECT_EQ(layer->animationKeys(), (std::vector<QString>{QStringLiteral("b"), QStringLiteral("a")}));
    layer->removeAnimation(QStringLiteral("b"));
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(1.2), 0.9);
    layer->removeAllAnimations();
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(1.2), 1.0);
    EXPECT_FALSE(layer->hasAnimations());

    // Values of the wrong kind for a key path are ignored, not misread.
    BasicAnimation wrong(QStringLiteral("opacity"), QPointF(1, 1), QPointF(2, 2));
    wrong.duration = 1;
    layer->addAnimation(wrong, QStringLiteral("wrong"));
    // A QPointF animation on "opacity" does not change the value; the model 1 shows.
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(0.5), 1.0);
    EXPECT_FALSE(layer->presentationValue(QStringLiteral("no.such.path"), 0.5).has_value());
}

TEST(LayerAnimation, ColoursAndLineWidthAnimateOnShapes)
{
    auto shape = ShapeLayer::create();
    shape->setLineWidth(2);
    BasicAnimation width(QStringLiteral("lineWidth"), 2.0, 6.0);
    width.duration = 1;
    shape->addAnimation(width, QStringLiteral("w"));
    BasicAnimation fill(QStringLiteral("fillColor"), QColor(0, 0, 0, 0), QColor(255, 0, 0, 255));
    fill.duration = 1;
    shape->addAnimation(fill, QStringLiteral("f"));
    // The width is interpolated linearly: 2 + 0.5 × (6 − 2) = 4 at 0.5 s.
    EXPECT_DOUBLE_EQ(std::get<double>(*shape->presentationValue(QStringLiteral("lineWidth"), 0.5)), 4.0);
    const QColor mid = std::get<QColor>(*shape->presentationValue(QStringLiteral("fillColor"), 0.5));
    // The colour channels are interpolated too: red and alpha each reach about half. The 0.01
    // tolerance allows for rounding in the colour's stored channels.
    EXPECT_NEAR(mid.redF(), 0.5, 0.01);
    EXPECT_NEAR(mid.alphaF(), 0.5, 0.01);
}

TEST(LayerTree, AnimatingAndNextChange)
{
    auto root = Layer::create();
    auto a = Layer::create();
    auto b = Layer::create();
    root->addSublayer(a);
    a->addSublayer(b);
    EXPECT_FALSE(isAnimating(*root, 0));
    EXPECT_FALSE(nextChangeTime(*root, 0).has_value());

    BasicAnimation first(QStringLiteral("opacity"), 0.0, 1.0);
    first.beginTime = 10;
    first.duration = 1;
    b->addAnimation(first, QStringLiteral("x"));
    // The copy keeps the 1 s duration. It runs 20..21 on the middle layer, while "first" runs
    // 10..11 on the leaf, so the queries have to walk the tree.
    BasicAnimation second = first;
    second.beginTime = 20;
    a->addAnimation(second, QStringLiteral("y"));

    struct Case {
        double t;
        bool animating;
        std::optional<double> next;
    };
    // While something runs, the next change is the query time itself, as at 10 and 10.5. At 11 the
    // first animation has ended, since its end is exclusive, and the next change is 20. After 21
    // there is none.
    const Case cases[] = {
        {5, false, 10.0}, {10, true, 10.0}, {10.5, true, 10.5}, {11, false, 20.0}, {20.2, true, 20.2}, {21, false, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isAnimating(*root, c.t), c.animating) << c.t;
        EXPECT_EQ(nextChangeTime(*root, c.t), c.next) << c.t;
    }
    EXPECT_TRUE(animatesDuring(*root, 9, 10));
    // The span 9..10 counts the start at 10. The span 10.9..12 counts an animation that ends
    // inside it.
    EXPECT_TRUE(animatesDuring(*root, 10.9, 12)); // ends inside the span
    EXPECT_FALSE(animatesDuring(*root, 11, 19.9));
}

TEST(LayerTree, SnapshotGivesPresentationStateInDrawingOrder)
{
    auto root = Layer::create();
    root->setBounds({0, 0, 200, 100});
    root->setOpacity(0.5);
    auto container = Layer::create();
    container->setFrame({10, 20, 100, 50});
    root->addSublayer(container);
    auto top = Layer::create();
    top->setZPosition(1);
    top->setBounds({0, 0, 10, 10});
    top->setPosition({5, 5});
    auto bottom = Layer::create();
    bottom->setZPosition(-1);
    bottom->setBounds({0, 0, 10, 10});
    bottom->setPosition({50, 25});
    container->addSublayer(top);
    container->addSublayer(bottom);
    BasicAnimation grow(QStringLiteral("transform.scale"), 1.0, 3.0);
    grow.duration = 2;
    bottom->addAnimation(grow, QStringLiteral("grow"));

    // At t = 1, halfway through the 2 s grow, bottom's scale is 1 + 0.5 × 2 = 2.
    const PresentationNode snap = presentationSnapshot(*root, 1.0);
    ASSERT_EQ(snap.children.size(), 1u);
    const PresentationNode &c = snap.children[0];
    ASSERT_EQ(c.children.size(), 2u);
    // Children come in ascending zPosition order, so bottom (−1) precedes top (1) despite being
    // added later.
    EXPECT_EQ(c.children[0].layer, bottom.get());
    EXPECT_EQ(c.children[1].layer, top.get());
    EXPECT_DOUBLE_EQ(c.children[0].scale, 2.0);
    // Root's 0.5 multiplies through container and bottom, which keep opacity 1.
    EXPECT_DOUBLE_EQ(c.children[0].effectiveOpacity, 0.5);
    // The bottom layer's corner (0,0) sits 2 × 5 left and up of its position,
    // inside the container at (10, 20).
    EXPECT_EQ(c.children[0].toRoot.map(QPointF(0, 0)), QPointF(10 + 50 - 10, 20 + 25 - 10));
}
