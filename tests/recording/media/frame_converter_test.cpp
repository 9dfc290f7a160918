// The colour conversion of the recorder's pictures: BT.709 limited range from
// full-range R'G'B', each chroma sample from the four pixels it covers, and
// bands converted on several threads giving the very bytes of one whole
// conversion.
#include "MediaTestSupport.h"

#include "recording/RecordingFrameConverter.h"

#include <cmath>

using namespace veltrim;
using namespace veltrim::test;

namespace {

// Allocates a YUV 4:2:0 frame of the given size with its planes; a failed allocation is reported
// through the expectation, and the frame is still returned.
media::Frame yuvFrame(QSize size)
{
    media::Frame f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = size.width();
    f->height = size.height();
    EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
    return f;
}

// Reads one byte of a plane, with rows a linesize apart, which can be wider than the picture.
int sample(const media::Frame &f, int plane, int x, int y)
{
    return f->data[plane][y * f->linesize[plane] + x];
}

// The exact values, in floating point.
double lumaOf(QRgb c)
{
    // BT.709 luma weights on 0..255 values, scaled into 16..235: black gives 16, and white gives
    // 16 + 219 = 235.
    return 16 + 219 * (0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c)) / 255;
}
double blueDifference(QRgb c)
{
    // B' minus luma, divided by 1.8556, lies within ±0.5 of full scale, and 224 times that around
    // 128 spans 16..240; pure blue gives (255 - 18.41) / 1.8556 * 224 / 255 + 128 = 240.
    return 128 + 224 * (qBlue(c) - (0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c))) / 1.8556 / 255;
}
double redDifference(QRgb c)
{
    // The same for R' with divisor 1.5748; pure red gives (255 - 54.21) / 1.5748 * 224 / 255 + 128
    // = 240.
    return 128 + 224 * (qRed(c) - (0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c))) / 1.5748 / 255;
}

} // namespace

TEST(RecordingFrameConverter, GivesTheStandardValuesOfPlainColours)
{
    struct Case {
        QRgb colour;
        int y, cb, cr;
    };
    // Each value is the exact one rounded; for red, Y = 16 + 219 × 0.2126 = 62.56, giving 63.
    const Case cases[] = {
        {qRgb(0, 0, 0), 16, 128, 128},     {qRgb(255, 255, 255), 235, 128, 128}, {qRgb(128, 128, 128), 126, 128, 128},
        {qRgb(255, 0, 0), 63, 102, 240},   {qRgb(0, 255, 0), 173, 42, 26},       {qRgb(0, 0, 255), 32, 240, 118},
        {qRgb(255, 255, 0), 219, 16, 138}, {qRgb(0, 128, 128), 103, 141, 72},
    };
    // One band: the whole picture is converted in one piece.
    RecordingFrameConverter converter(8, 4, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.colour);
        QImage image(8, 4, QImage::Format_RGB32);
        image.fill(c.colour);
        media::Frame frame = yuvFrame(image.size());
        ASSERT_TRUE(converter.convert(image, frame.get()));
        // The fill is even, so any sample will do; (3, 1) is the last sample of the 4 × 2 chroma
        // planes.
        EXPECT_EQ(sample(frame, 0, 5, 3), c.y);
        EXPECT_EQ(sample(frame, 1, 3, 1), c.cb);
        EXPECT_EQ(sample(frame, 2, 3, 1), c.cr);
    }
}

TEST(RecordingFrameConverter, EverySampleWithinOneOfTheExactValueAndBandsGiveOneWholeConversion)
{
    struct Case {
        int width, height, bands;
    };
    for (const Case &c : {Case{64, 48, 3}, Case{100, 50, 7}, Case{1920, 1080, 2}, Case{3840, 2160, 0}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.bands << " bands");
        // The alpha varies from pixel to pixel, so a conversion that weighed it in would miss the
        // exact values.
        QImage image(c.width, c.height, QImage::Format_ARGB32);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                image.setPixel(x, y, qRgba((x * 5 + y) & 255, (y * 3) & 255, (x ^ y) & 255, (x * y) & 255));

        RecordingFrameConverter whole(c.width, c.height, 1);
        media::Frame reference = yuvFrame(image.size());
        ASSERT_TRUE(whole.convert(image, reference.get()));
        int worst = 0;
        // Every third pixel is checked; chroma only at even x and y, where a 2 × 2 block and its
        // chroma sample begin.
        for (int y = 0; y < c.height; y += 3) {
            for (int x = 0; x < c.width; x += 3) {
                const QRgb p = image.pixel(x, y);
                // The error is kept in hundredths and rounded, so a limit of 100 means one code
                // value.
                worst = std::max(worst, int(std::lround(std::abs(sample(reference, 0, x, y) - lumaOf(p)) * 100)));
                if (x % 2 || y % 2)
                    continue;
                // The chroma of the four pixels (alpha is not looked at).
                double cb = 0, cr = 0;
                for (const QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
                    cb += blueDifference(image.pixel(x + d.x(), y + d.y())) / 4;
                    cr += redDifference(image.pixel(x + d.x(), y + d.y())) / 4;
                }
                // The block at (x, y) has its chroma sample at (x / 2, y / 2).
                worst = std::max(worst, int(std::lround(std::abs(sample(reference, 1, x / 2, y / 2) - cb) * 100)));
                worst = std::max(worst, int(std::lround(std::abs(sample(reference, 2, x / 2, y / 2) - cr) * 100)));
            }
        }
        EXPECT_LE(worst, 100) << "a sample " << worst / 100.0 << " from the exact value";

        RecordingFrameConverter banded(c.width, c.height, c.bands);
        // With no band count given, the converter chooses one itself.
        if (c.bands == 0)
            EXPECT_GT(banded.bands(), 1) << "a large picture is split";
        media::Frame frame = yuvFrame(image.size());
        // Twice: the threads take every frame, not only the first.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(banded.convert(image, frame.get()));
            for (int plane = 0; plane < 3; ++plane) {
                // The chroma planes are half as wide and half as high; every size here is even.
                const int rows = plane == 0 ? c.height : c.height / 2;
                const int bytes = plane == 0 ? c.width : c.width / 2;
                for (int row = 0; row < rows; ++row) {
                    // Only the picture's bytes of each row are compared, since the padding past
                    // them may differ between the two frames.
                    ASSERT_EQ(std::memcmp(reference->data[plane] + row * reference->linesize[plane],
                                          frame->data[plane] + row * frame->linesize[plane], size_t(bytes)),
                              0)
                        << "plane " << plane << " row " << row;
                }
            }
        }
        // A picture of another size is refused, not cut.
        EXPECT_FALSE(banded.convert(image.scaled(c.width / 2 * 2 + 2, c.height), frame.get()));
    }
}
