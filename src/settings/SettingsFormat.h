#pragma once

#include <QString>

#include <optional>

namespace veltrim {

// Height of the settings window for the main screen's visible height: that
// height less 60, at most 760 (760 without a screen), at least 560.
int settingsWindowHeight(std::optional<double> visibleHeight);

constexpr int settingsWindowWidth = 920;
constexpr int settingsWindowMinimumWidth = 840;
constexpr int settingsWindowMinimumHeight = 520;

// "110 pt": the whole points with the fraction cut off toward zero.
QString pointsLabel(double points);
// "60 %": the fraction times 100, rounded, halves away from zero.
QString percentLabel(double fraction);
// The looked-up "%.1f s" with the value.
QString secondsLabel(double seconds);

// Puts a value in place of the "%@" placeholder of a looked-up format.
QString formatted(const QString &format, const QString &value);

// Title of a zoom level: the level as a decimal number in the display
// language's locale (2 -> "2", 2.5 -> "2.5", "2,5" with a decimal comma)
// in the looked-up "%@×".
QString zoomMagnificationTitle(double level);

} // namespace veltrim
