/*
 * Evaluates a layer tree's geometry at media times without painting. Each layer's state at t gives
 * a transform to its superlayer. Recursive walks compose these transforms down the tree, narrow an
 * optional clip at masking layers, and skip hidden or fully transparent subtrees. From this come
 * the presentation snapshot, screen bounds, the rectangles a tree draws, and the dirty rectangles
 * of subtrees animating between two times. unionOf and coveringRegion turn such rectangles into a
 * QRegion.
 */
#include "platform/layers/LayerTree.h"

#include "platform/layers/LayerInternal.h"

#include <algorithm>

namespace veltrim {

// The anchor is a fraction of the bounds, and that point lands on position. For example, bounds
// (0, 0, 100, 50), anchor (0.5, 0.5), position (200, 100) and scale 2 give an anchor point of (50,
// 25) and a translation of (100, 50), so (50, 25) maps to (200, 100).
QTransform layerToSuperlayer(const QRectF &bounds, const QPointF &position, const QPointF &anchorPoint, double scale)
{
    const double ax = bounds.x() + anchorPoint.x() * bounds.width();
    const double ay = bounds.y() + anchorPoint.y() * bounds.height();
    return QTransform(scale, 0, 0, scale, position.x() - scale * ax, position.y() - scale * ay);
}

QTransform layerToSuperlayer(const Layer &layer, double t)
{
    const LayerState s = LayerTreeAccess::state(layer, t);
    return layerToSuperlayer(s.bounds, s.position, s.anchorPoint, s.scale);
}

namespace {

QTransform toSuperlayer(const LayerState &s)
{
    return layerToSuperlayer(s.bounds, s.position, s.anchorPoint, s.scale);
}

// With no clip yet, the rect itself becomes the clip; otherwise the two are intersected.
std::optional<QRectF> narrowed(const std::optional<QRectF> &clip, const QRectF &rect)
{
    return clip ? (*clip & rect) : rect;
}

// Every empty result becomes a default QRectF, so callers only need isEmpty.
QRectF clipped(const QRectF &rect, const std::optional<QRectF> &clip)
{
    if (rect.isEmpty())
        return {};
    if (!clip)
        return rect;
    const QRectF r = rect & *clip;
    return r.isEmpty() ? QRectF() : r;
}

// Children follow drawOrder, which holds indices into sublayers. The root takes toParent
// unchanged, ignoring its own position and anchor.
void buildNode(PresentationNode &node, const Layer &layer, double t, const QTransform &toParent, double parentOpacity,
               bool parentVisible, bool isRoot)
{
    const LayerState s = LayerTreeAccess::state(layer, t);
    node.layer = &layer;
    node.bounds = s.bounds;
    node.position = s.position;
    node.anchorPoint = s.anchorPoint;
    node.scale = s.scale;
    node.zPosition = layer.zPosition();
    node.opacity = s.opacity;
    node.effectiveOpacity = parentOpacity * s.opacity;
    node.hidden = s.hidden;
    node.visible = parentVisible && !s.hidden && node.effectiveOpacity > 0;
    // QTransform applies the left factor first: the layer's own coordinates go to its
    // superlayer's, then on to the root's.
    node.toRoot = isRoot ? toParent : toSuperlayer(s) * toParent;
    const auto &order = LayerTreeAccess::drawOrder(layer);
    // Children are sized before recursing, so the references handed down stay in place.
    node.children.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        buildNode(node.children[i], *layer.sublayers()[order[i]], t, node.toRoot, node.effectiveOpacity, node.visible,
                  false);
}

// Calls f for every layer whose own animations are active somewhere in
// [from, to], with its superlayer's transform and clip; layers below it are
// not visited (it stands for its whole subtree).
template <typename F>
void forEachAnimatingSubtree(const Layer &layer, double from, double to, const QTransform &toParent,
                             const std::optional<QRectF> &clip, bool isRoot, F &&f)
{
    if (LayerTreeAccess::animatesDuring(layer, from, to)) {
        f(layer, toParent, clip, isRoot);
        return;
    }
    // Nothing above animates in [from, to], so this layer's state is the
    // same all through it.
    const LayerState s = LayerTreeAccess::state(layer, to);
    // This layer does not animate, so if it is hidden or transparent at to, its whole subtree is
    // unseen throughout. The form !(opacity > 0) also rejects NaN.
    if (s.hidden || !(s.opacity > 0))
        return;
    const QTransform m = isRoot ? toParent : toSuperlayer(s) * toParent;
    // A masking layer narrows the clip to its own bounds in root coordinates.
    const std::optional<QRectF> inner = layer.masksToBounds() ? narrowed(clip, m.mapRect(s.bounds)) : clip;
    // Once the clip is empty, nothing below can show.
    if (inner && inner->isEmpty())
        return;
    for (const auto &child : layer.sublayers())
        forEachAnimatingSubtree(*child, from, to, m, inner, false, f);
}

// Bounds of the pieces of a long shape, so that a long thin trail does not
// claim the whole rectangle around it.
constexpr int kElementsPerPiece = 64;

// The margin is how far the content extent reaches past the path's own bounds, such as a stroke or
// a shadow, and never less than zero. Each piece is grown by it.
void addShapePieces(std::vector<QRect> &rects, const ShapeLayer &shape, const QRectF &extent, const QTransform &m,
                    const std::optional<QRectF> &clip)
{
    const QPainterPath &path = shape.path();
    const QRectF pathBounds = LayerTreeAccess::pathBounds(shape);
    const double margin = std::max({pathBounds.left() - extent.left(), pathBounds.top() - extent.top(),
                                    extent.right() - pathBounds.right(), extent.bottom() - pathBounds.bottom(), 0.0});
    const int count = path.elementCount();
    for (int first = 0; first < count; first += kElementsPerPiece) {
        // Each piece includes the last point of the one before, so the
        // segment joining them is covered.
        const int begin = std::max(0, first - 1);
        // For example, 200 elements give pieces [0,64), [63,128), [127,192) and [191,200).
        const int end = std::min(count, first + kElementsPerPiece);
        // Curve elements include their control points, and a Bézier curve stays inside their hull,
        // so these bounds hold the drawn curve.
        double left = path.elementAt(begin).x, right = left, top = path.elementAt(begin).y, bottom = top;
        for (int i = begin + 1; i < end; ++i) {
            const auto e = path.elementAt(i);
            left = std::min(left, e.x);
            right = std::max(right, e.x);
            top = std::min(top, e.y);
            bottom = std::max(bottom, e.y);
        }
        const QRectF piece =
            QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(-margin, -margin, margin, margin);
        const QRectF r = clipped(m.mapRect(piece), clip);
        if (!r.isEmpty())
            rects.push_back(r.toAlignedRect());
    }
}

// Adds one aligned rectangle per drawing layer, using the same hiding and clipping rules as
// subtreeBounds.
void collectRegion(std::vector<QRect> &rects, const Layer &layer, double t, const QTransform &toParent,
                   const std::optional<QRectF> &clip, bool isRoot)
{
    const LayerState s = LayerTreeAccess::state(layer, t);
    if (s.hidden || !(s.opacity > 0))
        return;
    const QTransform m = isRoot ? toParent : toSuperlayer(s) * toParent;
    const std::optional<QRectF> inner = layer.masksToBounds() ? narrowed(clip, m.mapRect(s.bounds)) : clip;
    if (inner && inner->isEmpty())
        return;
    const QRectF extent = layer.contentExtent(t);
    if (!extent.isEmpty()) {
        const auto *shape = layer.kind() == Layer::Kind::Shape ? static_cast<const ShapeLayer *>(&layer) : nullptr;
        // A shape is split only when it has more than 128 elements and no visible fill, since a
        // filled interior lies between the pieces.
        if (shape && shape->path().elementCount() > 2 * kElementsPerPiece && !isVisibleColor(shape->fillColor())) {
            addShapePieces(rects, *shape, extent, m, inner);
        } else {
            const QRectF r = clipped(m.mapRect(extent), inner);
            if (!r.isEmpty())
                rects.push_back(r.toAlignedRect());
        }
    }
    for (const auto &child : layer.sublayers())
        collectRegion(rects, *child, t, m, inner, false);
}

} // namespace

// Returns the layer's own clipped extent united with those of its sublayers.
QRectF subtreeBounds(const Layer &layer, double t, const QTransform &toParent, const std::optional<QRectF> &clip,
                     bool isRoot)
{
    const LayerState s = LayerTreeAccess::state(layer, t);
    if (s.hidden || !(s.opacity > 0))
        return {};
    const QTransform m = isRoot ? toParent : toSuperlayer(s) * toParent;
    const std::optional<QRectF> inner = layer.masksToBounds() ? narrowed(clip, m.mapRect(s.bounds)) : clip;
    if (inner && inner->isEmpty())
        return {};
    QRectF result = clipped(m.mapRect(layer.contentExtent(t)), inner);
    for (const auto &child : layer.sublayers())
        result = unite(result, subtreeBounds(*child, t, m, inner, false));
    return result;
}

// Fills in the superlayer's transform to the root and the clip of the masking ancestors. Returns
// false when any ancestor is hidden or transparent.
bool ancestorContext(const Layer &layer, double t, QTransform &toParent, std::optional<QRectF> &clip)
{
    std::vector<const Layer *> chain; // superlayer first, root last
    for (const Layer *a = layer.superlayer(); a; a = a->superlayer())
        chain.push_back(a);
    toParent = QTransform();
    clip.reset();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Layer &a = **it;
        const LayerState s = LayerTreeAccess::state(a, t);
        if (s.hidden || !(s.opacity > 0))
            return false;
        // The root's own transform is skipped, matching the isRoot rule elsewhere.
        if (it != chain.rbegin())
            toParent = toSuperlayer(s) * toParent;
        // toParent is now this ancestor's own transform to the root, so its bounds are clipped in
        // root coordinates.
        if (a.masksToBounds())
            clip = narrowed(clip, toParent.mapRect(s.bounds));
    }
    return true;
}

