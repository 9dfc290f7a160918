#include "EditTestSupport.h"

#include "edit/RecordingOverlayArtwork.h"

#include <QBuffer>
#include <QFile>
#include <QFontMetricsF>
#include <QImageWriter>

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cmath>

using namespace veltrim;

namespace {

class ArtworkTest : public ::testing::Test
{
protected:
    void SetUp() override { test::useDejaVuSans(); }

    // The badge face measured independently of the artwork code. DejaVu Sans
    // has no semibold face; the semibold request resolves to its bold one.
    static QFont measuringFont()
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(80);
        font.setWeight(QFont::Bold);
        return font;
    }
};

// The CRC-32 of PNG chunks.
quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendChunk(QByteArray &png, const QByteArray &type, const QByteArray &payload)
{
    const auto appendWord = [&png](quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.append(char((v >> shift) & 0xFF));
    };
    appendWord(quint32(payload.size()));
    const QByteArray body = type + payload;
    png.append(body);
    appendWord(crc32Of(body));
}

// A well-formed PNG declaring the given size whose picture data is garbage.
QByteArray pngWithBrokenData(quint32 width, quint32 height)
{
    QByteArray header;
    for (quint32 v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            header.append(char((v >> shift) & 0xFF));
    }
    header.append("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", QByteArray("\x78\x9c garbage", 10));
    appendChunk(png, "IEND", {});
    return png;
}

// A JPEG file with an Exif orientation mark (an APP1 segment after the JFIF
// header); 6 means the stored picture is to be turned a quarter clockwise.
// (Qt's own writer turns the pixels instead of marking them.)
QByteArray withOrientation(QByteArray jpeg, quint16 orientation)
{
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("MM\0\x2a\0\0\0\x08", 8);       // big-endian TIFF header, first directory at 8
    exif += QByteArray("\0\x01", 2);                   // one entry:
    exif += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // orientation, one 16-bit value
    exif += char(orientation >> 8);
    exif += char(orientation & 0xFF);
    exif += QByteArray(2 + 4, '\0'); // padding, no next directory
    QByteArray segment("\xFF\xE1", 2);
    const int length = int(exif.size()) + 2;
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += exif;
    EXPECT_EQ(jpeg.mid(0, 4), QByteArray("\xFF\xD8\xFF\xE0", 4));
    const int afterJfif = 4 + ((quint8(jpeg[4]) << 8) | quint8(jpeg[5]));
    jpeg.insert(afterJfif, segment);
    return jpeg;
}

} // namespace

TEST_F(ArtworkTest, OneWordIsItsMeasuredSizePlusInsets)
{
    const QFontMetricsF metrics(measuringFont());
    for (const QString word : {QStringLiteral("Hello"), QStringLiteral("Veltrim"), QStringLiteral("i")}) {
        const RecordingBitmap badge = RecordingOverlayArtwork::text(word);
        ASSERT_TRUE(badge) << word.toStdString();
        EXPECT_EQ(badge->width(), int(std::ceil(metrics.horizontalAdvance(word))) + 74) << word.toStdString();
        EXPECT_EQ(badge->height(), int(std::ceil(metrics.height() + std::max(0.0, metrics.leading()))) + 46)
            << word.toStdString();
        EXPECT_EQ(badge->format(), QImage::Format_RGBA8888_Premultiplied);
    }
}

TEST_F(ArtworkTest, EmptyTextGivesNothingAndSpacesGiveABadge)
{
    EXPECT_FALSE(RecordingOverlayArtwork::text(QString()));
    const RecordingBitmap spaces = RecordingOverlayArtwork::text(QStringLiteral("   "));
    ASSERT_TRUE(spaces);
    EXPECT_GT(spaces->height(), 46);
}

TEST_F(ArtworkTest, CharactersWithoutAnyFontStillMakeABadge)
{
    // Unassigned and rarely covered code points next to ordinary ones.
    const RecordingBitmap badge = RecordingOverlayArtwork::text(QStringLiteral("A\u0A0B\u0C12\U000E01EF B"));
    ASSERT_TRUE(badge);
    EXPECT_GT(badge->width(), 74);
}

