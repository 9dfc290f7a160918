#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace veltrim {

// A value an animation can carry. Which alternative a key path takes:
//   "opacity", "transform.scale", "lineWidth", "shadowOpacity"  -> double
//   "position"                                                  -> QPointF
//   "bounds"                                                    -> QRectF
//   "fillColor", "strokeColor", "backgroundColor"               -> QColor
using LayerValue = std::variant<double, QPointF, QRectF, QColor>;

// Linear interpolation between two values of the same alternative; when the
// alternatives differ, `from` is returned.
LayerValue interpolate(const LayerValue &from, const LayerValue &to, double fraction);

// A timing curve: a cubic Bézier from (0,0) to (1,1) through the control
// points (x1,y1) and (x2,y2). evaluate(x) solves the curve for x exactly
// (Newton steps, falling back to bisection) and returns y.
class TimingFunction
{
public:
    TimingFunction() = default; // linear
    TimingFunction(double x1, double y1, double x2, double y2);

    static TimingFunction linear();
    static TimingFunction easeIn();        // (0.42, 0, 1, 1)
    static TimingFunction easeOut();       // (0, 0, 0.58, 1)
    static TimingFunction easeInEaseOut(); // (0.42, 0, 0.58, 1)

    double evaluate(double x) const;
    bool isLinear() const { return m_linear; }

    bool operator==(const TimingFunction &other) const;

private:
    bool m_linear = true;
    double m_x1 = 0, m_y1 = 0, m_x2 = 1, m_y2 = 1;
};

// Base of every animation. Times are in seconds. For an animation added to a
// layer, beginTime is a media time (Clock::mediaTime()); for an animation
// inside a group it is an offset from the group's start.
//
// duration <= 0 means "not set": inside a group the child then lasts as long
// as the group; on its own it lasts 0.25 s.
//
// An animation affects its layer only while it is active, that is from
// beginTime up to (not including) beginTime + duration. Before and after, the
// layer shows its model value: nothing is held after the end.
class Animation
{
public:
    virtual ~Animation() = default;

    double beginTime = 0;
    double duration = 0;
    TimingFunction timingFunction;

    double effectiveDuration(double inherited = 0.25) const;
    virtual std::shared_ptr<Animation> clone() const = 0;

    // The value this animation gives `keyPath` at `localTime` (seconds since
    // its own begin, already clipped to its duration), or nothing when it
    // does not animate that key path. `model` is the value underneath.
    virtual std::optional<LayerValue> valueAt(const QString &keyPath, double localTime, double duration,
                                              const LayerValue &model) const = 0;
    // Whether this animation touches `keyPath` at all.
    virtual bool animates(const QString &keyPath) const = 0;
};

// An animation of one key path.
class PropertyAnimation : public Animation
{
public:
    QString keyPath;
    bool animates(const QString &path) const override { return path == keyPath; }
};

// From one value to another. A missing from or to stands for the model value.
class BasicAnimation : public PropertyAnimation
{
public:
    BasicAnimation() = default;
    BasicAnimation(QString keyPath, std::optional<LayerValue> from, std::optional<LayerValue> to);

    std::optional<LayerValue> fromValue;
    std::optional<LayerValue> toValue;

    std::shared_ptr<Animation> clone() const override;
    std::optional<LayerValue> valueAt(const QString &keyPath, double localTime, double duration,
                                      const LayerValue &model) const override;
};

// Through a list of values at key times (fractions 0..1 of the duration,
// ascending), linearly between neighbours. Without key times the values are
// spread evenly. The timing function warps the whole animation's time.
class KeyframeAnimation : public PropertyAnimation
{
public:
    KeyframeAnimation() = default;
    KeyframeAnimation(QString keyPath, std::vector<LayerValue> values, std::vector<double> keyTimes = {});

    std::vector<LayerValue> values;
    std::vector<double> keyTimes;

    std::shared_ptr<Animation> clone() const override;
    std::optional<LayerValue> valueAt(const QString &keyPath, double localTime, double duration,
                                      const LayerValue &model) const override;
};

// Runs its children together. Each child's beginTime is an offset from the
// group's start; a child is cut off at the group's end. The group's timing
// function warps the time its children see. Later children override earlier
// ones on the same key path.
class AnimationGroup : public Animation
{
public:
    AnimationGroup() = default;
    explicit AnimationGroup(std::vector<std::shared_ptr<Animation>> animations);

    std::vector<std::shared_ptr<Animation>> animations;

    std::shared_ptr<Animation> clone() const override;
    std::optional<LayerValue> valueAt(const QString &keyPath, double localTime, double duration,
                                      const LayerValue &model) const override;
    bool animates(const QString &keyPath) const override;
};

} // namespace veltrim
