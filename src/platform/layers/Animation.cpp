/*
 * Implements value blending, cubic timing curves and the three animation kinds. Each valueAt turns
 * local time into linear progress, warps it through the animation's TimingFunction via progressOf,
 * and blends LayerValues through interpolate, which dispatches on the alternatives of both
 * variants. A group warps time once for all its children, places each child by its beginTime and
 * chains them, so each child's model is the previous child's result. Mismatched value kinds yield
 * no value rather than a blend.
 */
#include "platform/layers/Animation.h"

#include <algorithm>
#include <cmath>

namespace veltrim {

namespace {

double lerp(double a, double b, double f)
{
    return a + (b - a) * f;
}

// std::visit picks an overload by both alternatives; same-type pairs match the exact overloads
// ahead of the template, which only catches mixed pairs.
struct Interpolator {
    double f;
    // Example: 0 to 1 at f 0.25 gives 0.25; an f outside 0..1 extrapolates.
    LayerValue operator()(double a, double b) const { return lerp(a, b, f); }
    LayerValue operator()(const QPointF &a, const QPointF &b) const
    {
        return QPointF(lerp(a.x(), b.x(), f), lerp(a.y(), b.y(), f));
    }
    LayerValue operator()(const QRectF &a, const QRectF &b) const
    {
        return QRectF(lerp(a.x(), b.x(), f), lerp(a.y(), b.y(), f), lerp(a.width(), b.width(), f),
                      lerp(a.height(), b.height(), f));
    }
    LayerValue operator()(const QColor &a, const QColor &b) const
    {
        // An invalid colour stands for "none", which is transparent.
        const QColor ca = a.isValid() ? a.toRgb() : QColor(0, 0, 0, 0);
        const QColor cb = b.isValid() ? b.toRgb() : QColor(0, 0, 0, 0);
        // Components blend without premultiplying, so fading to none also darkens: red to none at
        // f 0.5 gives (0.5, 0, 0) at alpha 0.5.
        return QColor::fromRgbF(float(lerp(ca.redF(), cb.redF(), f)), float(lerp(ca.greenF(), cb.greenF(), f)),
                                float(lerp(ca.blueF(), cb.blueF(), f)), float(lerp(ca.alphaF(), cb.alphaF(), f)));
    }
    template <typename A, typename B>
    LayerValue operator()(const A &a, const B &) const
    {
        return a;
    }
};

// Bézier coordinate for parameter s with control values p1, p2 (ends 0 and 1).
double bezier(double s, double p1, double p2)
{
    // Cubic Bézier with end values 0 and 1, so bezier(0) is 0 and bezier(1) is 1.
    const double u = 1 - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

double bezierSlope(double s, double p1, double p2)
{
    const double u = 1 - s;
    // Derivative of bezier with respect to s, used as the Newton slope.
    return 3 * u * u * p1 + 6 * u * s * (p2 - p1) + 3 * s * s * (1 - p2);
}

} // namespace

LayerValue interpolate(const LayerValue &from, const LayerValue &to, double fraction)
{
    return std::visit(Interpolator{fraction}, from, to);
}

TimingFunction::TimingFunction(double x1, double y1, double x2, double y2)
    : m_linear(x1 == y1 && x2 == y2)
    , m_x1(std::clamp(x1, 0.0, 1.0))
    , m_y1(y1)
    , m_x2(std::clamp(x2, 0.0, 1.0))
    , m_y2(y2)
{}

TimingFunction TimingFunction::linear()
{
    return {};
}
TimingFunction TimingFunction::easeIn()
{
    return {0.42, 0, 1, 1};
}
TimingFunction TimingFunction::easeOut()
{
    return {0, 0, 0.58, 1};
}
TimingFunction TimingFunction::easeInEaseOut()
{
    return {0.42, 0, 0.58, 1};
}

bool TimingFunction::operator==(const TimingFunction &o) const
{
    // All linear curves compare equal whatever control points produced them.
    if (m_linear || o.m_linear)
        return m_linear == o.m_linear;
    return m_x1 == o.m_x1 && m_y1 == o.m_y1 && m_x2 == o.m_x2 && m_y2 == o.m_y2;
}

double TimingFunction::evaluate(double x) const
{
    // The negated test also sends NaN to 0.
    if (!(x > 0))
        return 0;
    if (x >= 1)
        return 1;
    if (m_linear)
        return x;
    // x(s) is monotonic on [0, 1] since both x control values lie in [0, 1].
    // Newton from s = x converges in a few steps on smooth curves; where the
    // slope is flat, bisection finishes the job.
    double s = x;
    // Example: easeInEaseOut at x 0.5 is symmetric, so bezier(0.5, 0.42, 0.58) is exactly 0.5 on
    // the first pass and y comes out 0.5.
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(s, m_x1, m_x2) - x;
        if (std::abs(error) < 1e-12)
            return bezier(s, m_y1, m_y2);
        const double slope = bezierSlope(s, m_x1, m_x2);
        if (std::abs(slope) < 1e-9)
            break;
        const double next = s - error / slope;
        // A step out of 0..1 is diverging, so bisection takes over from the start.
        if (next < 0 || next > 1)
            break;
        s = next;
    }
    // Bisection relies on x(s) rising with s; 100 halvings go well past double precision.
    double lo = 0, hi = 1;
    s = x;
    for (int i = 0; i < 100; ++i) {
        const double value = bezier(s, m_x1, m_x2);
        if (std::abs(value - x) < 1e-12)
            break;
        if (value < x)
            lo = s;
        else
            hi = s;
        s = (lo + hi) / 2;
    }
    return bezier(s, m_y1, m_y2);
}

double Animation::effectiveDuration(double inherited) const
{
    return duration > 0 ? duration : inherited;
}

namespace {
double progressOf(const Animation &a, double localTime, double duration)
{
    // A zero duration jumps straight to progress 1. Example: localTime 0.1 of 0.4 s gives 0.25
    // before warping.
    const double linear = duration > 0 ? std::clamp(localTime / duration, 0.0, 1.0) : 1.0;
    return a.timingFunction.evaluate(linear);
}

// Two values of the same kind; anything else would make no sense to blend.
bool sameKind(const LayerValue &a, const LayerValue &b)
{
    return a.index() == b.index();
}
} // namespace

BasicAnimation::BasicAnimation(QString path, std::optional<LayerValue> from, std::optional<LayerValue> to)
    : fromValue(std::move(from))
    , toValue(std::move(to))
{
    keyPath = std::move(path);
}

std::shared_ptr<Animation> BasicAnimation::clone() const
{
    return std::make_shared<BasicAnimation>(*this);
}

std::optional<LayerValue> BasicAnimation::valueAt(const QString &path, double localTime, double duration,
                                                  const LayerValue &model) const
{
    if (path != keyPath)
        return std::nullopt;
    // Missing ends take the model value, so setting only toValue animates from the current value.
    const LayerValue from = fromValue.value_or(model);
    const LayerValue to = toValue.value_or(model);
    // A value of another kind than the model, such as a colour on opacity, yields nothing and the
    // model shows.
    if (!sameKind(from, model) || !sameKind(to, model))
        return std::nullopt;
    return interpolate(from, to, progressOf(*this, localTime, duration));
}

KeyframeAnimation::KeyframeAnimation(QString path, std::vector<LayerValue> v, std::vector<double> k)
    : values(std::move(v))
    , keyTimes(std::move(k))
{
    keyPath = std::move(path);
}

std::shared_ptr<Animation> KeyframeAnimation::clone() const
{
    return std::make_shared<KeyframeAnimation>(*this);
}

std::optional<LayerValue> KeyframeAnimation::valueAt(const QString &path, double localTime, double duration,
                                                     const LayerValue &model) const
{
    if (path != keyPath || values.empty())
        return std::nullopt;
    // One mismatched keyframe disables the whole animation.
    for (const LayerValue &v : values)
        if (!sameKind(v, model))
            return std::nullopt;
    const std::size_t n = values.size();
    if (n == 1)
        return values.front();
    const double p = progressOf(*this, localTime, duration);
    // Key times count only when there is one per value; otherwise they are ignored and the values
    // spread evenly.
    const bool explicitTimes = keyTimes.size() == n;
    auto timeAt = [&](std::size_t i) { return explicitTimes ? keyTimes[i] : double(i) / double(n - 1); };
    if (p <= timeAt(0))
        return values.front();
    if (p >= timeAt(n - 1))
        return values.back();
    // The segment [timeAt(i), timeAt(i + 1)) holding p.
    std::size_t i = 0;
    // Example: with three evenly spaced values and p 0.75, i becomes 1, t0 0.5 and t1 1, for a
    // fraction of 0.5.
    while (i + 2 < n && p >= timeAt(i + 1))
        ++i;
    const double t0 = timeAt(i), t1 = timeAt(i + 1);
    // Equal or descending key times make an empty segment, which jumps to the next value.
    if (!(t1 > t0))
        return values[i + 1];
    return interpolate(values[i], values[i + 1], (p - t0) / (t1 - t0));
}

AnimationGroup::AnimationGroup(std::vector<std::shared_ptr<Animation>> children)
    : animations(std::move(children))
{}

std::shared_ptr<Animation> AnimationGroup::clone() const
{
    auto copy = std::make_shared<AnimationGroup>(*this);
    // Children are cloned too, so the copy's children can change without touching the original's.
    for (auto &child : copy->animations)
        if (child)
            child = child->clone();
    return copy;
}

bool AnimationGroup::animates(const QString &keyPath) const
{
    return std::any_of(animations.begin(), animations.end(), [&](const auto &a) { return a && a->animates(keyPath); });
}

std::optional<LayerValue> AnimationGroup::valueAt(const QString &keyPath, double localTime, double duration,
                                                  const LayerValue &model) const
{
    // The group's timing function warps the time its children see.
    const double groupTime = progressOf(*this, localTime, duration) * duration;
    // groupTime is the warped progress scaled back to seconds; each child is active from its
    // beginTime for its effective duration.
    std::optional<LayerValue> result;
    LayerValue current = model;
    for (const auto &child : animations) {
        if (!child || !child->animates(keyPath))
            continue;
        const double childDuration = child->effectiveDuration(duration);
        const double childTime = groupTime - child->beginTime;
        // The last test ends every child at the group's end, so a group of duration 0 yields
        // nothing.
        if (childTime < 0 || childTime >= childDuration || groupTime >= duration)
            continue;
        // current carries each result on as the next child's model, so a later BasicAnimation
        // without fromValue starts where an earlier child left off; result keeps the last child
        // that answered.
        if (auto v = child->valueAt(keyPath, childTime, childDuration, current)) {
            current = *v;
            result = std::move(v);
        }
    }
    return result;
}

} // namespace veltrim
