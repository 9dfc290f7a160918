/*
 * Builds one click effect into a given layer and returns its layers so tests can inspect them. A
 * container matching the content's bounds holds a translucent disc at the point that fades late,
 * and two stroked, shadowed rings that grow and fade. The second ring starts a short step after
 * the first, and both end with the disc. All timing is given in the caller's time base through
 * startTime.
 */
#pragma once

// Builds a click effect out of layers the way the overlay does: a container
// with a disc and, for the ripple, two rings in animation groups.

#include "platform/layers/Layers.h"

#include <algorithm>
#include <memory>

namespace veltrim::test {

struct ClickLayers {
    LayerPtr container;
    std::shared_ptr<ShapeLayer> disc;
    std::shared_ptr<ShapeLayer> rings[2];
};

inline QPainterPath ellipseIn(const QRectF &rect)
{
    QPainterPath path;
    path.addEllipse(rect);
    return path;
}

inline ClickLayers addRippleClick(Layer &content, const QPointF &point, const QColor &color, double diameter,
                                  double duration, double startTime, bool rightButton = false)
{
    ClickLayers click;
    click.container = Layer::create();
    click.container->setFrame(content.bounds());
    content.addSublayer(click.container);

    // The disc is 30% of the diameter but never smaller than 18: a diameter of 40 gives 18, and
    // 100 gives 30.
    const double size = std::max(18.0, 0.3 * diameter);
    click.disc = ShapeLayer::create();
    click.disc->setBounds({0, 0, size, size});
    click.disc->setPosition(point);
    click.disc->setPath(ellipseIn(click.disc->bounds()));
    QColor fill = color;
    fill.setAlphaF(0.28f);
    click.disc->setFillColor(fill);
    click.disc->setOpacity(0);
    click.container->addSublayer(click.disc);

    // Opacity holds at 1 through 65% of the duration, then falls to 0 by the end.
    KeyframeAnimation center(QStringLiteral("opacity"), {1.0, 1.0, 0.0}, {0, 0.65, 1});
    center.beginTime = startTime;
    center.duration = duration;
    click.disc->addAnimation(center, QStringLiteral("clickCenter"));

    // The second ring's delay is a fifth of the duration, capped at 0.08: a duration of 0.3 gives
    // 0.06, and 1.0 gives 0.08.
    const double step = std::min(0.2 * duration, 0.08);
    for (int k = 0; k < 2; ++k) {
        const double offset = k * step;
        // Ring k starts offset later but is shortened by the same amount, so every ring ends
        // together with the disc.
        const double length = duration - offset;
        auto ring = ShapeLayer::create();
        ring->setBounds({0, 0, diameter, diameter});
        ring->setPosition(point);
        ring->setPath(ellipseIn(ring->bounds().adjusted(4, 4, -4, -4)));
        ring->setFillColor(Qt::transparent);
        ring->setStrokeColor(color);
        ring->setLineWidth(k == 0 ? 5.0 : 2.5);
        if (rightButton)
            ring->setLineDashPattern({6, 4});
        ring->setShadowColor(Qt::black);
        ring->setShadowOpacity(0.8);
        ring->setShadowRadius(2);
        ring->setShadowOffset({0, 0});
        ring->setOpacity(0);
        click.container->addSublayer(ring);

        // The first ring grows from 0.18 to full size, the second only to 0.75, with easing.
        auto scale = std::make_shared<BasicAnimation>(QStringLiteral("transform.scale"), 0.18, k == 0 ? 1.0 : 0.75);
        scale->timingFunction = TimingFunction::easeOut();
        // The third key time is taken in the group's own 0..1 span so that the fade to zero starts
        // 0.65 × duration after startTime, as the disc's does. For duration 0.5 and offset 0.08:
        // (0.325 - 0.08) / 0.42 ≈ 0.583, and 0.08 + 0.583 × 0.42 = 0.325.
        auto fade =
            std::make_shared<KeyframeAnimation>(QStringLiteral("opacity"), std::vector<LayerValue>{0.0, 1.0, 0.85, 0.0},
                                                std::vector<double>{0, 0.08, (0.65 * duration - offset) / length, 1});
        AnimationGroup group({scale, fade});
        group.duration = length;
        group.beginTime = startTime + offset;
        ring->addAnimation(group, QStringLiteral("ripple"));
        click.rings[k] = ring;
    }
    return click;
}

} // namespace veltrim::test
