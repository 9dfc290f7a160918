#pragma once

#include "common/ClickEffect.h"
#include "common/SettingsKeys.h"

#include <QColor>

namespace veltrim {

class UserDefaults;

// The effect values that the event road, the panels and the spotlight read
// at the moment they need them, and that the settings window edits. Values
// live here within their ranges; load() reads the stored ones clamped into
// the ranges, save() writes them back. Keys, defaults and ranges come from
// the settings key table (SettingsKeys.h).
//
// Reading stored values: numbers are coerced by UserDefaults (text that is no
// number reads 0, a real read as a whole number is truncated), then clamped.
// A stored real that is not finite (NaN, infinity) reads as the key's
// default (the registered one of launch) instead, since it has no place on
// the slider.
class EffectSettings
{
public:
    using Range = ValueRange;
    static constexpr Range diameterRange = *SettingsKeys::diameter.range;
    static constexpr Range durationRange = *SettingsKeys::duration.range;
    static constexpr Range trailWidthRange = *SettingsKeys::trailWidth.range;
    static constexpr Range spotlightDiameterRange = *SettingsKeys::pointerDiameter.range;
    static constexpr Range spotlightOpacityRange = *SettingsKeys::pointerOpacity.range;

    explicit EffectSettings(UserDefaults &defaults);

    // Reads every value from the store (missing keys read their registered
    // defaults).
    void load();
    // Stores every value that differs from what the store holds (a key the
    // store lacks counts as different): trail width and spotlight size are
    // first rounded to whole points (halves away from zero) and kept rounded
    // here too; the others are stored unchanged.
    void save();

    // Index into the four effect colours (0 to 3).
    int colorIndex() const { return m_colorIndex; }
    QColor color() const;
    double diameter() const { return m_diameter; }
    double duration() const { return m_duration; }
    // The selected index of each button's effect choice: 0 to 3, or -1 when
    // nothing is selected; leftEffect()/rightEffect() read -1 as the ripple.
    int leftEffectIndex() const { return m_leftEffect; }
    int rightEffectIndex() const { return m_rightEffect; }
    ClickEffect leftEffect() const { return clickEffectFromIndex(m_leftEffect); }
    ClickEffect rightEffect() const { return clickEffectFromIndex(m_rightEffect); }
    ClickEffect effect(bool rightButton) const { return rightButton ? rightEffect() : leftEffect(); }
    bool trails() const { return m_trails; }
    double trailWidth() const { return m_trailWidth; }
    bool keepTrails() const { return m_keepTrails; }
    bool spotlight() const { return m_spotlight; }
    double spotlightDiameter() const { return m_spotlightDiameter; }
    double spotlightOpacity() const { return m_spotlightOpacity; }

    // Setters clamp into the ranges (a non-finite number is ignored). An
    // effect index outside 0 to 3 selects nothing.
    void setColorIndex(int index);
    void setDiameter(double value);
    void setDuration(double value);
    void setLeftEffectIndex(int index);
    void setRightEffectIndex(int index);
    void setTrails(bool on);
    void setTrailWidth(double value);
    void setKeepTrails(bool on);
    void setSpotlight(bool on);
    void setSpotlightDiameter(double value);
    void setSpotlightOpacity(double value);

    // Rounds to a whole number, halves away from zero (4.5 -> 5, -4.5 -> -5).
    static double roundHalfAwayFromZero(double value);

private:
    double readReal(const SettingKey &key) const;
    int readIndex(const SettingKey &key) const;

    UserDefaults &m_defaults;
    int m_colorIndex = int(SettingsKeys::color.defaultNumber);
    double m_diameter = SettingsKeys::diameter.defaultNumber;
    double m_duration = SettingsKeys::duration.defaultNumber;
    int m_leftEffect = int(SettingsKeys::leftClickEffect.defaultNumber);
    int m_rightEffect = int(SettingsKeys::rightClickEffect.defaultNumber);
    bool m_trails = SettingsKeys::showDragTrail.defaultNumber != 0;
    double m_trailWidth = SettingsKeys::trailWidth.defaultNumber;
    bool m_keepTrails = SettingsKeys::retainTrail.defaultNumber != 0;
    bool m_spotlight = SettingsKeys::showPointerHighlight.defaultNumber != 0;
    double m_spotlightDiameter = SettingsKeys::pointerDiameter.defaultNumber;
    double m_spotlightOpacity = SettingsKeys::pointerOpacity.defaultNumber;
};

} // namespace veltrim
