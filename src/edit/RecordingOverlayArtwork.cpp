#include "edit/RecordingOverlayArtwork.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace veltrim {

namespace {

// Decoding a picture of the largest accepted size as 32-bit pixels, plus room
// for the handler's own buffers.
constexpr int allocationLimitMiB = 1024 + 64;

bool isVectorFormat(const QByteArray &format)
{
    return format == "svg" || format == "svgz";
}

} // namespace

std::optional<RecordingImageSource> RecordingImageSource::open(const QByteArray &bytes, bool allowVector)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format.isEmpty() || (!allowVector && isVectorFormat(format)))
        return std::nullopt;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > maximumSide || size.height() > maximumSide
        || qint64(size.width()) * size.height() > maximumPixels)
        return std::nullopt;
    RecordingImageSource source;
    source.m_bytes = bytes;
    source.m_format = format;
    source.m_size = size;
    return source;
}

std::optional<RecordingImageSource> RecordingImageSource::fromData(const QByteArray &bytes)
{
    return open(bytes, false);
}

std::optional<RecordingImageSource> RecordingImageSource::fromFile(const QString &path)
{
    // Opened without blocking so that a FIFO cannot hold us up, then only
    // read when it turns out to be a regular file of a sane size.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    QByteArray bytes;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= maximumFileBytes;
    if (ok) {
        QFile file;
        ok = file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
        if (ok) {
            bytes = file.read(info.st_size);
            ok = bytes.size() == info.st_size;
        }
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return open(bytes, true);
}

namespace RecordingOverlayArtwork {

QFont badgeFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(fontPixelSize);
    font.setWeight(QFont::DemiBold);
    font.setStyle(QFont::StyleNormal);
    return font;
}

std::optional<QSize> badgeSize(QSizeF measured)
{
    if (!(measured.height() > 0) || measured.height() > maximumTextHeight || !(measured.width() >= 0))
        return std::nullopt;
    const int width = int(std::ceil(std::min(maximumTextWidth, measured.width()))) + 2 * horizontalInset + 2;
    const int height = int(std::ceil(measured.height())) + 2 * verticalInset + 2;
    return QSize(width, height);
}

RecordingBitmap text(const QString &words)
{
    if (words.isEmpty())
        return nullptr;

    // Line breaks in the words start new lines.
    QString laidOut = words;
    laidOut.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar &c : laidOut) {
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
    }

    // Measure and lay out once; the same lines are drawn below.
    QTextLayout layout(laidOut, badgeFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(Qt::AlignLeft);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    double width = 0;
    double height = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        line.setLineWidth(maximumTextWidth);
        line.setPosition(QPointF(0, height));
        height += line.height();
        width = std::max(width, line.naturalTextWidth());
        if (height > maximumTextHeight)
            break; // too tall already: no need to lay out the rest
    }
    layout.endLayout();

    const std::optional<QSize> size = badgeSize(QSizeF(width, height));
    if (!size)
        return nullptr;

    QImage image(*size, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return nullptr;
    image.setColorSpace(QColorSpace::SRgb);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath plate;
    plate.setFillRule(Qt::WindingFill);
    plate.addRoundedRect(QRectF(0, 0, size->width(), size->height()), plateRadius, plateRadius);
    QColor plateColour(Qt::black);
    plateColour.setAlphaF(plateAlpha);
    painter.fillPath(plate, plateColour);

    // The text rectangle is 2 pixels wider than the measured text; each line
    // is centred across it, the first line at the top.
    const double textWidth = size->width() - 2 * horizontalInset;
    painter.setPen(Qt::white);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const double x = horizontalInset + (textWidth - line.naturalTextWidth()) / 2;
        line.draw(&painter, QPointF(x, verticalInset));
    }
    painter.end();
    return std::make_shared<const QImage>(std::move(image));
}

RecordingBitmap thumbnail(const RecordingImageSource &source, int maximumDimension)
{
    if (maximumDimension <= 0)
        return nullptr;
    QBuffer buffer;
    buffer.setData(source.bytes());
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, source.format());
    reader.setAutoTransform(true);
    reader.setAllocationLimit(allocationLimitMiB);

    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty() || stored.width() > RecordingImageSource::maximumSide
        || stored.height() > RecordingImageSource::maximumSide
        || qint64(stored.width()) * stored.height() > RecordingImageSource::maximumPixels)
        return nullptr;
    const int longest = std::max(stored.width(), stored.height());
    if (longest > maximumDimension) {
        const double scale = double(maximumDimension) / longest;
        reader.setScaledSize(QSize(std::max(1, int(std::lround(stored.width() * scale))),
                                   std::max(1, int(std::lround(stored.height() * scale)))));
    }
    QImage image = reader.read();
    if (image.isNull())
        return nullptr;
    return std::make_shared<const QImage>(std::move(image));
}

} // namespace RecordingOverlayArtwork
} // namespace veltrim
