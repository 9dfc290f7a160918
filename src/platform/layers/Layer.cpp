/*
 * Implements a retained layer tree whose nodes hold geometry, look, sublayers and keyed
 * animations, and which tells an optional observer on the root what screen area each change
 * touches. Every setter funnels through mutate/assign: it finds the observing root, measures the
 * layer's screen bounds before and after the change at one media time, bumps the change and look
 * counters, and reports the union. Presentation values are the model values with each active
 * animation applied in order. LayerTreeAccess caches per-time state, content extents and z-sorted
 * draw order, using m_changeCount and m_drawOrderValid to know when they are stale. TextLayer
 * rasterises its text lazily, keyed on m_lookGeneration.
 */
#include "platform/layers/Layer.h"

#include "platform/core/Clock.h"
#include "platform/layers/LayerInternal.h"
#include "platform/layers/LayersLog.h"
#include "platform/layers/LayerTree.h"

#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltrim {

namespace keys {
// Key paths understood by modelValue and presentationValue; the last group in modelValue only
// resolves on shape layers.
const QString opacity = QStringLiteral("opacity");
const QString scale = QStringLiteral("transform.scale");
const QString position = QStringLiteral("position");
const QString bounds = QStringLiteral("bounds");
const QString lineWidth = QStringLiteral("lineWidth");
const QString fillColor = QStringLiteral("fillColor");
const QString strokeColor = QStringLiteral("strokeColor");
const QString backgroundColor = QStringLiteral("backgroundColor");
const QString shadowOpacity = QStringLiteral("shadowOpacity");
} // namespace keys

// ---------------------------------------------------------------------------
// Layer

Layer::Layer(Kind kind)
    : m_kind(kind)
{}

std::shared_ptr<Layer> Layer::create()
{
    // The constructor is protected, so make_shared cannot reach it; layers must live in a
    // shared_ptr, which removeFromSuperlayer's shared_from_this requires.
    return std::shared_ptr<Layer>(new Layer(Kind::Plain));
}

Layer::~Layer()
{
    // Children kept alive by other owners would otherwise keep a dangling parent pointer.
    for (const auto &child : m_sublayers)
        child->m_superlayer = nullptr;
}

Layer *Layer::observingRoot() const
{
    const Layer *layer = this;
    while (layer->m_superlayer)
        layer = layer->m_superlayer;
    // Only a root with a change handler counts; a tree without one skips all bounds measuring in
    // mutate.
    return layer->m_changeHandler ? const_cast<Layer *>(layer) : nullptr;
}

double Layer::changeTime()
{
    // Taken once per mutation so the before and after bounds are measured at the same instant.
    return Clock::mediaTime();
}

QRectF Layer::changeBounds(double now) const
{
    return screenBounds(*this, now);
}

QRectF Layer::changeBounds(double now, const Layer *root) const
{
    QRectF bounds = screenBounds(*this, now);
    // Also covering the times the on-screen picture shows, so a change erases the layer where an
    // older frame drew it, not only where it sits now.
    if (root->m_drawnTime && *root->m_drawnTime != now)
        bounds = unite(bounds, screenBounds(*this, *root->m_drawnTime));
    if (root->m_earlierDrawnTime && *root->m_earlierDrawnTime != now)
        bounds = unite(bounds, screenBounds(*this, *root->m_earlierDrawnTime));
    return bounds;
}

void Layer::changed(bool affectsLook)
{
    // Any change bumps this, which makes every cached presented entry miss; look changes also bump
    // the generation that cached pictures compare against.
    ++m_changeCount;
    if (affectsLook)
        ++m_lookGeneration;
}

void Layer::report(Layer *root, const QRectF &before, const QRectF &after)
{
    const QRectF dirty = unite(before, after);
    // An empty union means nothing visible moved, so the handler is not called.
    if (!dirty.isEmpty() && root->m_changeHandler)
        root->m_changeHandler(dirty);
}

Layer *Layer::rootLayer()
{
    // Unlike observingRoot, this returns the topmost layer whether or not it has an observer.
    Layer *layer = this;
    while (layer->m_superlayer)
        layer = layer->m_superlayer;
    return layer;
}

