/*
 * Computes where an indicator bar stands and how it looks, as plain functions with no windows.
 * origin() is the entry point: parse() accepts a stored value only as two finite numbers within
 * ±1e6, clamped() fits that place inside the screen's usable area, and defaultOrigin() is used
 * when nothing valid is stored. storedValue() writes doubles, which parse() reads back.
 */
#include "recording/RecordingIndicatorPlacement.h"

#include "common/SettingsKeys.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace veltrim {

namespace RecordingIndicatorPlacement {

QString key(quint32 displayNumber)
{
    return SettingsKeys::recordingIndicatorOrigin.key() + QString::number(displayNumber);
}

QPoint defaultOrigin(const QRect &visible)
{
    // Example: a usable area of (0, 0, 1920×1080) gives x = 0 + 960 − 225 = 735 and y = 12.
    return QPoint(visible.x() + visible.width() / 2 - panelSize.width() / 2, visible.y() + 12);
}

std::optional<QPointF> parse(const QVariant &stored)
{
    if (stored.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = stored.toList();
    if (list.size() != 2)
        return std::nullopt;
    double values[2];
    for (int i = 0; i < 2; ++i) {
        const QVariant &v = list[i];
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            values[i] = v.toDouble();
            break;
        default:
            return std::nullopt; // texts, truth values, lists: not a place
        }
        // Far-off numbers would overflow the window system's coordinates.
        if (!std::isfinite(values[i]) || std::abs(values[i]) > 1e6)
            return std::nullopt;
    }
    return QPointF(values[0], values[1]);
}

QPoint clamped(QPointF origin, const QRect &visible)
{
    const double minX = visible.x(), minY = visible.y();
    // Example: an area 400 wide gives max(0, 400 − 450) = 0, so x is pinned to 0; on 1920×1080, a
    // stored (1800, −30) becomes (1470, 0).
    const double maxX = std::max(minX, double(visible.x() + visible.width() - panelSize.width()));
    const double maxY = std::max(minY, double(visible.y() + visible.height() - panelSize.height()));
    return QPoint(int(std::lround(std::clamp(origin.x(), minX, maxX))),
                  int(std::lround(std::clamp(origin.y(), minY, maxY))));
}

QPoint origin(const QRect &visible, const QVariant &stored)
{
    if (const std::optional<QPointF> place = parse(stored))
        return clamped(*place, visible);
    return defaultOrigin(visible);
}

QVariantList storedValue(QPoint origin)
{
    return {double(origin.x()), double(origin.y())};
}

} // namespace RecordingIndicatorPlacement

IndicatorLook indicatorLook(const std::optional<QString> &pauseTitle)
{
    IndicatorLook look;
    look.pauseVisible = pauseTitle.has_value();
    // 16 + 224 ends at 240, before the pause button at 248; 16 + 336 ends at 352, before the stop
    // button at 360.
    look.labelWidth = look.pauseVisible ? 224 : 336;
    // The comparison is against the English title, so callers must pass the untranslated "Resume".
    const bool paused = pauseTitle && *pauseTitle == QStringLiteral("Resume");
    look.background =
        paused ? QColor::fromRgbF(0.35f, 0.23f, 0.08f, 0.96f) : QColor::fromRgbF(0.55f, 0.02f, 0.03f, 0.96f);
    return look;
}

} // namespace veltrim
