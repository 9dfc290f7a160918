#pragma once

#include "platform/layers/Layer.h"

#include <QRegion>
#include <QTransform>

#include <optional>
#include <vector>

namespace veltrim {

// Headless evaluation of a layer tree at a media time. Nothing here needs a
// window or a painter.

// The presentation state of one layer and, in drawing order, its sublayers.
struct PresentationNode {
    const Layer *layer = nullptr;
    QRectF bounds;
    QPointF position;
    QPointF anchorPoint;
    double scale = 1;
    double zPosition = 0;
    double opacity = 1;          // this layer's own presentation opacity
    double effectiveOpacity = 1; // multiplied down from the root
    bool hidden = false;
    bool visible = true; // not hidden and effective opacity > 0, all ancestors too
    QTransform toRoot;   // this layer's coordinates -> the root's coordinates
    std::vector<PresentationNode> children;
};

// The transform from a layer's own coordinates to its superlayer's, for the
// given presentation geometry.
QTransform layerToSuperlayer(const QRectF &bounds, const QPointF &position, const QPointF &anchorPoint, double scale);
QTransform layerToSuperlayer(const Layer &layer, double mediaTime);

// The whole tree's presentation state at t.
PresentationNode presentationSnapshot(const Layer &root, double mediaTime);

// Whether some layer of the tree has an active animation at t.
bool isAnimating(const Layer &root, double mediaTime);

// The next time >= t at which something in the tree changes by itself: t
// itself while an animation runs, else the earliest start of a pending
// animation (or the end of one), or nothing when the tree is idle for good.
std::optional<double> nextChangeTime(const Layer &root, double mediaTime);

// Whether an animation of some layer of the tree is active at any moment of
// [from, to] (both included).
bool animatesDuring(const Layer &root, double from, double to);

// The on-screen bounds (root coordinates) of a layer and everything under
// it, as drawn at t: stroke, text, background and shadow included, clipped by
// masking ancestors, empty when nothing of it is visible.
QRectF screenBounds(const Layer &layer, double mediaTime);

// The union of the bounds of every visible thing the tree draws at t, one
// rectangle per drawing layer (aligned outwards to whole units).
QRegion drawnRegion(const Layer &root, double mediaTime);

// The region (root coordinates) that changes between two times by
// animation alone: for every layer with an animation active during [from, to],
// its subtree's bounds at both times.
QRectF animatedDirtyRect(const Layer &root, double from, double to);

// The same as rectangles: one per animating subtree, its bounds at both
// times (aligned outwards to whole units), so that things animating far apart
// do not claim the space between them.
std::vector<QRect> animatedDirtyRects(const Layer &root, double from, double to);

// The exact union of rectangles, made in about n log n steps.
QRegion unionOf(std::vector<QRect> rects);

// A region that covers every rectangle, with few rectangles: overlapping
// ones whose bounding rectangle is at most a quarter larger than the area they
// cover together are merged into it first.
QRegion coveringRegion(std::vector<QRect> rects);

} // namespace veltrim
