#include "edit/RecordingOverlayArtwork.h"

#include <QBuffer>
#include <QColorSpace>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QMutex>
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

// The plate's top-left corner outside and along the rounding, as pixels to
// copy over the plate colour (transparent outside the arc).
const QImage &plateCorner()
{
    thread_local const QImage corner = [] {
        const int side = int(std::ceil(RecordingOverlayArtwork::plateRadius));
        QImage image(side, side, QImage::Format_RGBA8888_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.addRoundedRect(QRectF(0, 0, 4 * side, 4 * side), RecordingOverlayArtwork::plateRadius,
                            RecordingOverlayArtwork::plateRadius);
        QColor colour(Qt::black);
        colour.setAlphaF(RecordingOverlayArtwork::plateAlpha);
        painter.fillPath(path, colour);
        return image;
    }();
    return corner;
}

// The rounded plate over the whole bitmap: the plate colour everywhere, then
// the four corners replaced by the (mirrored) rounded corner.
void drawPlate(QImage &image)
{
    QColor colour(Qt::black);
    colour.setAlphaF(RecordingOverlayArtwork::plateAlpha);
    image.fill(colour);
    const QImage &corner = plateCorner();
    const int w = image.width();
    const int h = image.height();
    const int side = corner.width();
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, corner);
    painter.drawImage(w - side, 0, corner.mirrored(true, false));
    painter.drawImage(0, h - side, corner.mirrored(false, true));
    painter.drawImage(w - side, h - side, corner.mirrored(true, true));
}

// Rendered glyphs of the badge face, kept for later badges. Large text is
// drawn by Qt's raster engine as outlines, without its glyph cache, which is
// an order of magnitude slower than placing these coverage maps.
struct GlyphMap {
    QImage coverage; // Format_Alpha8
    QPoint offset;   // of the map's top-left from the glyph's origin
};

using GlyphCache = QHash<std::pair<QRawFont, quint32>, GlyphMap>;

// Keyed by the font itself (its engine, which the key keeps alive) and the
// glyph: fallback fonts need not have a family name. Emptied when the
// application object goes away, while the fonts still exist.
GlyphCache &glyphCache()
{
    static GlyphCache *cache = [] {
        auto *made = new GlyphCache;
        qAddPostRoutine([] { glyphCache().clear(); });
        return made;
    }();
    return *cache;
}

GlyphMap glyphMap(const QRawFont &font, quint32 glyph)
{
    static QMutex mutex;
    const QMutexLocker locker(&mutex);
    GlyphCache &cache = glyphCache();
    const std::pair<QRawFont, quint32> key(font, glyph);
    auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    if (cache.size() > 4096)
        cache.clear();
    GlyphMap map;
    map.coverage = font.alphaMapForGlyph(glyph, QRawFont::PixelAntialiasing);
    if (!map.coverage.isNull() && map.coverage.format() != QImage::Format_Alpha8)
        map.coverage = map.coverage.convertToFormat(QImage::Format_Alpha8);
    const QRectF bounds = font.boundingRect(glyph);
    map.offset = QPoint(int(std::floor(bounds.x())), int(std::floor(bounds.y())));
    cache.insert(key, map);
    return map;
}

// White lettering of one laid-out line over premultiplied RGBA pixels.
void drawLine(QImage &image, const QTextLine &line, QPointF origin)
{
    const QList<QGlyphRun> runs = line.glyphRuns();
    for (const QGlyphRun &run : runs) {
        const QRawFont font = run.rawFont();
        if (!font.isValid())
            continue;
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
            const GlyphMap map = glyphMap(font, glyphs[i]);
            if (map.coverage.isNull())
                continue;
            const int left = int(std::lround(origin.x() + positions[i].x())) + map.offset.x();
            const int top = int(std::lround(origin.y() + positions[i].y())) + map.offset.y();
            for (int y = 0; y < map.coverage.height(); ++y) {
                const int row = top + y;
                if (row < 0 || row >= image.height())
                    continue;
                const uchar *coverage = map.coverage.constScanLine(y);
                uchar *pixels = image.scanLine(row);
                for (int x = 0; x < map.coverage.width(); ++x) {
                    const int column = left + x;
                    const uint a = coverage[x];
                    if (a == 0 || column < 0 || column >= image.width())
                        continue;
                    uchar *p = pixels + 4 * column;
                    // White over premultiplied colour: every component,
                    // alpha included, becomes a + (1 - a) * component.
                    for (int c = 0; c < 4; ++c)
                        p[c] = uchar(a + (p[c] * (255 - a) + 127) / 255);
                }
            }
        }
    }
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
    if (!size.isValid() || size.isEmpty() || size.width() > maximumSide || size.height() > maximumSide ||
        qint64(size.width()) * size.height() > maximumPixels)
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

} // namespace RecordingOverlayArtwork

bool RecordingPixelBudget::charge(QSize kept, QSize working)
{
    const auto bytes = [](QSize size) { return size.isValid() ? 4 * qint64(size.width()) * size.height() : 0; };
    const qint64 keptBytes = bytes(kept);
    if (keptBytes + bytes(working) > m_left)
        return false;
    m_left -= keptBytes;
    return true;
}

namespace RecordingOverlayArtwork {

RecordingBitmap text(const QString &words, RecordingPixelBudget *budget)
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
    if (!size || (budget && !budget->charge(*size)))
        return nullptr;

    QImage image(*size, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return nullptr;
    image.setColorSpace(QColorSpace::SRgb);
    drawPlate(image);

    // The text rectangle is 2 pixels wider than the measured text; each line
    // is centred across it, the first line at the top.
    const double textWidth = size->width() - 2 * horizontalInset;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const double x = horizontalInset + (textWidth - line.naturalTextWidth()) / 2;
        drawLine(image, line, QPointF(x, verticalInset));
    }
    return std::make_shared<const QImage>(std::move(image));
}

RecordingBitmap thumbnail(const RecordingImageSource &source, int maximumDimension, RecordingPixelBudget *budget)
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
    if (!stored.isValid() || stored.isEmpty() || stored.width() > RecordingImageSource::maximumSide ||
        stored.height() > RecordingImageSource::maximumSide ||
        qint64(stored.width()) * stored.height() > RecordingImageSource::maximumPixels)
        return nullptr;
    // The size kept: within the maximum, never enlarged.
    const int longest = std::max(stored.width(), stored.height());
    const double scale = longest > maximumDimension ? double(maximumDimension) / longest : 1.0;
    const QSize target(std::max(1, int(std::lround(stored.width() * scale))),
                       std::max(1, int(std::lround(stored.height() * scale))));
    if (budget && !budget->charge(target, stored))
        return nullptr;
    if (target != stored)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        return nullptr;
    return std::make_shared<const QImage>(std::move(image));
}

} // namespace RecordingOverlayArtwork
} // namespace veltrim