void Layer::setBounds(const QRectF &bounds)
{
    // A move of the bounds origin alone does not alter cached content pictures, so affectsLook is
    // true only on a size change.
    if (m_bounds == bounds)
        return;
    // The text picture and the background depend on the size.
    mutate([&] { m_bounds = bounds; }, m_bounds.size() != bounds.size());
}

void Layer::setPosition(const QPointF &position)
{
    assign(m_position, position);
}
void Layer::setAnchorPoint(const QPointF &anchorPoint)
{
    assign(m_anchorPoint, anchorPoint);
}
void Layer::setScale(double scale)
{
    assign(m_scale, scale);
}

QRectF Layer::frame() const
{
    const QSizeF size = m_bounds.size();
    // The anchor is a fraction of the size. Example: position (60,45), anchor (0.5,0.5), size
    // 100x50 gives frame (10,20,100,50). Scale is not applied.
    return QRectF(m_position.x() - m_anchorPoint.x() * size.width(), m_position.y() - m_anchorPoint.y() * size.height(),
                  size.width(), size.height());
}

void Layer::setFrame(const QRectF &frame)
{
    // The bounds origin is kept; only the size comes from the frame. Position is placed so the
    // frame above round-trips: frame (10,20,100,50) with anchor (0.5,0.5) gives position (60,45).
    const QRectF bounds(m_bounds.topLeft(), frame.size());
    const QPointF position(frame.x() + m_anchorPoint.x() * frame.width(),
                           frame.y() + m_anchorPoint.y() * frame.height());
    if (bounds == m_bounds && position == m_position)
        return;
    const bool resized = bounds.size() != m_bounds.size();
    mutate(
        [&] {
            m_bounds = bounds;
            m_position = position;
        },
        resized);
}

void Layer::setZPosition(double z)
{
    if (m_zPosition == z)
        return;
    mutate([&] {
        m_zPosition = z;
        // Done inside the mutation so the parent's z-sorted order is rebuilt before the next draw.
        if (m_superlayer)
            m_superlayer->m_drawOrderValid = false;
    });
}

void Layer::setOpacity(double opacity)
{
    assign(m_opacity, opacity);
}
void Layer::setHidden(bool hidden)
{
    assign(m_hidden, hidden);
}
void Layer::setMasksToBounds(bool masks)
{
    assign(m_masksToBounds, masks);
}
void Layer::setBackgroundColor(const QColor &color)
{
    assign(m_backgroundColor, color, true);
}
void Layer::setShadowColor(const QColor &color)
{
    assign(m_shadowColor, color, true);
}
void Layer::setShadowOpacity(double opacity)
{
    assign(m_shadowOpacity, opacity);
}
void Layer::setShadowRadius(double radius)
{
    assign(m_shadowRadius, std::max(0.0, radius), true);
}
void Layer::setShadowOffset(const QPointF &offset)
{
    assign(m_shadowOffset, offset);
}

void Layer::addSublayer(const LayerPtr &layer)
{
    // size_t max is clamped in attach to the sublayer count, so this appends.
    if (layer)
        attach(layer, std::numeric_limits<std::size_t>::max());
}

void Layer::insertSublayer(const LayerPtr &layer, std::size_t index)
{
    if (layer)
        attach(layer, index);
}

void Layer::attach(const LayerPtr &layer, std::size_t index)
{
    // Refuses when the new child is this layer or one of its ancestors, which would form a cycle.
    for (const Layer *ancestor = this; ancestor; ancestor = ancestor->m_superlayer) {
        if (ancestor == layer.get()) {
            qWarning("Layer: refusing to add a layer below itself");
            return;
        }
    }
    const LayerPtr keep = layer; // removeFromSuperlayer may drop the last other owner
    // Detaching first also reports the area the layer left in its old tree.
    if (layer->m_superlayer)
        layer->removeFromSuperlayer();
    index = std::min(index, m_sublayers.size());
    m_sublayers.insert(m_sublayers.begin() + std::ptrdiff_t(index), layer);
    layer->m_superlayer = this;
    m_drawOrderValid = false;
    // The layer had no prior area in this tree, so only its new screen bounds are reported.
    if (Layer *root = observingRoot())
        report(root, QRectF(), screenBounds(*layer, changeTime()));
}

