/*
 * Turns settings values into the strings and size the settings window shows: a clamped window
 * height, point, percent and seconds labels, and zoom titles made by putting a locale-formatted
 * number into a looked-up format. Each function stands alone and keeps no state.
 */
#include "settings/SettingsFormat.h"

#include "common/AppLanguage.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace veltrim {

int settingsWindowHeight(std::optional<double> visibleHeight)
{
    // For a visible height of 1000 this gives 940, capped to 760; for 700 it gives 640; for 500 it
    // gives 440, which the next line raises to 560.
    double height = visibleHeight ? std::min(*visibleHeight - 60, 760.0) : 760.0;
    height = std::max(height, 560.0);
    return int(height);
}

QString pointsLabel(double points)
{
    return QString::number(qint64(std::trunc(points))) + QStringLiteral(" pt");
}

QString percentLabel(double fraction)
{
    return QString::number(qint64(std::round(fraction * 100))) + QStringLiteral(" %");
}

QString secondsLabel(double seconds)
{
    // The number itself is written the same in every language (C locale);
    // only the unit around it is translated.
    QString format = AppLanguage::text("%.1f s");
    return format.replace(QStringLiteral("%.1f"), QString::number(seconds, 'f', 1));
}

QString formatted(const QString &format, const QString &value)
{
    QString out = format;
    // Only the first placeholder is replaced; a format without one comes back unchanged.
    const int at = out.indexOf(QStringLiteral("%@"));
    if (at >= 0)
        out.replace(at, 2, value);
    return out;
}

QString zoomMagnificationTitle(double level)
{
    const std::optional<QString> chosen = AppLanguage::chosen();
    const QLocale locale = chosen ? QLocale(*chosen) : QLocale();
    const QString number = locale.toString(level, 'g', QLocale::FloatingPointShortest);
    return formatted(AppLanguage::text("%@×"), number);
}

} // namespace veltrim
