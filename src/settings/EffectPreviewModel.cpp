/*
 * Computes what the effect preview shows. previewStyle takes a snapshot of the effect values,
 * PreviewScript plays a looping pointer path with timed presses, and PreviewDrawing supplies
 * sizes, fades and ring curves. EffectPreviewModel keeps the clicks and trails: tick moves the
 * cursor by script unless the user acted recently, and it samples the active trail. age then
 * prunes clicks and samples older than style.duration. Trails are shared pointers, so activeTrail
 * keeps extending its entry while press and age filter the list.
 */
#include "settings/EffectPreviewModel.h"

#include "common/EffectSettings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veltrim {

PreviewStyle previewStyle(const EffectSettings &values, bool effectsOn)
{
    PreviewStyle style;
    style.color = values.color();
    style.size = values.diameter();
    style.duration = values.duration();
    style.left = values.leftEffect();
    style.right = values.rightEffect();
    style.trail = values.trails();
    style.trailWidth = values.trailWidth();
    style.retainTrail = values.keepTrails();
    style.spotlight = values.spotlight();
    style.spotlightSize = values.spotlightDiameter();
    style.spotlightOpacity = values.spotlightOpacity();
    style.enabled = effectsOn;
    return style;
}

namespace PreviewScript {

// The times must ascend, because position finds its pair by searching in order. The equal pairs
// hold the pointer still while presses fire at 0.8 and 2.0, and the last frame repeats the first,
// so the loop closes without a jump.
const std::array<Keyframe, 9> &keyframes()
{
    static const std::array<Keyframe, 9> k{{
        {0.0, 0.16, 0.55},
        {0.7, 0.30, 0.42},
        {1.2, 0.30, 0.42},
        {1.9, 0.56, 0.34},
        {2.4, 0.56, 0.34},
        {3.0, 0.22, 0.68},
        {4.6, 0.80, 0.68},
        {5.4, 0.84, 0.40},
        {6.6, 0.16, 0.55},
    }};
    return k;
}

// For example, u = 0.25 gives 0.125 and u = 0.75 gives 1 − 0.25/2 = 0.875; both halves give 0.5 at
// u = 0.5.
double easeInOut(double u)
{
    if (u < 0.5)
        return 2 * u * u;
    const double v = 2 - 2 * u;
    return 1 - v * v / 2;
}

std::optional<QPointF> position(double t)
{
    std::optional<QPointF> result;
    const auto &k = keyframes();
    // next is the first keyframe later than t, and the frame before it opens the interval. For
    // example, t = 1.55 lies between 1.2 and 1.9, so u = 0.5, e = 0.5 and the point is (0.43,
    // 0.38).
    const auto next = std::find_if(k.begin(), k.end(), [t](const Keyframe &f) { return f.time > t; });
    if (next != k.end() && next != k.begin()) {
        const Keyframe &a = *(next - 1);
        const Keyframe &b = *next;
        const double e = easeInOut((t - a.time) / (b.time - a.time));
        result = QPointF(a.x + e * (b.x - a.x), a.y + e * (b.y - a.y));
    }
    // Replaces the keyframe path between 3.0 and 4.6; its ends equal those keyframes, so nothing
    // jumps. At t = 3.8, e = 0.5, giving (0.51, 0.68).
    if (t >= 3 && t <= 4.6) {
        // The drag: one period of a sine wave from (0.22, 0.68) to (0.80, 0.68).
        const double e = easeInOut((t - 3) / 1.6);
        result = QPointF(0.22 + 0.58 * e, 0.68 - 0.1 * std::sin(2 * std::numbers::pi * e));
    }
    return result;
}

const std::array<TimedMark, 4> &marks()
{
    static const std::array<TimedMark, 4> m{{
        {0.8, Mark::leftPress},
        {2.0, Mark::rightPress},
        {3.0, Mark::dragPress},
        {4.6, Mark::trailEnd},
    }};
    return m;
}

std::vector<Mark> crossed(double last, double t)
{
    std::vector<Mark> out;
    for (const TimedMark &m : marks()) {
        // A mark fires when last < time ≤ t, so the next tick, which starts from this t, skips it.
        // For a wrap from last = 6.5 to t = 0.9, leftPress (0.8) hits, but trailEnd (4.6) does
        // not.
        const bool hit = t >= last ? (last < m.time && m.time <= t) : (last < m.time || m.time <= t);
        if (hit)
            out.push_back(m.mark);
    }
    return out;
}

} // namespace PreviewScript

