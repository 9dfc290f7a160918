#pragma once

// Shared by the engine's own sources; not part of its interface.

#include "platform/layers/Layer.h"

#include <QTransform>

#include <optional>

namespace veltrim {

// The presentation geometry and visibility of one layer at a time.
struct LayerState {
    QRectF bounds;
    QPointF position;
    QPointF anchorPoint;
    double scale = 1;
    double opacity = 1;
    bool hidden = false;
};

namespace keys {
extern const QString opacity;
extern const QString scale;
extern const QString position;
extern const QString bounds;
extern const QString lineWidth;
extern const QString fillColor;
extern const QString strokeColor;
extern const QString backgroundColor;
extern const QString shadowOpacity;
} // namespace keys

// The presentation state of a layer at a few recent times, valid while the
// layer's change count stays the same.
struct PresentedCache {
    struct Entry {
        double time = 0;
        std::uint64_t changeCount = 0;
        bool valid = false;
        bool hasState = false, hasExtent = false;
        LayerState state;
        QRectF extent;
    };
    Entry entries[2];
    int next = 0;
};

struct LayerTreeAccess {
    static LayerState state(const Layer &layer, double t);
    // The remembered presentation state of a layer at t (made on first use).
    static PresentedCache::Entry &presented(const Layer &layer, double t);
    static LayerState evaluatedState(const Layer &layer, double t);
    static const std::vector<std::size_t> &drawOrder(const Layer &layer);
    static LayerPaintCache &paintCache(const Layer &layer);
    static std::uint64_t lookGeneration(const Layer &layer) { return layer.m_lookGeneration; }
    static const QPainterPath &drawPath(const ShapeLayer &layer);
    static QRectF pathBounds(const ShapeLayer &layer);
    static bool pathHasCorners(const ShapeLayer &layer) { return layer.m_pathHasCorners; }
    static double presentedDouble(const Layer &layer, const QString &key, double model, double t);
    static QColor presentedColor(const Layer &layer, const QString &key, const QColor &model, double t);
    // Whether some animation of the layer is active at some moment of [from, to].
    static bool animatesDuring(const Layer &layer, double from, double to);
};

inline bool isVisibleColor(const QColor &c)
{
    return c.isValid() && c.alpha() > 0;
}

// The union of two rectangles, where an empty one adds nothing.
inline QRectF unite(const QRectF &a, const QRectF &b)
{
    if (a.isEmpty())
        return b.isEmpty() ? QRectF() : b;
    if (b.isEmpty())
        return a;
    return a | b;
}

// How far a blurred shadow of the given radius reaches beyond its shape.
inline double shadowReach(double radius)
{
    return radius > 0 ? radius * 1.5 + 1 : 0;
}

// Subtree bounds in root coordinates: `toParent` maps the superlayer's
// coordinates to the root's, `clip` (root coordinates; null for none) is what
// masking ancestors leave visible.
QRectF subtreeBounds(const Layer &layer, double t, const QTransform &toParent, const std::optional<QRectF> &clip,
                     bool isRoot);

// The transform from a layer's superlayer to the root and the clip left by
// masking ancestors, at time t. False when an ancestor hides the layer.
bool ancestorContext(const Layer &layer, double t, QTransform &toParent, std::optional<QRectF> &clip);

// What a layer itself draws, shadow left out, in its own coordinates.
QRectF bareExtent(const Layer &layer, double t);
// The same grown by the layer's shadow, when it has one.
QRectF withShadow(const Layer &layer, const QRectF &bare, double t);

} // namespace veltrim
