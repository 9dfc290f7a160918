/*
 * Holds the effect values in memory between the store and the settings window. load() copies each
 * stored value in, clamped into its key's range, and the setters keep edits inside the same
 * ranges. save() hands every field back to the store. The getters can be read at any time; nothing
 * reaches the store before save().
 */
#include "common/EffectSettings.h"

#include "common/SettingsKeys.h"
#include "platform/core/UserDefaults.h"

#include <QVariant>

#include <algorithm>
#include <cmath>

namespace veltrim {

namespace keys = SettingsKeys;

EffectSettings::EffectSettings(UserDefaults &defaults)
    : m_defaults(defaults)
{}

double EffectSettings::roundHalfAwayFromZero(double value)
{
    return std::round(value); // std::round rounds halves away from zero
}

double EffectSettings::readReal(const SettingKey &key) const
{
    // An infinity is out of range like any other value and clamps; only a
    // value that is no number at all falls back to the default.
    const double value = m_defaults.real(key.key());
    // Example: a stored infinity goes to the range's clamp like any large number, while NaN is
    // replaced by the key's defaultNumber, which is then passed through the same clamp.
    return key.range->clamp(std::isnan(value) ? key.defaultNumber : value);
}

int EffectSettings::readIndex(const SettingKey &key) const
{
    const qint64 value = m_defaults.integer(key.key());
    // The value is clamped while still 64-bit and only then narrowed, so a stored number beyond
    // int's range cannot wrap around.
    return int(std::clamp<qint64>(value, qint64(key.range->minimum), qint64(key.range->maximum)));
}

void EffectSettings::load()
{
    m_diameter = readReal(keys::diameter);
    m_duration = readReal(keys::duration);
    m_colorIndex = readIndex(keys::color);
    m_leftEffect = readIndex(keys::leftClickEffect);
    m_rightEffect = readIndex(keys::rightClickEffect);
    // Booleans have no range and are taken as the store coerces them.
    m_trails = m_defaults.boolean(keys::showDragTrail.key());
    m_trailWidth = readReal(keys::trailWidth);
    m_keepTrails = m_defaults.boolean(keys::retainTrail.key());
    m_spotlight = m_defaults.boolean(keys::showPointerHighlight.key());
    m_spotlightDiameter = readReal(keys::pointerDiameter);
    m_spotlightOpacity = readReal(keys::pointerOpacity);
}

void EffectSettings::save()
{
    // The rounded values stay in the fields, so after save() the getters return what was stored.
    // Example: a trail width of 2.5 is stored and kept as 3.
    m_trailWidth = roundHalfAwayFromZero(m_trailWidth);
    m_spotlightDiameter = roundHalfAwayFromZero(m_spotlightDiameter);
    // The store leaves a key alone when it already holds the value, so only
    // what changed is written.
    m_defaults.set(keys::diameter.key(), m_diameter);
    m_defaults.set(keys::duration.key(), m_duration);
    m_defaults.set(keys::color.key(), m_colorIndex);
    m_defaults.set(keys::leftClickEffect.key(), m_leftEffect);
    m_defaults.set(keys::rightClickEffect.key(), m_rightEffect);
    m_defaults.set(keys::showDragTrail.key(), m_trails);
    m_defaults.set(keys::trailWidth.key(), m_trailWidth);
    m_defaults.set(keys::retainTrail.key(), m_keepTrails);
    m_defaults.set(keys::showPointerHighlight.key(), m_spotlight);
    m_defaults.set(keys::pointerDiameter.key(), m_spotlightDiameter);
    m_defaults.set(keys::pointerOpacity.key(), m_spotlightOpacity);
}

QColor EffectSettings::color() const
{
    // Clamped again when read, so any index always picks one of the four colours.
    return effectColors()[std::size_t(std::clamp(m_colorIndex, 0, int(effectColors().size()) - 1))].color;
}

namespace {
void setClamped(double &field, double value, ValueRange range)
{
    // Only NaN is rejected here; every other value, infinities included, goes through range.clamp.
    if (!std::isnan(value))
        field = range.clamp(value);
}
int effectIndex(int index)
{
    // Out-of-range indices are not clamped: 5 and -3 both become -1, which clickEffectFromIndex
    // reads as the ripple.
    return index >= 0 && index <= 3 ? index : -1;
}
} // namespace

void EffectSettings::setColorIndex(int index)
{
    // Unlike the effect choice, the colour clamps: 9 becomes 3 and -1 becomes 0.
    m_colorIndex = std::clamp(index, 0, int(effectColors().size()) - 1);
}
void EffectSettings::setDiameter(double value)
{
    setClamped(m_diameter, value, diameterRange);
}
void EffectSettings::setDuration(double value)
{
    setClamped(m_duration, value, durationRange);
}
void EffectSettings::setLeftEffectIndex(int index)
{
    m_leftEffect = effectIndex(index);
}
void EffectSettings::setRightEffectIndex(int index)
{
    m_rightEffect = effectIndex(index);
}
void EffectSettings::setTrails(bool on)
{
    m_trails = on;
}
void EffectSettings::setTrailWidth(double value)
{
    setClamped(m_trailWidth, value, trailWidthRange);
}
void EffectSettings::setKeepTrails(bool on)
{
    m_keepTrails = on;
}
void EffectSettings::setSpotlight(bool on)
{
    m_spotlight = on;
}
void EffectSettings::setSpotlightDiameter(double value)
{
    setClamped(m_spotlightDiameter, value, spotlightDiameterRange);
}
void EffectSettings::setSpotlightOpacity(double value)
{
    setClamped(m_spotlightOpacity, value, spotlightOpacityRange);
}

} // namespace veltrim