QRectF screenBounds(const Layer &layer, double t)
{
    // A layer with no superlayer is treated as the root.
    if (!layer.superlayer())
        return subtreeBounds(layer, t, QTransform(), std::nullopt, true);
    QTransform toParent;
    std::optional<QRectF> clip;
    if (!ancestorContext(layer, t, toParent, clip))
        return {};
    return subtreeBounds(layer, t, toParent, clip, false);
}

PresentationNode presentationSnapshot(const Layer &root, double t)
{
    PresentationNode node;
    buildNode(node, root, t, QTransform(), 1.0, true, true);
    return node;
}

bool isAnimating(const Layer &root, double t)
{
    if (root.animatesAt(t))
        return true;
    return std::any_of(root.sublayers().begin(), root.sublayers().end(),
                       [&](const LayerPtr &child) { return isAnimating(*child, t); });
}

std::optional<double> nextChangeTime(const Layer &root, double t)
{
    std::optional<double> next = root.nextAnimationEvent(t);
    for (const auto &child : root.sublayers()) {
        // Once next has reached t, no sublayer can report an earlier time, so the search stops.
        if (next && *next <= t)
            break;
        if (auto n = nextChangeTime(*child, t); n && (!next || *n < *next))
            next = n;
    }
    return next;
}

bool animatesDuring(const Layer &root, double from, double to)
{
    if (LayerTreeAccess::animatesDuring(root, from, to))
        return true;
    return std::any_of(root.sublayers().begin(), root.sublayers().end(),
                       [&](const LayerPtr &child) { return animatesDuring(*child, from, to); });
}

