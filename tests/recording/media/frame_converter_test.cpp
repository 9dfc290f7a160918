// The banded colour conversion gives the very bytes of one whole conversion.
#include "MediaTestSupport.h"

#include "recording/RecordingFrameConverter.h"

using namespace veltrim;
using namespace veltrim::test;

TEST(RecordingFrameConverter, BandsGiveTheSameFrameAsOneWholeConversion)
{
    struct Case {
        int width, height, bands;
    };
    for (const Case &c : {Case{64, 48, 1}, Case{100, 50, 3}, Case{1920, 1080, 0}, Case{320, 242, 8}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.bands << " bands");
        QImage image(c.width, c.height, QImage::Format_RGB32);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                image.setPixel(x, y, qRgb((x * 5 + y) & 255, (y * 3) & 255, (x ^ y) & 255));

        const auto frame = [&] {
            media::Frame f(av_frame_alloc());
            f->format = AV_PIX_FMT_YUV420P;
            f->width = c.width;
            f->height = c.height;
            EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
            return f;
        };
        media::Frame whole = frame();
        media::ScaleContext reference(sws_getContext(c.width, c.height, AV_PIX_FMT_BGRA, c.width, c.height,
                                                     AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr));
        const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(reference.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        const uint8_t *planes[4] = {image.constBits(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(reference.get(), planes, strides, 0, c.height, whole->data, whole->linesize);

        RecordingFrameConverter converter(c.width, c.height, c.bands);
        if (c.bands == 0)
            EXPECT_GT(converter.bands(), 1); // a 1080p picture is split
        media::Frame banded = frame();
        // Twice: the threads take every frame, not only the first.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(converter.convert(image, banded.get()));
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = plane == 0 ? c.height : c.height / 2;
                const int bytes = plane == 0 ? c.width : c.width / 2;
                for (int row = 0; row < rows; ++row) {
                    ASSERT_EQ(std::memcmp(whole->data[plane] + row * whole->linesize[plane],
                                          banded->data[plane] + row * banded->linesize[plane], size_t(bytes)),
                              0)
                        << "plane " << plane << " row " << row;
                }
            }
        }
        // A picture of another size is refused, not cut.
        EXPECT_FALSE(converter.convert(image.scaled(c.width / 2 * 2 + 2, c.height), banded.get()));
    }
}