TEST_F(ArtworkTest, BadgeHeightLimit)
{
    // The rule itself, at the exact boundary.
    EXPECT_EQ(RecordingOverlayArtwork::badgeSize({100, 4000}), QSize(100 + 74, 4000 + 46));
    EXPECT_FALSE(RecordingOverlayArtwork::badgeSize({100, 4000.01}));
    EXPECT_FALSE(RecordingOverlayArtwork::badgeSize({0, 0}));
    EXPECT_EQ(RecordingOverlayArtwork::badgeSize({5000, 10.2}), QSize(1120 + 74, 11 + 46));

    // Real text: as many lines as fit in 4000 pixels, then one more.
    const RecordingBitmap one = RecordingOverlayArtwork::text(QStringLiteral("x"));
    ASSERT_TRUE(one);
    const int lineHeight = one->height() - 46;
    const int fitting = 4000 / lineHeight;
    const auto lines = [](int count) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list.append(QStringLiteral("x"));
        return list.join(u'\n');
    };
    const RecordingBitmap tallest = RecordingOverlayArtwork::text(lines(fitting));
    ASSERT_TRUE(tallest);
    EXPECT_EQ(tallest->height(), fitting * lineHeight + 46);
    EXPECT_FALSE(RecordingOverlayArtwork::text(lines(fitting + 1)));
}

TEST_F(ArtworkTest, LongTextWrapsWithinTheWidthLimit)
{
    const RecordingBitmap one = RecordingOverlayArtwork::text(QStringLiteral("x"));
    ASSERT_TRUE(one);
    const int lineHeight = one->height() - 46;
    struct Case {
        const char *name;
        QString text;
    };
    const Case cases[] = {
        {"words", QStringLiteral("The quick brown fox jumps over the lazy dog and keeps on running")},
        {"one long word", QString(60, u'W')},
    };
    for (const Case &c : cases) {
        const RecordingBitmap badge = RecordingOverlayArtwork::text(c.text);
        ASSERT_TRUE(badge) << c.name;
        EXPECT_LE(badge->width(), 1194) << c.name;
        EXPECT_GE(badge->height(), 2 * lineHeight + 46) << c.name;
    }
}