QRectF animatedDirtyRect(const Layer &root, double from, double to)
{
    // The two times may be given in either order.
    if (from > to)
        std::swap(from, to);
    QRectF dirty;
    forEachAnimatingSubtree(
        root, from, to, QTransform(), std::nullopt, true,
        [&](const Layer &layer, const QTransform &toParent, const std::optional<QRectF> &clip, bool isRoot) {
            // Unites the subtree's bounds at from and at to: where it was and where it now is.
            dirty = unite(dirty, subtreeBounds(layer, from, toParent, clip, isRoot));
            dirty = unite(dirty, subtreeBounds(layer, to, toParent, clip, isRoot));
        });
    return dirty;
}

std::vector<QRect> animatedDirtyRects(const Layer &root, double from, double to)
{
    if (from > to)
        std::swap(from, to);
    std::vector<QRect> rects;
    forEachAnimatingSubtree(
        root, from, to, QTransform(), std::nullopt, true,
        [&](const Layer &layer, const QTransform &toParent, const std::optional<QRectF> &clip, bool isRoot) {
            const QRectF bounds = unite(subtreeBounds(layer, from, toParent, clip, isRoot),
                                        subtreeBounds(layer, to, toParent, clip, isRoot));
            if (!bounds.isEmpty())
                rects.push_back(bounds.toAlignedRect());
        });
    return rects;
}

QRegion unionOf(std::vector<QRect> rects)
{
    // Adding rectangles one by one to a region costs the region's size each
    // time; joining halves keeps the work near n log n.
    std::vector<QRegion> parts;
    parts.reserve(rects.size());
    for (const QRect &rect : rects)
        if (!rect.isEmpty())
            parts.emplace_back(rect);
    if (parts.empty())
        return {};
    while (parts.size() > 1) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < parts.size(); i += 2)
            parts[kept++] = i + 1 < parts.size() ? parts[i].united(parts[i + 1]) : std::move(parts[i]);
        parts.resize(kept);
    }
    return parts.front();
}

QRegion coveringRegion(std::vector<QRect> rects)
{
    // Empty rectangles are dropped, so they take no part in merging.
    std::erase_if(rects, [](const QRect &r) { return r.isEmpty(); });
    auto area = [](const QRect &r) { return qint64(r.width()) * r.height(); };
    // Two rectangles become their bounding rectangle when it is hardly
    // larger than what they cover together (a click's rings and disc share
    // a centre: the largest holds the others).
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                const QRect &a = rects[i], &b = rects[j];
                if (!a.intersects(b))
                    continue;
                const QRect both = a | b;
                const qint64 covered = area(a) + area(b) - area(a & b);
                // Merges only when the bounding area is at most 1.25 times the covered area. Two
                // 10×10 squares overlapping by half side by side give 150 against 150 and merge.
                // Offset 5 on both axes, they give 225 against 175, and since 900 > 875 they stay
                // apart.
                if (area(both) * 4 > covered * 5)
                    continue;
                rects[i] = both;
                rects.erase(rects.begin() + std::ptrdiff_t(j));
                merged = true;
                // Stepping j back checks the rectangle that moved into slot j. The outer loop
                // repeats because a grown rects[i] can now meet rectangles already passed.
                --j;
            }
        }
    }
    return unionOf(std::move(rects));
}

QRegion drawnRegion(const Layer &root, double t)
{
    std::vector<QRect> rects;
    collectRegion(rects, root, t, QTransform(), std::nullopt, true);
    // Every rectangle is kept exactly here, with no merging into larger ones.
    return unionOf(std::move(rects));
}

} // namespace veltrim