namespace PreviewDrawing {

double scale(double height)
{
    // A 130-high box draws effects at half size; boxes 260 high or more use full size.
    return std::min(height / 260.0, 1.0);
}

double fade(double age, double duration)
{
    // For a 1 s duration: full until 0.65 s, 0.5 at 0.825 s, and 0 from 1 s on.
    if (age < 0.65 * duration)
        return 1;
    return std::max(0.0, 1 - (age - 0.65 * duration) / (0.35 * duration));
}

double discDiameter(ClickEffect effect, double scaledSize, double s)
{
    // With scaledSize 100 and s = 1, a ripple's disc is max(18, 30) = 30 and any other disc is
    // max(32, 48) = 48.
    if (effect == ClickEffect::ripple)
        return std::max(18 * s, 0.3 * scaledSize);
    return std::max(32 * s, 0.48 * scaledSize);
}

Ring ring(int k, double age, double duration, double scaledSize, double s)
{
    Ring r;
    // Ring k starts k steps late, and a step is a fifth of the duration, at most 0.08 s. For a 1 s
    // duration, ring 1 runs from 0.08 s for 0.92 s; a zero duration leaves both rings invisible.
    const double step = std::min(0.2 * duration, 0.08);
    const double offset = k * step;
    const double length = duration - offset;
    if (length <= 0)
        return r;
    const double p = (age - offset) / length;
    if (p < 0 || p > 1)
        return r;
    r.visible = true;
    r.progress = p;
    const double c = k == 0 ? 0.82 : 0.57;
    const double q = 1 - p;
    // Cubic ease-out that grows ring 0 from 0.18 to 1.0 and ring 1 to 0.75.
    r.scale = 0.18 + c * (1 - q * q * q);
    // m is where this ring reaches the overall 0.65 fade point. Alpha rises over the first 8%,
    // dips to 0.85 by m, then falls to 0. For ring 0 at 1 s, p = 0.365 gives 0.925.
    const double m = (0.65 * duration - offset) / length;
    if (p < 0.08)
        r.alpha = p / 0.08;
    else if (p < m)
        r.alpha = 1 - 0.15 * (p - 0.08) / std::max(m - 0.08, 0.001);
    else
        r.alpha = 0.85 * (1 - (p - m) / std::max(1 - m, 0.001));
    r.radius = (scaledSize / 2 - 4 * s) * r.scale;
    r.lineWidth = (k == 0 ? 5.0 : 2.5) * r.scale * s;
    return r;
}

const std::array<QPointF, 7> &arrowOutline()
{
    static const std::array<QPointF, 7> points = [] {
        // Tip at the origin, in points; the 1.15 scaling runs once, on the first call.
        const std::array<QPointF, 7> raw{{{0, 0}, {0, 22}, {5.5, 17}, {9.5, 26}, {13, 24.5}, {9, 15.8}, {16, 15.8}}};
        std::array<QPointF, 7> scaled{};
        for (size_t i = 0; i < raw.size(); ++i)
            scaled[i] = raw[i] * 1.15;
        return scaled;
    }();
    return points;
}

} // namespace PreviewDrawing

EffectPreviewModel::EffectPreviewModel(double now)
    : start(now)
{}

// Marking the trail done lets press and age remove it later; the reset stops tick from sampling
// it.
void EffectPreviewModel::endActiveTrail()
{
    if (activeTrail)
        activeTrail->done = true;
    activeTrail.reset();
}