void Layer::removeFromSuperlayer()
{
    Layer *parent = m_superlayer;
    if (!parent)
        return;
    // Holds this layer alive while it is erased from the parent's vector, which may have held the
    // last owner.
    const LayerPtr keep = shared_from_this();
    Layer *root = observingRoot();
    // Measured before detaching; afterwards observingRoot could no longer reach the root.
    const QRectF before = root ? changeBounds(changeTime(), root) : QRectF();
    auto &siblings = parent->m_sublayers;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    m_superlayer = nullptr;
    parent->m_drawOrderValid = false;
    if (root)
        report(root, before, QRectF());
}

void Layer::removeAllSublayers()
{
    if (m_sublayers.empty())
        return;
    Layer *root = observingRoot();
    QRectF before;
    if (root) {
        const double now = changeTime();
        // The union of every child's current and drawn-time bounds is what disappears from the
        // screen.
        for (const auto &child : m_sublayers)
            before = unite(before, child->changeBounds(now, root));
    }
    const std::vector<LayerPtr> children = std::move(m_sublayers);
    // A moved-from vector is only valid, not guaranteed empty, so it is cleared explicitly.
    m_sublayers.clear();
    // The children are released when the local vector goes out of scope at the end of this
    // function, after their parent pointer is cleared.
    for (const auto &child : children)
        child->m_superlayer = nullptr;
    m_drawOrderValid = false;
    if (root)
        report(root, before, QRectF());
}

void Layer::addAnimation(const Animation &animation, const QString &key)
{
    // Cloned into a shared_ptr, and the other overload clones again, so later edits by the caller
    // never reach this layer.
    addAnimation(std::shared_ptr<const Animation>(animation.clone()), key);
}

void Layer::addAnimation(const std::shared_ptr<const Animation> &animation, const QString &key)
{
    if (!animation)
        return;
    auto copy = std::shared_ptr<const Animation>(animation->clone());
    mutate([&] {
        // An empty key never replaces, so unnamed animations accumulate; a named one replaces any
        // earlier animation with that key, and the new one goes to the end of the apply order.
        if (!key.isEmpty())
            m_animations.erase(std::remove_if(m_animations.begin(), m_animations.end(),
                                              [&](const KeyedAnimation &a) { return a.key == key; }),
                               m_animations.end());
        m_animations.push_back({key, std::move(copy)});
    });
}

void Layer::removeAnimation(const QString &key)
{
    auto it =
        std::find_if(m_animations.begin(), m_animations.end(), [&](const KeyedAnimation &a) { return a.key == key; });
    if (it == m_animations.end())
        return;
    // Only the first animation with a matching key is removed.
    mutate([&] { m_animations.erase(it); });
}

void Layer::removeAllAnimations()
{
    if (m_animations.empty())
        return;
    mutate([&] { m_animations.clear(); });
}

std::shared_ptr<const Animation> Layer::animation(const QString &key) const
{
    for (const auto &a : m_animations)
        if (a.key == key)
            return a.animation;
    return nullptr;
}

std::vector<QString> Layer::animationKeys() const
{
    std::vector<QString> result;
    // Unnamed animations are left out, so the count can be lower than the number of animations in
    // the list.
    for (const auto &a : m_animations)
        if (!a.key.isEmpty())
            result.push_back(a.key);
    return result;
}

