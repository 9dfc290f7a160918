#pragma once

#include "common/ClickEffect.h"
#include "common/SettingsKeys.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace veltrim {

class EffectSettings;

// What the effect preview draws: the effect values as they were when the
// frame began, and the effects switch.
struct PreviewStyle {
    // The registered defaults at first.
    QColor color = effectColors()[std::size_t(SettingsKeys::color.defaultNumber)].color;
    double size = SettingsKeys::diameter.defaultNumber;
    double duration = SettingsKeys::duration.defaultNumber;
    ClickEffect left = clickEffectFromIndex(qint64(SettingsKeys::leftClickEffect.defaultNumber));
    ClickEffect right = clickEffectFromIndex(qint64(SettingsKeys::rightClickEffect.defaultNumber));
    bool trail = SettingsKeys::showDragTrail.defaultNumber != 0;
    double trailWidth = SettingsKeys::trailWidth.defaultNumber;
    bool retainTrail = SettingsKeys::retainTrail.defaultNumber != 0;
    bool spotlight = SettingsKeys::showPointerHighlight.defaultNumber != 0;
    double spotlightSize = SettingsKeys::pointerDiameter.defaultNumber;
    double spotlightOpacity = SettingsKeys::pointerOpacity.defaultNumber;
    bool enabled = true;
};

// The style of a set of effect values with the effects switch on or off.
PreviewStyle previewStyle(const EffectSettings &values, bool effectsOn);

// The preview's scripted demonstration: a 6.6 s loop in which an arrow
// glides between fixed places, clicks left, clicks right and drags along a
// wave. Positions are fractions of the box, y from the top.
namespace PreviewScript {

constexpr double period = 6.6;

struct Keyframe {
    double time;
    double x;
    double y;
};
const std::array<Keyframe, 9> &keyframes();

// In-out quadratic easing of u in 0…1.
double easeInOut(double u);

// The pointer at script time t (0 <= t < period); none where the script
// leaves the pointer where it is.
std::optional<QPointF> position(double t);

enum class Mark { leftPress, rightPress, dragPress, trailEnd };
struct TimedMark {
    double time;
    Mark mark;
};
const std::array<TimedMark, 4> &marks();

// The marks crossed going from script time `last` to `t`, in mark order:
// last < m <= t, or, when the cycle wrapped (t < last), last < m or m <= t.
std::vector<Mark> crossed(double last, double t);

} // namespace PreviewScript

// The preview's drawing formulas.
namespace PreviewDrawing {

// Scale of every effect size: min(height / 260, 1).
double scale(double height);
// A click's fade: 1 until 0.65 of the duration, then linearly to 0.
double fade(double age, double duration);
// Diameter of a click's centre disc for the effect, effect size S (already
// scaled) and preview scale s.
double discDiameter(ClickEffect effect, double scaledSize, double s);

struct Ring {
    bool visible = false;
    double progress = 0;
    double scale = 0;
    double alpha = 0;
    double radius = 0;
    double lineWidth = 0;
};
// Ring k (0 or 1) of a ripple at the age, for the duration, scaled effect
// size S and preview scale s.
Ring ring(int k, double age, double duration, double scaledSize, double s);

// The arrow pointer's outline offsets from its tip (y down), already scaled.
const std::array<QPointF, 7> &arrowOutline();

} // namespace PreviewDrawing

// The state of the preview: its clicks and trails, its own pointer, and who
// drives it (the user for 2.5 s after each of their events, else the script).
class EffectPreviewModel
{
public:
    struct Click {
        QPointF point; // view coordinates, top-left origin
        double time;   // media clock
        bool right;
    };
    struct Sample {
        QPointF point;
        double time;
    };
    struct Trail {
        std::vector<Sample> samples;
        bool done = false;
    };

    explicit EffectPreviewModel(double now);

    PreviewStyle style;
    std::vector<Click> clicks;
    std::vector<std::shared_ptr<Trail>> trails;
    std::shared_ptr<Trail> activeTrail;
    QPointF cursor{0.2, 0.5};
    double userUntil = 0;
    double start = 0;
    double lastScriptTime = 0;

    // One press at the cursor, in a box of the given size.
    void press(bool right, QSizeF size, double now);

    // The user's events; the cursor is in unit coordinates (not clamped).
    void userPress(QPointF unitCursor, bool right, QSizeF size, double now);
    void userMove(QPointF unitCursor, double now);
    void userRelease(QPointF unitCursor, double now);
    void pointerLeft(double now);

    // One tick of the 1/60 s timer while the preview can be seen: the script
    // moves the pointer and fires its marks when it drives, and the active
    // trail takes a sample either way.
    void tick(QSizeF size, double now);

    // Drops what a drawing pass no longer shows: expired trail samples and
    // finished empty trails (unless kept), every trail when trails are off,
    // and expired clicks. Does nothing while effects are off.
    void age(double now);

    bool scriptDrives(double now) const { return now >= userUntil; }

private:
    void endActiveTrail();
};

} // namespace veltrim
