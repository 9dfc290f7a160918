#pragma once

// Checks of numbers that change in place (value labels, running times,
// countdowns): their font must draw every digit at one width, whatever font
// the program was given.

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QList>

#include <cmath>

namespace veltrim::test {

inline bool digitsShareOneWidth(const QFont &font)
{
    const QFontMetricsF metrics(font);
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        if (std::abs(metrics.horizontalAdvance(QChar(digit)) - metrics.horizontalAdvance(u'0')) > 0.01)
            return false;
    return true;
}

// Up to `count` installed fonts whose digits differ in width, to give the
// program as its font.
inline QList<QFont> fontsWithUnevenDigits(int count)
{
    QList<QFont> fonts;
    for (const QString &family : QFontDatabase::families()) {
        QFont candidate(family);
        candidate.setPixelSize(13);
        if (!digitsShareOneWidth(candidate) && QFontInfo(candidate).family() == family)
            fonts << candidate;
        if (fonts.size() >= count)
            break;
    }
    return fonts;
}

} // namespace veltrim::test