std::optional<LayerValue> Layer::modelValue(const QString &keyPath) const
{
    if (keyPath == keys::opacity)
        return m_opacity;
    if (keyPath == keys::scale)
        return m_scale;
    if (keyPath == keys::position)
        return m_position;
    if (keyPath == keys::bounds)
        return m_bounds;
    if (keyPath == keys::backgroundColor)
        return m_backgroundColor;
    if (keyPath == keys::shadowOpacity)
        return m_shadowOpacity;
    // The static_cast holds because only the ShapeLayer constructor passes Kind::Shape.
    if (m_kind == Kind::Shape) {
        const auto &shape = static_cast<const ShapeLayer &>(*this);
        if (keyPath == keys::lineWidth)
            return shape.lineWidth();
        if (keyPath == keys::fillColor)
            return shape.fillColor();
        if (keyPath == keys::strokeColor)
            return shape.strokeColor();
    }
    return std::nullopt;
}

std::optional<LayerValue> Layer::presentationValue(const QString &keyPath, double t) const
{
    std::optional<LayerValue> model = modelValue(keyPath);
    if (!model || m_animations.empty())
        return model;
    LayerValue current = *model;
    // Each active animation receives the value built so far as its base, so later-added animations
    // act on the result of earlier ones. An animation is active for local time in [0, duration):
    // at exactly beginTime + duration it no longer applies.
    for (const auto &keyed : m_animations) {
        const Animation &a = *keyed.animation;
        if (!a.animates(keyPath))
            continue;
        const double duration = a.effectiveDuration();
        const double local = t - a.beginTime;
        if (local < 0 || local >= duration)
            continue;
        // A value of a different variant alternative than the model is ignored, which keeps the
        // std::get calls in the typed accessors below from failing.
        if (auto v = a.valueAt(keyPath, local, duration, current); v && v->index() == current.index())
            current = *v;
    }
    return current;
}

double LayerTreeAccess::presentedDouble(const Layer &layer, const QString &key, double model, double t)
{
    if (layer.m_animations.empty())
        return model;
    const auto v = layer.presentationValue(key, t);
    // Falls back to the model value when the key path is unknown or yields another type.
    return v && std::holds_alternative<double>(*v) ? std::get<double>(*v) : model;
}

QColor LayerTreeAccess::presentedColor(const Layer &layer, const QString &key, const QColor &model, double t)
{
    if (layer.m_animations.empty())
        return model;
    const auto v = layer.presentationValue(key, t);
    return v && std::holds_alternative<QColor>(*v) ? std::get<QColor>(*v) : model;
}

double Layer::presentationOpacity(double t) const
{
    return LayerTreeAccess::presentedDouble(*this, keys::opacity, m_opacity, t);
}

double Layer::presentationScale(double t) const
{
    return LayerTreeAccess::presentedDouble(*this, keys::scale, m_scale, t);
}

QPointF Layer::presentationPosition(double t) const
{
    if (m_animations.empty())
        return m_position;
    const auto v = presentationValue(keys::position, t);
    // Position and bounds always have a model value, and the loop keeps its type, so the optional
    // and the alternative are both present.
    return std::get<QPointF>(*v);
}

QRectF Layer::presentationBounds(double t) const
{
    if (m_animations.empty())
        return m_bounds;
    const auto v = presentationValue(keys::bounds, t);
    return std::get<QRectF>(*v);
}

PresentedCache::Entry &LayerTreeAccess::presented(const Layer &layer, double t)
{
    if (!layer.m_presented)
        layer.m_presented = std::make_shared<PresentedCache>();
    PresentedCache &cache = *layer.m_presented;
    // A hit needs the same time and no change to the layer since the entry was filled.
    for (auto &entry : cache.entries)
        if (entry.valid && entry.time == t && entry.changeCount == layer.m_changeCount)
            return entry;
    auto &entry = cache.entries[cache.next];
    // Slots are reused round-robin, so a miss overwrites the oldest-written slot, not the least
    // recently used one.
    cache.next = (cache.next + 1) % int(std::size(cache.entries));
    entry = {};
    entry.valid = true;
    entry.time = t;
    entry.changeCount = layer.m_changeCount;
    return entry;
}

LayerState LayerTreeAccess::state(const Layer &layer, double t)
{
    // Without animations the state is cheap to build, so the cache is bypassed.
    if (layer.m_animations.empty())
        return evaluatedState(layer, t);
    auto &entry = presented(layer, t);
    if (!entry.hasState) {
        entry.state = evaluatedState(layer, t);
        entry.hasState = true;
    }
    return entry.state;
}

