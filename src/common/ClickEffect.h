#pragma once

#include <QColor>
#include <QString>

#include <array>

namespace veltrim {

// The look of a click, stored as its raw value under "leftClickEffect" and
// "rightClickEffect".
enum class ClickEffect : int {
    ripple = 0,
    circle = 1,
    labeledCircle = 2,
    none = 3,
};

// An index of the effect choice as the effect it names; anything outside 0 to
// 3 (including "nothing chosen", -1) is the ripple.
constexpr ClickEffect clickEffectFromIndex(long long index)
{
    return index >= 0 && index <= 3 ? static_cast<ClickEffect>(index) : ClickEffect::ripple;
}

// One of the four effect colours: its plain English name (also the title of
// the colour choice, never translated) and the colour.
struct EffectColor {
    const char *name;
    QColor color;
};

// Green, blue, red and yellow, in the order the "color" setting indexes them.
inline const std::array<EffectColor, 4> &effectColors()
{
    static const std::array<EffectColor, 4> colors{{
        {"Green", QColor(52, 199, 89)},
        {"Blue", QColor(0, 122, 255)},
        {"Red", QColor(255, 59, 48)},
        {"Yellow", QColor(255, 204, 0)},
    }};
    return colors;
}

} // namespace veltrim
