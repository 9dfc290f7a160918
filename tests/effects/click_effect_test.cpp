// The click effect drawn by an overlay panel: its geometry, its animations and
// what it leaves on screen at chosen times.
#include "TestClock.h"
#include "effects/RipplePanel.h"
#include "platform/layers/LayerPainter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace veltrim;

namespace {

// The disc colour used by every click here; the drawn-click test compares rendered pixels to it
// within 6 per channel.
const QColor green(52, 199, 89);

// The panel's screen is this frame with the other two fields fixed at 1 and nullptr; showClick
// subtracts the frame's origin from the point, and the null last field is what leaves the label at
// contents scale 2.
PanelScreen screenAt(QRectF frame)
{
    return PanelScreen{frame, 1, nullptr};
}

// The click container made by the last showClick, and its layers.
struct Click {
    // The newest sublayer of the panel's content layer, since each showClick appends one.
    LayerPtr container;
    // The container's first sublayer; null if it is not a ShapeLayer.
    std::shared_ptr<ShapeLayer> disc;
    // The container's remaining sublayers in order; empty for the circle kinds.
    std::vector<std::shared_ptr<ShapeLayer>> rings;
};

// Returns an empty Click when the content layer has no sublayers; a container without sublayers
// throws from parts.at(0).
Click lastClick(const RipplePanel &panel)
{
    Click click;
    const auto &layers = panel.contentLayer()->sublayers();
    if (layers.empty())
        return click;
    click.container = layers.back();
    const auto &parts = click.container->sublayers();
    click.disc = std::dynamic_pointer_cast<ShapeLayer>(parts.at(0));
    for (std::size_t i = 1; i < parts.size(); ++i)
        click.rings.push_back(std::dynamic_pointer_cast<ShapeLayer>(parts[i]));
    return click;
}

double ringOpacity(const ShapeLayer &ring, double t)
{
    return ring.presentationOpacity(t);
}

} // namespace