LayerState LayerTreeAccess::evaluatedState(const Layer &layer, double t)
{
    LayerState s;
    s.anchorPoint = layer.m_anchorPoint;
    s.hidden = layer.m_hidden;
    if (layer.m_animations.empty()) {
        s.bounds = layer.m_bounds;
        s.position = layer.m_position;
        s.scale = layer.m_scale;
        s.opacity = layer.m_opacity;
    } else {
        s.bounds = layer.presentationBounds(t);
        s.position = layer.presentationPosition(t);
        s.scale = layer.presentationScale(t);
        s.opacity = layer.presentationOpacity(t);
    }
    return s;
}

const std::vector<std::size_t> &LayerTreeAccess::drawOrder(const Layer &layer)
{
    if (!layer.m_drawOrderValid) {
        auto &order = layer.m_drawOrder;
        order.resize(layer.m_sublayers.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Stable sort keeps insertion order among equal z. Example: z values (1, 0, 1) give order
        // (1, 0, 2).
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return layer.m_sublayers[a]->m_zPosition < layer.m_sublayers[b]->m_zPosition;
        });
        layer.m_drawOrderValid = true;
    }
    return layer.m_drawOrder;
}

bool LayerTreeAccess::animatesDuring(const Layer &layer, double from, double to)
{
    for (const auto &keyed : layer.m_animations) {
        const double begin = keyed.animation->beginTime;
        const double end = begin + keyed.animation->effectiveDuration();
        // Overlap of the active span [begin, end) with the closed interval [from, to]; with from
        // == to this is begin <= t < end.
        if (begin <= to && end > from)
            return true;
    }
    return false;
}

bool Layer::animatesAt(double t) const
{
    return LayerTreeAccess::animatesDuring(*this, t, t);
}

std::optional<double> Layer::nextAnimationEvent(double t) const
{
    std::optional<double> next;
    for (const auto &keyed : m_animations) {
        const double begin = keyed.animation->beginTime;
        const double end = begin + keyed.animation->effectiveDuration();
        double event;
        // An animation active at t yields t itself; one starting later yields its begin; ended
        // ones are skipped. Example: spans [2,5) and [7,9): t=3 gives 3, t=6 gives 7, t=10 gives
        // nothing.
        if (begin <= t && t < end)
            event = t;
        else if (begin > t)
            event = begin;
        else
            continue;
        if (!next || event < *next)
            next = event;
    }
    return next;
}

void Layer::setChangeHandler(LayerChangeHandler handler)
{
    m_changeHandler = std::move(handler);
}

QRectF Layer::contentExtent(double t) const
{
    auto &entry = LayerTreeAccess::presented(*this, t);
    // Cached in the same per-time entry as the state, so it is recomputed only after a change to
    // the layer or for a new time.
    if (!entry.hasExtent) {
        entry.extent = withShadow(*this, bareExtent(*this, t), t);
        entry.hasExtent = true;
    }
    return entry.extent;
}

QRectF withShadow(const Layer &layer, const QRectF &bare, double t)
{
    // No shadow grows the extent when there is no content, its colour is not visible or its
    // presented opacity is not positive.
    if (bare.isEmpty() || !isVisibleColor(layer.shadowColor()) ||
        !(LayerTreeAccess::presentedDouble(layer, keys::shadowOpacity, layer.shadowOpacity(), t) > 0))
        return bare;
    const double reach = shadowReach(layer.shadowRadius());
    // The offset copy of the content grows by the blur reach on each side, and the result also
    // keeps the unshadowed content.
    return unite(bare, bare.translated(layer.shadowOffset()).adjusted(-reach, -reach, reach, reach));
}

