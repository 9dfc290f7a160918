#pragma once

#include "platform/layers/Animation.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltrim {

class Layer;
struct LayerPaintCache;
struct PresentedCache;
using LayerPtr = std::shared_ptr<Layer>;

// A rectangle of the root layer's coordinates that needs drawing again.
using LayerChangeHandler = std::function<void(const QRectF &dirtyRect)>;

// One node of a retained drawing tree, in logical coordinates (origin at the
// top left, y down). Make layers with create(); a parent owns its sublayers.
//
// Geometry: `bounds` is the layer's own coordinate space; `position` is where
// the anchor point (a fraction of the bounds' size, 0.5/0.5 by default) sits
// in the superlayer; `scale` scales the layer about its anchor point.
// frame() is the bounds' rectangle as seen in the superlayer.
//
// Setting a property takes effect at once (there are no implicit
// animations). Animated values are computed on demand for a media time; the
// model values set here show whenever no animation runs.
class Layer : public std::enable_shared_from_this<Layer>
{
public:
    enum class Kind { Plain, Shape, Text };

    static std::shared_ptr<Layer> create();
    virtual ~Layer();
    Layer(const Layer &) = delete;
    Layer &operator=(const Layer &) = delete;

    Kind kind() const { return m_kind; }

    // Geometry
    QRectF bounds() const { return m_bounds; }
    void setBounds(const QRectF &bounds);
    QPointF position() const { return m_position; }
    void setPosition(const QPointF &position);
    QPointF anchorPoint() const { return m_anchorPoint; }
    void setAnchorPoint(const QPointF &anchorPoint);
    QRectF frame() const;               // ignores scale, like a layer without transform
    void setFrame(const QRectF &frame); // sets bounds size (keeping origin) and position
    double scale() const { return m_scale; }
    void setScale(double scale);
    double zPosition() const { return m_zPosition; }
    void setZPosition(double z);

    // Look
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    bool masksToBounds() const { return m_masksToBounds; }
    void setMasksToBounds(bool masks);
    QColor backgroundColor() const { return m_backgroundColor; } // invalid or transparent: none
    void setBackgroundColor(const QColor &color);

    // Shadow beneath the layer's own content (not its sublayers'). Drawn when
    // shadowOpacity > 0; the blurred picture is made once per look and reused.
    QColor shadowColor() const { return m_shadowColor; } // default opaque black
    void setShadowColor(const QColor &color);
    double shadowOpacity() const { return m_shadowOpacity; } // default 0
    void setShadowOpacity(double opacity);
    double shadowRadius() const { return m_shadowRadius; } // default 3
    void setShadowRadius(double radius);
    QPointF shadowOffset() const { return m_shadowOffset; } // default (0, 3); y down
    void setShadowOffset(const QPointF &offset);

    // Tree. Children draw in order, ordered by z-position (lower first; equal
    // z keeps insertion order), above their parent's own content.
    const std::vector<LayerPtr> &sublayers() const { return m_sublayers; }
    void addSublayer(const LayerPtr &layer);
    void insertSublayer(const LayerPtr &layer, std::size_t index);
    void removeFromSuperlayer();
    void removeAllSublayers();
    Layer *superlayer() const { return m_superlayer; }
    Layer *rootLayer();

    // Animations, by key; adding under a used key replaces that animation.
    // The animation is copied: changing it afterwards changes nothing here.
    void addAnimation(const Animation &animation, const QString &key);
    void addAnimation(const std::shared_ptr<const Animation> &animation, const QString &key);
    void removeAnimation(const QString &key);
    void removeAllAnimations();
    std::shared_ptr<const Animation> animation(const QString &key) const;
    std::vector<QString> animationKeys() const;
    bool hasAnimations() const { return !m_animations.empty(); }

    // The value a key path shows at a media time: the model value with every
    // animation active at that time applied in the order they were added.
    // Unknown key paths give nothing.
    std::optional<LayerValue> modelValue(const QString &keyPath) const;
    std::optional<LayerValue> presentationValue(const QString &keyPath, double mediaTime) const;
    double presentationOpacity(double mediaTime) const;
    double presentationScale(double mediaTime) const;
    QPointF presentationPosition(double mediaTime) const;
    QRectF presentationBounds(double mediaTime) const;