// The cases fit a ripple disc of 0.3 d with a floor of 18, and a circle disc of 0.48 d with a
// floor of 32: 50 gives 15 raised to 18 and 24 raised to 32, while 220 gives 66 and 105.6.
TEST(ClickEffect, DiscSizeFollowsTheDiameterWithAFloor)
{
    struct Case {
        ClickEffect effect;
        double diameter;
        double size;
    };
    const Case cases[] = {
        {ClickEffect::ripple, 50, 18},  {ClickEffect::circle, 50, 32},     {ClickEffect::labeledCircle, 50, 32},
        {ClickEffect::ripple, 220, 66}, {ClickEffect::circle, 220, 105.6}, {ClickEffect::ripple, 110, 33},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(RipplePanel::discSize(c.effect, c.diameter), c.size)
            << "effect " << int(c.effect) << " d " << c.diameter;
}

// With T = 0.3, ring 1 starts 0.2 T later and lasts the rest of T, 0.8 T.
TEST(ClickEffect, RippleRingsAreTimedFromTheDuration)
{
    test::ManualClock clock(50);
    RipplePanel panel(screenAt({0, 0, 400, 300}), false);
    panel.showClick({100, 80}, green, 110, 0.3, false, ClickEffect::ripple);
    const Click click = lastClick(panel);
    ASSERT_TRUE(click.disc);
    ASSERT_EQ(click.rings.size(), 2u);

    // Ring 1 begins 0.06 s after the click and lasts 0.24 s.
    auto group = std::dynamic_pointer_cast<const AnimationGroup>(click.rings[1]->animation(QStringLiteral("ripple")));
    ASSERT_TRUE(group);
    // Begin times are absolute media times: the clock's 50 plus 0.06.
    EXPECT_NEAR(group->beginTime, 50.06, 1e-9);
    EXPECT_NEAR(group->duration, 0.24, 1e-9);
    std::shared_ptr<const KeyframeAnimation> fade;
    for (const auto &child : group->animations) {
        if (auto keyframes = std::dynamic_pointer_cast<const KeyframeAnimation>(child))
            fade = keyframes;
    }
    ASSERT_TRUE(fade);
    ASSERT_EQ(fade->keyTimes.size(), 4u);
    // 0.5625 = (0.65 × 0.3 − 0.06) / 0.24, the moment the disc starts fading (0.65 T), expressed
    // in ring 1's own time.
    EXPECT_NEAR(fade->keyTimes[2], 0.5625, 1e-12);

    // Ring 1 shows its model opacity 0 before its group begins, then rises.
    EXPECT_EQ(ringOpacity(*click.rings[1], 50.03), 0.0);
    EXPECT_GT(ringOpacity(*click.rings[1], 50.10), 0.5);
    // Ring 0 starts with the click, so it already shows at 50.03.
    EXPECT_GT(ringOpacity(*click.rings[0], 50.03), 0.0);

    // Ring 0 grows with ease-out from 0.18 to 1, ring 1 to 0.75.
    EXPECT_NEAR(click.rings[0]->presentationScale(50.0), 0.18, 1e-9);
    // Half-way through ring 0's growth in time, its scale is already past half-way: ease-out.
    EXPECT_GT(click.rings[0]->presentationScale(50.15), 0.18 + (1 - 0.18) * 0.5);
    // Read just inside the end of ring 1's 0.24 s group, where its scale has all but reached 0.75.
    EXPECT_NEAR(click.rings[1]->presentationScale(50.06 + 0.2399999), 0.75, 1e-3);
    EXPECT_EQ(click.rings[0]->lineWidth(), 5.0);
    EXPECT_EQ(click.rings[1]->lineWidth(), 2.5);

    // The disc is fully opaque until 0.65 T, then fades to nothing at T.
    for (double f : {0.0, 0.3, 0.64})
        EXPECT_DOUBLE_EQ(click.disc->presentationOpacity(50 + f * 0.3), 1.0) << f;
    // 0.825 T lies half-way between 0.65 T and T, so the linear fade stands at 0.5.
    EXPECT_NEAR(click.disc->presentationOpacity(50 + 0.825 * 0.3), 0.5, 1e-9);
    EXPECT_EQ(click.disc->presentationOpacity(50.31), 0.0);
}

// With T = 0.9 the ring step is 0.08, not 0.2 T = 0.18; the duration is T − 0.08 = 0.82, and the
// key time is again 0.65 T in ring time.
TEST(ClickEffect, LongerDurationsCapTheRingStep)
{
    test::ManualClock clock(10);
    RipplePanel panel(screenAt({0, 0, 400, 300}), false);
    panel.showClick({100, 80}, green, 110, 0.9, false, ClickEffect::ripple);
    auto group = std::dynamic_pointer_cast<const AnimationGroup>(
        lastClick(panel).rings.at(1)->animation(QStringLiteral("ripple")));
    ASSERT_TRUE(group);
    EXPECT_NEAR(group->beginTime, 10.08, 1e-9);
    EXPECT_NEAR(group->duration, 0.82, 1e-9);
    for (const auto &child : group->animations) {
        if (auto fade = std::dynamic_pointer_cast<const KeyframeAnimation>(child))
            EXPECT_NEAR(fade->keyTimes.at(2), (0.585 - 0.08) / 0.82, 1e-12);
    }
}

TEST(ClickEffect, KindsAndButtonsShapeTheLayers)
{
    test::ManualClock clock;
    RipplePanel panel(screenAt({100, 50, 400, 300}), false);

    // The point is taken relative to the panel's screen.
    panel.showClick({150, 90}, green, 100, 0.9, true, ClickEffect::circle);
    Click circle = lastClick(panel);
    // 150 − 100 and 90 − 50: the point less the frame's origin.
    EXPECT_EQ(circle.disc->position(), QPointF(50, 40));
    EXPECT_TRUE(circle.rings.empty());
    // The fifth argument, true here, dashes the outlines: 4,3 on a circle disc, 6,4 on ripple
    // rings, none when it is false.
    EXPECT_EQ(circle.disc->lineDashPattern(), (std::vector<double>{4, 3}));
    EXPECT_NEAR(circle.disc->strokeColor().alphaF(), 0.85, 0.01);
    EXPECT_NEAR(circle.disc->fillColor().alphaF(), 0.28, 0.01);
    // The model opacity is 0; only presentationOpacity at a given time tells what is drawn.
    EXPECT_EQ(circle.disc->opacity(), 0.0);

    panel.showClick({150, 90}, green, 100, 0.9, true, ClickEffect::ripple);
    Click ripple = lastClick(panel);
    EXPECT_TRUE(ripple.disc->lineDashPattern().empty());
    ASSERT_EQ(ripple.rings.size(), 2u);
    for (const auto &ring : ripple.rings)
        EXPECT_EQ(ring->lineDashPattern(), (std::vector<double>{6, 4}));

    panel.showClick({150, 90}, green, 100, 0.9, false, ClickEffect::ripple);
    for (const auto &ring : lastClick(panel).rings)
        EXPECT_TRUE(ring->lineDashPattern().empty());

    panel.showClick({150, 90}, green, 100, 0.9, true, ClickEffect::labeledCircle);
    Click labeled = lastClick(panel);
    ASSERT_EQ(labeled.disc->sublayers().size(), 1u);
    auto label = std::dynamic_pointer_cast<TextLayer>(labeled.disc->sublayers()[0]);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("R"));
    // 48 is the circle disc size for diameter 100 (0.48 × 100).
    EXPECT_DOUBLE_EQ(label->fontSize(), 0.55 * 48);
    // Without a screen the label is drawn at contents scale 2.
    EXPECT_EQ(label->contentsScale(), 2.0);

    const std::size_t before = panel.contentLayer()->sublayers().size();
    // The none kind adds no container at all.
    panel.showClick({150, 90}, green, 100, 0.9, false, ClickEffect::none);
    EXPECT_EQ(panel.contentLayer()->sublayers().size(), before);
}