QRectF bareExtent(const Layer &layer, double t)
{
    const QColor background = LayerTreeAccess::presentedColor(layer, keys::backgroundColor, layer.backgroundColor(), t);
    // A visible background fills the whole presented bounds.
    QRectF extent = isVisibleColor(background) ? layer.presentationBounds(t) : QRectF();
    if (layer.kind() == Layer::Kind::Shape) {
        const auto &shape = static_cast<const ShapeLayer &>(layer);
        if (shape.path().isEmpty())
            return extent;
        const QRectF pathBounds = LayerTreeAccess::pathBounds(shape);
        const QColor fill = LayerTreeAccess::presentedColor(shape, keys::fillColor, shape.fillColor(), t);
        if (isVisibleColor(fill))
            extent = unite(extent, pathBounds);
        const QColor stroke = LayerTreeAccess::presentedColor(shape, keys::strokeColor, shape.strokeColor(), t);
        const double width = LayerTreeAccess::presentedDouble(shape, keys::lineWidth, shape.lineWidth(), t);
        if (isVisibleColor(stroke) && width > 0) {
            double reach = width / 2;
            // A square cap extends half the width past the end along the line, so its corner lies
            // half the width times the square root of two away. Example: width 4 gives reach about
            // 2.83.
            if (shape.lineCap() == LineCap::Square)
                reach *= M_SQRT2;
            // Miter spikes only form at corners between straight segments; width 4 with limit 10
            // gives reach 20.
            if (shape.lineJoin() == LineJoin::Miter && LayerTreeAccess::pathHasCorners(shape))
                reach = std::max(reach, width / 2 * shape.miterLimit());
            // A straight line has no area but its stroke does.
            const QRectF stroked = pathBounds.adjusted(-reach, -reach, reach, reach);
            extent = extent.isEmpty() ? stroked : (extent | stroked);
        }
    } else if (layer.kind() == Layer::Kind::Text) {
        const auto &text = static_cast<const TextLayer &>(layer);
        // Text fills its whole presented bounds in the extent, regardless of how much of it the
        // glyphs cover.
        if (!text.text().isEmpty() && isVisibleColor(text.foregroundColor()) && text.fontSize() > 0)
            extent = unite(extent, layer.presentationBounds(t));
    }
    return extent;
}

