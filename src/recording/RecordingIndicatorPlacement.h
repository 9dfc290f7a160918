#pragma once

// Where a recording indicator bar stands on its screen and how it looks,
// as rules without windows.
//
//   const QString key = RecordingIndicatorPlacement::key(displayNumber(screen));
//   QPoint at = RecordingIndicatorPlacement::origin(screen->availableGeometry(), defaults.object(key));
//   IndicatorLook look = indicatorLook(pauseTitle);
//
// The stored place is the bar's top-left corner in global screen
// coordinates (points), as a list of exactly two numbers, written only when
// the user ends a drag. Reading it is forgiving: anything that is not two
// finite numbers is ignored, and a place that no longer fits (a smaller
// screen, another arrangement) is pulled back inside the screen's usable
// area, so the bar can never be lost off screen.

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariant>

#include <optional>

namespace veltrim {

namespace RecordingIndicatorPlacement {

inline constexpr QSize panelSize{450, 54};

// "recordingIndicatorOrigin." followed by the display number in decimal.
QString key(quint32 displayNumber);
// Centred at the top of the usable area, 12 points below its top edge.
QPoint defaultOrigin(const QRect &visible);
// A stored value as a place: a list of exactly two finite numbers.
std::optional<QPointF> parse(const QVariant &stored);
// Keeps the whole bar inside the usable area; where the area is smaller
// than the bar, its left and top edges win.
QPoint clamped(QPointF origin, const QRect &visible);
// The bar's place: the stored one, kept inside, else the default.
QPoint origin(const QRect &visible, const QVariant &stored);
// The value to store for a place.
QVariantList storedValue(QPoint origin);

} // namespace RecordingIndicatorPlacement

// The bar's look for a pause title (English: "Pause", "Resume" or none):
// the label narrows to make room for the pause button, and a paused
// recording ("Resume") turns the bar from dark red to dark amber.
struct IndicatorLook {
    int labelWidth = 336;
    bool pauseVisible = false;
    QColor background;
};
IndicatorLook indicatorLook(const std::optional<QString> &pauseTitle);

} // namespace veltrim