TEST(ClickEffect, DrawnClickShowsTheDiscColourAndAlphaAtThePoint)
{
    test::ManualClock clock(20);
    RipplePanel panel(screenAt({0, 0, 200, 160}), false);
    panel.showClick({100, 80}, green, 110, 0.9, false, ClickEffect::ripple);
    const Layer &root = *panel.contentLayer();

    struct Moment {
        double after;
        double alpha; // of the disc at its centre
    };
    // T = 0.9; 0.72 s is 0.8 T, so the disc's 0.28 fill alpha is scaled by 1 − 0.15 / 0.35; at
    // 0.95 s, past T, it is gone.
    const Moment moments[] = {{0.1, 0.28}, {0.5, 0.28}, {0.72, 0.28 * (1 - (0.8 - 0.65) / 0.35)}, {0.95, 0}};
    for (const Moment &m : moments) {
        // The clock stands at 20, so each image is drawn 'after' seconds into the click.
        const QImage image = renderLayerTree(root, QSize(200, 160), 20 + m.after);
        const QColor pixel = image.pixelColor(100, 80);
        EXPECT_NEAR(pixel.alphaF(), m.alpha, 0.02) << "at " << m.after;
        if (m.alpha > 0.1) {
            EXPECT_NEAR(pixel.red(), green.red(), 6) << "at " << m.after;
            EXPECT_NEAR(pixel.green(), green.green(), 6) << "at " << m.after;
            EXPECT_NEAR(pixel.blue(), green.blue(), 6) << "at " << m.after;
        }
    }
    // Far from the click nothing is drawn.
    EXPECT_EQ(qAlpha(renderLayerTree(root, QSize(200, 160), 20.1).pixel(5, 5)), 0);
}

// No ManualClock: clean-up runs on real timers, so the test waits on the event loop in real time.
TEST(ClickEffect, ClearRemovesAClickAtOnceAndItsCleanupLaterRemovesNothing)
{
    RipplePanel panel(screenAt({0, 0, 200, 160}), false);
    const auto waitUntil = [](const QElapsedTimer &timer, qint64 ms) {
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    QElapsedTimer timer;
    timer.start();
    panel.showClick({50, 50}, green, 110, 0.3, false, ClickEffect::circle); // cleaned up at 0.5 s
    EXPECT_EQ(panel.contentLayer()->sublayers().size(), 1u);
    panel.clear();
    EXPECT_TRUE(panel.contentLayer()->sublayers().empty());

    waitUntil(timer, 250);
    panel.showClick({50, 50}, green, 110, 0.3, false, ClickEffect::circle); // cleaned up at 0.75 s
    // At 0.62 s the first click's clean-up (0.5 s) has passed but the second click's (0.75 s) has
    // not.
    waitUntil(timer, 620);
    EXPECT_EQ(panel.contentLayer()->sublayers().size(), 1u) << "an earlier clean-up removed a newer click";
    // Waits up to 1.5 s for the second clean-up.
    while (timer.elapsed() < 1500 && !panel.contentLayer()->sublayers().empty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(panel.contentLayer()->sublayers().empty());
}
