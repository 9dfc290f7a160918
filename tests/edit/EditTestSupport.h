#pragma once

// Shared helpers of the edit model's tests.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace veltrim::test {

// Badges are set in DejaVu Sans (loaded from its files, so measurements do
// not depend on the machine's font configuration).
inline void useDejaVuSans()
{
    static const bool loaded = [] {
        const QString folder = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
        for (const char *file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
            if (QFontDatabase::addApplicationFont(folder + QLatin1String(file)) < 0)
                return false;
        }
        return true;
    }();
    ASSERT_TRUE(loaded) << "fonts-dejavu-core is needed";
    QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
}

inline QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

} // namespace veltrim::test
