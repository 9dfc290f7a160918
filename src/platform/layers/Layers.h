#pragma once

// The layer engine: a retained tree of layers with timed animations, drawn
// with QPainter.
//
//   auto container = veltrim::Layer::create();
//   container->setFrame(view->rootLayer()->bounds());
//   view->rootLayer()->addSublayer(container);
//
//   auto disc = veltrim::ShapeLayer::create();
//   disc->setBounds({0, 0, 30, 30});
//   disc->setPosition(point);
//   QPainterPath circle; circle.addEllipse(disc->bounds());
//   disc->setPath(circle);
//   disc->setFillColor(QColor::fromRgbF(0, 0.5, 1, 0.28));
//   disc->setOpacity(0);                  // model value: hidden when idle
//   container->addSublayer(disc);
//
//   veltrim::KeyframeAnimation fade("opacity", {1.0, 1.0, 0.0}, {0, 0.65, 1});
//   fade.beginTime = veltrim::Clock::mediaTime();
//   fade.duration = 0.6;
//   disc->addAnimation(fade, "clickCenter");
//
// Groups: veltrim::AnimationGroup with child animations whose beginTime is an
// offset from the group's start and whose duration defaults to the group's.
// Values: doubles for "opacity" and "transform.scale", QPointF for
// "position", QRectF for "bounds", QColor for colours (see Animation.h).
//
// A LayerView (QWidget) hosts a root layer and repaints only while something
// animates. Headless: presentationValue() on a layer, presentationSnapshot(),
// isAnimating(), nextChangeTime() (LayerTree.h), renderLayerTree()
// (LayerPainter.h). Every property change applies at once; there are no
// implicit animations and nothing needs a transaction.

#include "platform/layers/Animation.h"
#include "platform/layers/Layer.h"
#include "platform/layers/LayerPainter.h"
#include "platform/layers/LayerTree.h"
#include "platform/layers/LayerView.h"
