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
#include <cstring>

namespace veltrim {

namespace {

// Decoding a picture of the largest accepted size as 32-bit pixels, plus room
// for the handler's own buffers.
constexpr int allocationLimitMiB = 1024 + 64;

bool isVectorFormat(const QByteArray &format)
{
    return format == "svg" || format == "svgz";
}

quint32 bigEndian16(const uchar *p)
{
    return (quint32(p[0]) << 8) | p[1];
}

quint32 bigEndian32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}

// The width of a pixel over its height for horizontal and vertical
// densities (pixels per unit); 1 unless both are positive.
double aspectOfDensities(double horizontal, double vertical)
{
    return horizontal > 0 && vertical > 0 ? vertical / horizontal : 1;
}

// The pixel aspect ratio in a JPEG file's JFIF header (APP0 "JFIF\0":
// version, unit, horizontal and vertical density). The densities give the
// ratio whatever their unit, including none. Segments are walked up to the
// image data, each length checked against the bytes there are.
double jfifPixelAspect(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return 1;
    qsizetype at = 2;
    while (size - at >= 4) {
        if (p[at] != 0xFF)
            return 1;
        const uchar marker = p[at + 1];
        if (marker == 0xFF) { // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // markers without a segment
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // image data, or the end: no header follows
            return 1;
        const qsizetype length = bigEndian16(p + at + 2);
        if (length < 2 || length > size - at - 2)
            return 1;
        // Length, "JFIF\0", version (2), unit (1), densities (2 + 2).
        if (marker == 0xE0 && length >= 14 && std::memcmp(p + at + 4, "JFIF", 5) == 0) {
            const uchar *fields = p + at + 9;
            return aspectOfDensities(bigEndian16(fields + 3), bigEndian16(fields + 5));
        }
        at += 2 + length;
    }
    return 1;
}

quint32 crc32Of(const uchar *data, qsizetype size)
{
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The pixel aspect ratio in a PNG file's pHYs chunk (pixels per unit
// horizontally and vertically, then the unit), which must come before the
// image data. A chunk whose checksum fails is ignored, as the decoder does.
double pngPixelAspect(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 8 || std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) != 0)
        return 1;
    qsizetype at = 8;
    // Each chunk: length, type, data, checksum of type and data.
    while (size - at >= 12) {
        const quint32 length = bigEndian32(p + at);
        if (length > quint32(size - at - 12))
            return 1;
        const uchar *type = p + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            return 1;
        if (std::memcmp(type, "pHYs", 4) == 0) {
            if (length != 9 || crc32Of(type, 4 + 9) != bigEndian32(type + 4 + 9))
                return 1;
            return aspectOfDensities(bigEndian32(type + 4), bigEndian32(type + 8));
        }
        at += 12 + qsizetype(length);
    }
    return 1;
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
    if (format == "png")
        source.m_pixelAspect = pngPixelAspect(bytes);
    else if (format == "jpeg" || format == "jpg")
        source.m_pixelAspect = jfifPixelAspect(bytes);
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
    // Square pixels first, by shrinking the side along which the stored
    // pixels lie denser (no pixels are made up); then within the maximum.
    // The orientation is applied after decoding and does not change either.
    QSizeF shown(stored);
    const double aspect = source.pixelAspectRatio();
    if (aspect > 1)
        shown.setHeight(shown.height() / aspect);
    else if (aspect < 1)
        shown.setWidth(shown.width() * aspect);
    const double longest = std::max(shown.width(), shown.height());
    const double scale = longest > maximumDimension ? maximumDimension / longest : 1.0;
    const QSize target(std::max(1, int(std::lround(shown.width() * scale))),
                       std::max(1, int(std::lround(shown.height() * scale))));
    if (budget && !budget->charge(target, stored))
        return nullptr;
    if (target != stored)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        return nullptr;
    // Its pixels are square now: it says so, or a project would store the
    // file's densities with it and squeeze it again when opened.
    if (image.dotsPerMeterX() != image.dotsPerMeterY())
        image.setDotsPerMeterY(image.dotsPerMeterX());
    return std::make_shared<const QImage>(std::move(image));
}

} // namespace RecordingOverlayArtwork
} // namespace veltrim