const QPainterPath &LayerTreeAccess::drawPath(const ShapeLayer &layer)
{
    // Built lazily and dropped by setPath and setFillRule, so the painter always gets the current
    // fill rule.
    if (!layer.m_drawPath) {
        QPainterPath path = layer.m_path;
        path.setFillRule(layer.m_fillRule == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
        layer.m_drawPath = std::move(path);
    }
    return *layer.m_drawPath;
}

QRectF LayerTreeAccess::pathBounds(const ShapeLayer &layer)
{
    // Cached until setPath resets it.
    if (!layer.m_pathBounds)
        layer.m_pathBounds = layer.m_path.boundingRect();
    return *layer.m_pathBounds;
}

// ---------------------------------------------------------------------------
// ShapeLayer

ShapeLayer::ShapeLayer()
    : Layer(Kind::Shape)
{}

std::shared_ptr<ShapeLayer> ShapeLayer::create()
{
    return std::shared_ptr<ShapeLayer>(new ShapeLayer());
}

void ShapeLayer::setPath(const QPainterPath &path)
{
    if (path == m_path)
        return;
    mutate(
        [&] {
            m_path = path;
            m_pathBounds.reset();
            m_drawPath.reset();
            m_pathHasCorners = false;
            // Only line segments count as corners for the miter reach in bareExtent; a path of
            // curves alone keeps this false.
            for (int i = 0; i < m_path.elementCount(); ++i) {
                if (m_path.elementAt(i).type == QPainterPath::LineToElement) {
                    m_pathHasCorners = true;
                    break;
                }
            }
        },
        true);
}

void ShapeLayer::setFillColor(const QColor &color)
{
    assign(m_fillColor, color, true);
}
void ShapeLayer::setStrokeColor(const QColor &color)
{
    assign(m_strokeColor, color, true);
}
void ShapeLayer::setLineWidth(double width)
{
    // Negative widths become 0, which bareExtent treats as no stroke.
    assign(m_lineWidth, std::max(0.0, width), true);
}
void ShapeLayer::setLineDashPattern(const std::vector<double> &pattern)
{
    assign(m_dashPattern, pattern, true);
}
void ShapeLayer::setLineDashPhase(double phase)
{
    assign(m_dashPhase, phase, true);
}
void ShapeLayer::setLineCap(LineCap cap)
{
    assign(m_lineCap, cap, true);
}
void ShapeLayer::setLineJoin(LineJoin join)
{
    assign(m_lineJoin, join, true);
}
void ShapeLayer::setMiterLimit(double limit)
{
    // Limits below 1 are raised to 1.
    assign(m_miterLimit, std::max(1.0, limit), true);
}
void ShapeLayer::setFillRule(FillRule rule)
{
    if (rule == m_fillRule)
        return;
    mutate(
        [&] {
            m_fillRule = rule;
            m_drawPath.reset();
        },
        true);
}

QRectF ShapeLayer::contentExtent(double t) const
{
    // Forwards to the shared extent logic, which branches on kind.
    return Layer::contentExtent(t);
}

// ---------------------------------------------------------------------------
// TextLayer

TextLayer::TextLayer()
    : Layer(Kind::Text)
{}

std::shared_ptr<TextLayer> TextLayer::create()
{
    return std::shared_ptr<TextLayer>(new TextLayer());
}

void TextLayer::setText(const QString &text)
{
    assign(m_text, text, true);
}
void TextLayer::setFont(const QFont &font)
{
    assign(m_font, font, true);
}
void TextLayer::setFontSize(double size)
{
    assign(m_fontSize, std::max(0.0, size), true);
}
void TextLayer::setAlignment(TextAlignment alignment)
{
    assign(m_alignment, alignment, true);
}
void TextLayer::setForegroundColor(const QColor &color)
{
    assign(m_foregroundColor, color, true);
}
void TextLayer::setContentsScale(double scale)
{
    // Non-positive scales fall back to 1, so the pixel size computed in textImage is never
    // negative.
    assign(m_contentsScale, scale > 0 ? scale : 1.0, true);
}

QRectF TextLayer::contentExtent(double t) const
{
    return Layer::contentExtent(t);
}

const QImage &TextLayer::textImage() const
{
    // The first call always renders, since this generation starts at 0 and m_lookGeneration at 1;
    // any look change, including a bounds resize, re-renders.
    if (m_textImageGeneration == m_lookGeneration)
        return m_textImage;
    m_textImageGeneration = m_lookGeneration;
    m_textImage = QImage();
    const QSizeF size = bounds().size();
    // The image stays empty when nothing would show; the generation is still recorded so the check
    // is not repeated.
    if (m_text.isEmpty() || !isVisibleColor(m_foregroundColor) || m_fontSize <= 0 || size.isEmpty())
        return m_textImage;
    // Rounded up so the last partial pixel is covered: bounds 100.2x20 at scale 2 give a 201x40
    // image.
    const QSize pixels(int(std::ceil(size.width() * m_contentsScale)), int(std::ceil(size.height() * m_contentsScale)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QFont font = m_font;
    // Sizes are in layer units; at contentsScale pixels per unit.
    font.setPointSizeF(m_fontSize * m_contentsScale * 72.0 / image.logicalDpiY());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    painter.setPen(m_foregroundColor);
    Qt::Alignment horizontal = Qt::AlignLeft;
    switch (m_alignment) {
    case TextAlignment::Natural:
    // Natural is drawn as left-aligned.
    case TextAlignment::Left:
        horizontal = Qt::AlignLeft;
        break;
    case TextAlignment::Right:
        horizontal = Qt::AlignRight;
        break;
    case TextAlignment::Center:
        horizontal = Qt::AlignHCenter;
        break;
    case TextAlignment::Justified:
        horizontal = Qt::AlignJustify;
        break;
    }
    // Text always starts at the top and wraps at words within the image width.
    QTextOption option(horizontal | Qt::AlignTop);
    option.setWrapMode(QTextOption::WordWrap);
    painter.drawText(QRectF(QPointF(0, 0), QSizeF(pixels)), m_text, option);
    painter.end();
    m_textImage = std::move(image);
    return m_textImage;
}

} // namespace veltrim