    // Whether an animation of this layer (not its sublayers) is active at t.
    bool animatesAt(double mediaTime) const;
    // The earliest time >= t at which one of this layer's animations starts
    // or stops, or nothing when none will.
    std::optional<double> nextAnimationEvent(double mediaTime) const;

    // The root observer: set on the root of a tree, it hears about every
    // change anywhere in that tree (property, sublayers, animations added or
    // removed) with the rectangle of root coordinates that changed: the
    // union of the on-screen bounds before and after, stroke and shadow
    // included, evaluated at the current media time.
    void setChangeHandler(LayerChangeHandler handler);
    bool hasChangeHandler() const { return bool(m_changeHandler); }
    // On a root with an observer: the media time of the picture now on
    // screen, when it differs from the current time; reports then also
    // cover what that picture shows of a changed layer.
    void setDrawnTime(std::optional<double> mediaTime)
    {
        m_drawnTime = mediaTime;
        m_earlierDrawnTime.reset();
    }
    // The same when parts of the picture show an earlier time than the rest
    // (only a part was drawn anew): reports cover both.
    void setDrawnTimes(double earlier, double later)
    {
        m_drawnTime = later;
        m_earlierDrawnTime = earlier == later ? std::nullopt : std::optional<double>(earlier);
    }

    // Bounds of what this layer itself draws (fill, stroke, text, background,
    // shadow), in its own coordinates, for the presentation state at t.
    // Empty when it draws nothing.
    virtual QRectF contentExtent(double mediaTime) const;

protected:
    explicit Layer(Kind kind);

    // Runs `change` as one mutation: reports the old and new on-screen
    // bounds to the root observer, when the tree has one. `affectsLook` marks
    // changes of what the layer's own content looks like (cached pictures).
    template <typename F>
    void mutate(F &&change, bool affectsLook = false)
    {
        Layer *root = observingRoot();
        if (!root) {
            change();
            changed(affectsLook);
            return;
        }
        const double now = changeTime();
        const QRectF before = changeBounds(now, root);
        change();
        changed(affectsLook);
        report(root, before, changeBounds(now));
    }
    template <typename T>
    void assign(T &field, const T &value, bool affectsLook = false)
    {
        if (field == value)
            return;
        mutate([&] { field = value; }, affectsLook);
    }
    Layer *observingRoot() const;
    static double changeTime();
    QRectF changeBounds(double now) const;
    QRectF changeBounds(double now, const Layer *root) const; // also as drawn at the root's drawn time
    void changed(bool affectsLook);
    static void report(Layer *root, const QRectF &before, const QRectF &after);

    std::uint64_t m_lookGeneration = 1; // bumped whenever the content's look changes

private:
    friend struct LayerTreeAccess;

    void attach(const LayerPtr &layer, std::size_t index);

    Kind m_kind;
    QRectF m_bounds;
    QPointF m_position;
    QPointF m_anchorPoint{0.5, 0.5};
    double m_scale = 1;
    double m_zPosition = 0;
    double m_opacity = 1;
    bool m_hidden = false;
    bool m_masksToBounds = false;
    QColor m_backgroundColor;
    QColor m_shadowColor{0, 0, 0};
    double m_shadowOpacity = 0;
    double m_shadowRadius = 3;
    QPointF m_shadowOffset{0, 3};

    std::vector<LayerPtr> m_sublayers;
    Layer *m_superlayer = nullptr;
    mutable std::vector<std::size_t> m_drawOrder; // indices sorted by z
    mutable bool m_drawOrderValid = false;

    struct KeyedAnimation {
        QString key;
        std::shared_ptr<const Animation> animation;
    };
    std::vector<KeyedAnimation> m_animations;

    LayerChangeHandler m_changeHandler;
    std::optional<double> m_drawnTime;
    std::optional<double> m_earlierDrawnTime;