void EffectPreviewModel::press(bool right, QSizeF size, double now)
{
    if (!style.enabled)
        return;
    // When trails are kept, finished trails are dropped only here, so a finished trail stays
    // visible until the next press.
    if (style.retainTrail) {
        trails.erase(std::remove_if(trails.begin(), trails.end(), [](const auto &t) { return t->done; }), trails.end());
    }
    // The unit cursor times the box size gives view coordinates, for example (0.5, 0.25) in
    // 400×200 gives (200, 50).
    const QPointF point(cursor.x() * size.width(), cursor.y() * size.height());
    const ClickEffect effect = right ? style.right : style.left;
    // A style of none adds no click but can still start a trail.
    if (effect != ClickEffect::none)
        clicks.push_back({point, now, right});
    if (style.trail) {
        auto trail = std::make_shared<Trail>();
        trail->samples.push_back({point, now});
        trails.push_back(trail);
        activeTrail = trail;
    }
}

void EffectPreviewModel::userPress(QPointF unitCursor, bool right, QSizeF size, double now)
{
    cursor = unitCursor;
    // Each user event keeps the script out for 2.5 s, because scriptDrives stays false until
    // userUntil.
    userUntil = now + 2.5;
    endActiveTrail();
    press(right, size, now);
}

void EffectPreviewModel::userMove(QPointF unitCursor, double now)
{
    cursor = unitCursor;
    userUntil = now + 2.5;
}

void EffectPreviewModel::userRelease(QPointF unitCursor, double now)
{
    cursor = unitCursor;
    userUntil = now + 2.5;
    endActiveTrail();
}

void EffectPreviewModel::pointerLeft(double now)
{
    // min lets leaving only shorten the hold: the script returns at most 0.6 s after the pointer
    // leaves.
    userUntil = std::min(userUntil, now + 0.6);
}

void EffectPreviewModel::tick(QSizeF size, double now)
{
    if (scriptDrives(now)) {
        // Script time is the time since start modulo the period, so after the user's hold the
        // script takes up its loop where the clock puts it.
        const double t = std::fmod(now - start, PreviewScript::period);
        if (const auto p = PreviewScript::position(t))
            cursor = *p;
        for (PreviewScript::Mark mark : PreviewScript::crossed(lastScriptTime, t)) {
            switch (mark) {
            case PreviewScript::Mark::leftPress:
            case PreviewScript::Mark::dragPress:
                // Each press first ends the previous trail, so a trail runs until the next press
                // or trailEnd.
                endActiveTrail();
                press(false, size, now);
                break;
            case PreviewScript::Mark::rightPress:
                endActiveTrail();
                press(true, size, now);
                break;
            case PreviewScript::Mark::trailEnd:
                endActiveTrail();
                break;
            }
        }
        lastScriptTime = t;
    }
    // Sampling runs whoever drives, so a user's drag also extends its trail on each tick.
    if (activeTrail)
        activeTrail->samples.push_back({QPointF(cursor.x() * size.width(), cursor.y() * size.height()), now});
}

void EffectPreviewModel::age(double now)
{
    if (!style.enabled)
        return;
    if (style.trail) {
        // Samples older than the duration go. A trail is removed only once it is done with fewer
        // than two samples; an active empty trail stays for tick to fill.
        if (!style.retainTrail) {
            for (auto &trail : trails) {
                auto &s = trail->samples;
                s.erase(
                    std::remove_if(s.begin(), s.end(), [&](const Sample &x) { return now - x.time > style.duration; }),
                    s.end());
            }
            trails.erase(std::remove_if(trails.begin(), trails.end(),
                                        [](const auto &t) { return t->done && t->samples.size() < 2; }),
                         trails.end());
        }
    } else {
        // With trails off, every trail and the active one are dropped.
        trails.clear();
        activeTrail.reset();
    }
    // Clicks expire at age ≥ duration, while samples wait until strictly older; with a 1 s
    // duration, a click made at 0 goes at exactly 1.0.
    clicks.erase(
        std::remove_if(clicks.begin(), clicks.end(), [&](const Click &c) { return now - c.time >= style.duration; }),
        clicks.end());
}

} // namespace veltrim
