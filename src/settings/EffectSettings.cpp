/*
 * Keeps the pointer-effect settings in memory and moves them to and from UserDefaults. load reads
 * every key and bounds it, real values through their Range and choice indexes to their valid span.
 * save writes every field back and rounds the trail width and spotlight diameter to whole numbers.
 * The setters change one field at a time under the same bounds. A reference to the UserDefaults
 * given at construction is kept, so that store must stay alive as long as these settings.
 */
#include "settings/EffectSettings.h"

#include "app/RegisteredDefaults.h"
#include "platform/core/UserDefaults.h"

#include <QVariant>

#include <algorithm>
#include <cmath>

namespace veltrim {

double EffectSettings::Range::clamp(double value) const
{
    return std::clamp(value, minimum, maximum);
}

EffectSettings::EffectSettings(UserDefaults &defaults)
    : m_defaults(defaults)
{}

double EffectSettings::roundHalfAwayFromZero(double value)
{
    return std::round(value); // std::round rounds halves away from zero
}

double EffectSettings::readReal(const char *key, Range range) const
{
    const QString name = QString::fromLatin1(key);
    const double value = m_defaults.real(name);
    // A stored value that is not finite falls back to the key's launch default, and that value is
    // clamped too. For example, a stored 500 with a maximum of 200 reads as 200.
    return range.clamp(std::isfinite(value) ? value : launchDefaults().value(name).toDouble());
}

int EffectSettings::readIndex(const char *key, int maximum) const
{
    const qint64 value = m_defaults.integer(QString::fromLatin1(key));
    // The value is clamped while still 64-bit, before narrowing to int. With a maximum of 3, a
    // stored 7 reads as 3 and −1 reads as 0.
    return int(std::clamp<qint64>(value, 0, maximum));
}

void EffectSettings::load()
{
    m_diameter = readReal("diameter", diameterRange);
    m_duration = readReal("duration", durationRange);
    // The upper bound follows the size of the colour table.
    m_colorIndex = readIndex("color", int(effectColors().size()) - 1);
    m_leftEffect = readIndex("leftClickEffect", 3);
    m_rightEffect = readIndex("rightClickEffect", 3);
    m_trails = m_defaults.boolean(QStringLiteral("showDragTrail"));
    m_trailWidth = readReal("trailWidth", trailWidthRange);
    m_keepTrails = m_defaults.boolean(QStringLiteral("retainTrail"));
    m_spotlight = m_defaults.boolean(QStringLiteral("showPointerHighlight"));
    m_spotlightDiameter = readReal("pointerDiameter", spotlightDiameterRange);
    m_spotlightOpacity = readReal("pointerOpacity", spotlightOpacityRange);
}

void EffectSettings::save()
{
    m_defaults.set(QStringLiteral("diameter"), m_diameter);
    m_defaults.set(QStringLiteral("duration"), m_duration);
    m_defaults.set(QStringLiteral("color"), m_colorIndex);
    m_defaults.set(QStringLiteral("leftClickEffect"), m_leftEffect);
    m_defaults.set(QStringLiteral("rightClickEffect"), m_rightEffect);
    m_defaults.set(QStringLiteral("showDragTrail"), m_trails);
    // The field itself is rounded as well as the stored value, so memory matches what was written;
    // 3.5 becomes 4.
    m_trailWidth = roundHalfAwayFromZero(m_trailWidth);
    m_defaults.set(QStringLiteral("trailWidth"), m_trailWidth);
    m_defaults.set(QStringLiteral("retainTrail"), m_keepTrails);
    m_defaults.set(QStringLiteral("showPointerHighlight"), m_spotlight);
    m_spotlightDiameter = roundHalfAwayFromZero(m_spotlightDiameter);
    m_defaults.set(QStringLiteral("pointerDiameter"), m_spotlightDiameter);
    m_defaults.set(QStringLiteral("pointerOpacity"), m_spotlightOpacity);
}

QColor EffectSettings::color() const
{
    return effectColors()[std::size_t(std::clamp(m_colorIndex, 0, int(effectColors().size()) - 1))].color;
}

namespace {
void setClamped(double &field, double value, EffectSettings::Range range)
{
    // A non-finite value is ignored, and the field keeps its previous value.
    if (std::isfinite(value))
        field = range.clamp(value);
}
int effectIndex(int index)
{
    // Indexes 0 to 3 are kept as they are; any other index becomes −1 rather than being clamped as
    // load does.
    return index >= 0 && index <= 3 ? index : -1;
}
} // namespace

void EffectSettings::setColorIndex(int index)
{
    // Out-of-range colour indexes are clamped to the table's ends.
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