    // Pictures the painter keeps for this layer (shadow, rasterised lines).
    mutable std::shared_ptr<LayerPaintCache> m_paintCache;

    // The presentation state at the last times asked for: a frame asks for
    // it several times (what changed, what is drawn, the drawing itself).
    std::uint64_t m_changeCount = 0; // bumped by every change of the layer
    mutable std::shared_ptr<PresentedCache> m_presented;
};

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };
enum class FillRule { NonZero, EvenOdd };

// A vector shape in the layer's own coordinates. Defaults: fill opaque black,
// no stroke, line width 1, butt caps, miter joins (limit 10), solid line.
// An invalid or fully transparent colour draws nothing. Dash lengths and
// phase are in the layer's units.
class ShapeLayer : public Layer
{
public:
    static std::shared_ptr<ShapeLayer> create();

    const QPainterPath &path() const { return m_path; }
    void setPath(const QPainterPath &path);
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color);
    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor &color);
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width);
    const std::vector<double> &lineDashPattern() const { return m_dashPattern; }
    void setLineDashPattern(const std::vector<double> &pattern);
    double lineDashPhase() const { return m_dashPhase; }
    void setLineDashPhase(double phase);
    LineCap lineCap() const { return m_lineCap; }
    void setLineCap(LineCap cap);
    LineJoin lineJoin() const { return m_lineJoin; }
    void setLineJoin(LineJoin join);
    double miterLimit() const { return m_miterLimit; }
    void setMiterLimit(double limit);
    FillRule fillRule() const { return m_fillRule; }
    void setFillRule(FillRule rule);

    QRectF contentExtent(double mediaTime) const override;

protected:
    ShapeLayer();

private:
    friend struct LayerTreeAccess;
    QPainterPath m_path;
    mutable std::optional<QRectF> m_pathBounds;     // cached bounding rect of m_path
    mutable std::optional<QPainterPath> m_drawPath; // m_path with the fill rule applied
    bool m_pathHasCorners = false;
    QColor m_fillColor{0, 0, 0};
    QColor m_strokeColor;
    double m_lineWidth = 1;
    std::vector<double> m_dashPattern;
    double m_dashPhase = 0;
    LineCap m_lineCap = LineCap::Butt;
    LineJoin m_lineJoin = LineJoin::Miter;
    double m_miterLimit = 10;
    FillRule m_fillRule = FillRule::NonZero;
};

enum class TextAlignment { Natural, Left, Right, Center, Justified };

// One run of text drawn from the top of the bounds, aligned horizontally
// within them, wrapping at the bounds' width. The text is rasterised once at
// contentsScale pixels per unit and reused until it changes. Defaults: font
// size 36, white, natural (left) alignment, contents scale 1.
class TextLayer : public Layer
{
public:
    static std::shared_ptr<TextLayer> create();

    QString text() const { return m_text; }
    void setText(const QString &text);
    QFont font() const { return m_font; } // its point/pixel size is ignored: fontSize rules
    void setFont(const QFont &font);
    double fontSize() const { return m_fontSize; }
    void setFontSize(double size);
    TextAlignment alignment() const { return m_alignment; }
    void setAlignment(TextAlignment alignment);
    QColor foregroundColor() const { return m_foregroundColor; }
    void setForegroundColor(const QColor &color);
    double contentsScale() const { return m_contentsScale; }
    void setContentsScale(double scale);

    QRectF contentExtent(double mediaTime) const override;

    // The rasterised text: an ARGB32-premultiplied image covering the bounds
    // at contentsScale pixels per unit (empty when there is nothing to draw).
    const QImage &textImage() const;

protected:
    TextLayer();

private:
    friend struct LayerTreeAccess;
    QString m_text;
    QFont m_font;
    double m_fontSize = 36;
    TextAlignment m_alignment = TextAlignment::Natural;
    QColor m_foregroundColor{255, 255, 255};
    double m_contentsScale = 1;
    mutable QImage m_textImage;
    mutable std::uint64_t m_textImageGeneration = 0;
};

} // namespace veltrim