TEST_F(ArtworkTest, PlateCornersAndCentredLines)
{
    // Left-to-right and right-to-left words; the second line is shorter.
    const QString texts[] = {QStringLiteral("Wide first line\nab"),
                             QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD\nab")};
    for (const QString &text : texts) {
        const RecordingBitmap badge = RecordingOverlayArtwork::text(text);
        ASSERT_TRUE(badge);
        const QImage image = badge->convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const int w = image.width();
        const int h = image.height();
        // Corners outside the rounding are fully transparent.
        for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0);
        // The plate away from the lettering: black at alpha 0.74.
        const QRgb plate = image.pixel(w / 2, 5);
        EXPECT_NEAR(qAlpha(plate), 189, 1);
        EXPECT_EQ(qRed(plate), 0);

        // Each line's lettering is centred on the plate.
        const int lineHeight = (h - 46) / 2;
        for (int line = 0; line < 2; ++line) {
            int left = w, right = -1;
            for (int y = 22 + line * lineHeight; y < 22 + (line + 1) * lineHeight; ++y) {
                for (int x = 0; x < w; ++x) {
                    if (qRed(image.pixel(x, y)) > 128) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
            }
            ASSERT_GE(right, left) << "line " << line << " has lettering";
            EXPECT_NEAR((left + right) / 2.0, w / 2.0, 6) << "line " << line;
        }
    }
}

TEST_F(ArtworkTest, ThumbnailsAreBoundedAndNeverUpscaled)
{
    QImage picture(4000, 3000, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const auto source = RecordingImageSource::fromData(test::encoded(picture, "png", 100));
    ASSERT_TRUE(source);
    struct Case {
        int maximum;
        QSize size;
    };
    for (const Case &c : {Case{1920, {1920, 1440}}, Case{8192, {4000, 3000}}, Case{4000, {4000, 3000}}}) {
        const RecordingBitmap thumbnail = RecordingOverlayArtwork::thumbnail(*source, c.maximum);
        ASSERT_TRUE(thumbnail) << c.maximum;
        EXPECT_EQ(thumbnail->size(), c.size) << c.maximum;
    }
}

TEST_F(ArtworkTest, SidewaysPhotoComesOutUpright)
{
    // Stored 400 x 200, marked as turned a quarter; the left half red.
    QImage stored(400, 200, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            stored.setPixel(x, y, qRgb(255, 0, 0));
    const QByteArray bytes = withOrientation(test::encoded(stored, "jpeg"), 6);

    const auto source = RecordingImageSource::fromData(bytes);
    ASSERT_TRUE(source);
    const RecordingBitmap upright = RecordingOverlayArtwork::thumbnail(*source, 8192);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->size(), QSize(200, 400));
    // Turned clockwise: the stored left half is now the top half.
    EXPECT_GT(qRed(upright->pixel(100, 50)), 200);
    EXPECT_GT(qBlue(upright->pixel(100, 350)), 200);

    const RecordingBitmap small = RecordingOverlayArtwork::thumbnail(*source, 100);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(50, 100));
}

TEST_F(ArtworkTest, ThumbnailsMakePixelsSquare)
{
    // 400 x 200 stored pixels, the left half red, with densities in pixels
    // per metre; 2835 and 5670 make a pixel twice as wide as tall.
    const auto picture = [](int perMetreX, int perMetreY) {
        QImage image(400, 200, QImage::Format_RGB32);
        image.fill(Qt::blue);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                image.setPixel(x, y, qRgb(255, 0, 0));
        image.setDotsPerMeterX(perMetreX);
        image.setDotsPerMeterY(perMetreY);
        return image;
    };
    const auto saved = [](const QImage &image, const char *format) { return test::encoded(image, format); };
    const QImage wide = picture(2835, 5670);
    const QImage tall = picture(5670, 2835);

    // A JFIF header whose densities have no unit only give the ratio.
    QByteArray unitless = saved(wide, "jpeg");
    const qsizetype jfif = unitless.indexOf(QByteArray("JFIF\0", 5));
    ASSERT_GT(jfif, 0);
    unitless.replace(jfif + 7, 5, QByteArray("\x00\x00\x01\x00\x02", 5));
    // A pHYs chunk whose checksum fails is ignored, as the decoder ignores it.
    QByteArray badChecksum = saved(wide, "png");
    const qsizetype phys = badChecksum.indexOf("pHYs");
    ASSERT_GT(phys, 0);
    badChecksum[phys + 4 + 9 + 3] = char(badChecksum[phys + 4 + 9 + 3] ^ 1);

    struct Case {
        const char *name;
        QByteArray bytes;
        int maximum;
        QSize size;
    };
    const Case cases[] = {
        {"PNG, square pixels", saved(picture(2835, 2835), "png"), 8192, {400, 200}},
        {"PNG, wide pixels", saved(wide, "png"), 8192, {400, 100}},
        {"PNG, tall pixels", saved(tall, "png"), 8192, {200, 200}},
        {"PNG, wide pixels, bounded", saved(wide, "png"), 100, {100, 25}},
        {"PNG, checksum of pHYs wrong", badChecksum, 8192, {400, 200}},
        {"JPEG, square pixels", saved(picture(2835, 2835), "jpeg"), 8192, {400, 200}},
        {"JPEG, wide pixels", saved(wide, "jpeg"), 8192, {400, 100}},
        {"JPEG, tall pixels", saved(tall, "jpeg"), 8192, {200, 200}},
        {"JPEG, densities without a unit", unitless, 8192, {400, 100}},
        {"JPEG, wide pixels, marked to turn a quarter", withOrientation(saved(wide, "jpeg"), 6), 8192, {100, 400}},
    };
    for (const Case &c : cases) {
        const auto source = RecordingImageSource::fromData(c.bytes);
        ASSERT_TRUE(source) << c.name;
        const RecordingBitmap thumbnail = RecordingOverlayArtwork::thumbnail(*source, c.maximum);
        ASSERT_TRUE(thumbnail) << c.name;
        EXPECT_EQ(thumbnail->size(), c.size) << c.name;
        // The red half is still the left (after the quarter turn, the top).
        const bool turned = c.size.height() > c.size.width() * 2;
        const QPoint red =
            turned ? QPoint(c.size.width() / 2, c.size.height() / 4) : QPoint(c.size.width() / 4, c.size.height() / 2);
        EXPECT_GT(qRed(thumbnail->pixel(red)), 200) << c.name;
        EXPECT_LT(qBlue(thumbnail->pixel(red)), 60) << c.name;
    }
}

TEST_F(ArtworkTest, BudgetIsChargedBeforeAllocating)
{
    // Badges and pictures come out while the budget pays for them, at 4
    // bytes a pixel, a picture with its stored size while it is decoded.
    const RecordingBitmap badge = RecordingOverlayArtwork::text(QStringLiteral("Hello"));
    ASSERT_TRUE(badge);
    const qint64 badgeBytes = 4 * qint64(badge->width()) * badge->height();
    RecordingPixelBudget forBadges(2 * badgeBytes);
    EXPECT_TRUE(RecordingOverlayArtwork::text(QStringLiteral("Hello"), &forBadges));
    EXPECT_TRUE(RecordingOverlayArtwork::text(QStringLiteral("Hello"), &forBadges));
    EXPECT_FALSE(RecordingOverlayArtwork::text(QStringLiteral("Hello"), &forBadges));
    EXPECT_EQ(forBadges.left(), 0);

    // 1000 x 500 stored, 200 x 100 kept: 2,000,000 bytes while decoding.
    QImage picture(1000, 500, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    const auto source = RecordingImageSource::fromData(test::encoded(picture, "png"));
    ASSERT_TRUE(source);
    RecordingPixelBudget tooSmall(2'000'000 + 80'000 - 1);
    EXPECT_FALSE(RecordingOverlayArtwork::thumbnail(*source, 200, &tooSmall));
    EXPECT_EQ(tooSmall.left(), 2'000'000 + 80'000 - 1);
    RecordingPixelBudget enough(2'000'000 + 80'000);
    EXPECT_TRUE(RecordingOverlayArtwork::thumbnail(*source, 200, &enough));
    EXPECT_EQ(enough.left(), 2'000'000);
}

TEST_F(ArtworkTest, LargestAcceptedPictureDecodes)
{
    QImage picture(8192, 8192, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    // Compressed, a white picture is a file of a few hundred kilobytes that
    // is quick to write (stored, its 256 MiB were copied over and over as
    // the buffer grew); decoding still needs the full 256 MiB.
    const auto source = RecordingImageSource::fromData(test::encoded(picture, "png"));
    ASSERT_TRUE(source);
    const RecordingBitmap decoded = RecordingOverlayArtwork::thumbnail(*source, 8192);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), QSize(8192, 8192));
}

TEST_F(ArtworkTest, RefusedPictures)
{
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                           "<rect width=\"10\" height=\"10\" fill=\"red\"/></svg>";
    const Case cases[] = {
        {"not a picture", QByteArray("this is not a picture at all")},
        {"empty", QByteArray()},
        {"side above 32768", pngWithBrokenData(40000, 10)},
        {"more than 256 megapixels", pngWithBrokenData(20000, 20000)},
        {"vector picture from bytes", svg},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(RecordingImageSource::fromData(c.bytes)) << c.name;

    // Within the limits but with no picture data: opens, cannot decode.
    const auto broken = RecordingImageSource::fromData(pngWithBrokenData(100, 100));
    ASSERT_TRUE(broken);
    EXPECT_FALSE(RecordingOverlayArtwork::thumbnail(*broken, 8192));
}

TEST_F(ArtworkTest, PictureFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("p.png"));
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(png));
    const auto source = RecordingImageSource::fromFile(png);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->storedSize(), QSize(30, 20));

    // A FIFO is neither waited on nor read.
    const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(RecordingImageSource::fromFile(fifo));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    EXPECT_FALSE(RecordingImageSource::fromFile(dir.path()));
    EXPECT_FALSE(RecordingImageSource::fromFile(dir.filePath(QStringLiteral("missing.png"))));
}
