// The camera inset's mask and its placement over the
// screen picture, and the writer's bit-rate rule.
#include "MediaTestSupport.h"

#include "recording/CameraComposition.h"
#include "recording/RecordingMediaError.h"
#include "recording/RecordingVideoWriter.h"

#include <QPainterPath>

using namespace veltrim;

namespace {

// Covers `in` with a picture of `picture`'s proportions, centred (the camera
// settings' rule, written out here for the tests).
QRectF aspectFill(const QSizeF &picture, const QRectF &in)
{
    const double scale = std::max(in.width() / picture.width(), in.height() / picture.height());
    const QSizeF size = picture * scale;
    return QRectF(in.center().x() - size.width() / 2, in.center().y() - size.height() / 2, size.width(), size.height());
}

QPainterPath ellipse(const QRectF &in)
{
    QPainterPath path;
    path.addEllipse(in);
    return path;
}

} // namespace

TEST(CameraComposition, CircleMaskCoversTheIntegralRectangleAndIsDrawnFromTheExactOne)
{
    // y up, canvas 200 pixels high: the rectangle's rows are 200 - 80.7 =
    // 119.3 down to 200 - 20.2 = 179.8, so whole rows 119 to 179.
    const QRectF frame(10.4, 20.2, 60.2, 60.5);
    const CameraMask mask = CameraComposition::makeMask(ellipse(frame), frame, 200);
    EXPECT_EQ(mask.area, QRect(QPoint(10, 119), QPoint(70, 179)));
    ASSERT_EQ(mask.coverage.size(), mask.area.size());
    ASSERT_EQ(mask.coverage.format(), QImage::Format_Alpha8);

    const auto coverage = [&](double x, double yDown) {
        return mask.coverage.pixelColor(int(x) - mask.area.left(), int(yDown) - mask.area.top()).alpha();
    };
    const QPointF centre(frame.center().x(), 200 - frame.center().y());
    EXPECT_EQ(coverage(centre.x(), centre.y()), 255);
    // The corners of the integral rectangle lie outside the circle.
    EXPECT_EQ(mask.coverage.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(mask.coverage.pixelColor(mask.area.width() - 1, mask.area.height() - 1).alpha(), 0);
    // Just inside and outside the exact circle along the horizontal axis:
    // radius 30.1 from x 40.5.
    EXPECT_EQ(coverage(centre.x() + 28.5, centre.y()), 255);
    EXPECT_EQ(coverage(centre.x() - 29.5, centre.y()), 255);
    EXPECT_EQ(coverage(centre.x(), centre.y() - 29.5), 255);
    EXPECT_EQ(coverage(centre.x() + 22, centre.y() + 22), 0); // beyond the circle diagonally
    // The edge pixels are partly covered (soft edge), not all-or-nothing.
    bool partial = false;
    for (int x = 0; x < mask.coverage.width(); ++x) {
        const int a = mask.coverage.pixelColor(x, mask.coverage.height() / 2).alpha();
        partial = partial || (a > 0 && a < 255);
    }
    EXPECT_TRUE(partial);
}

TEST(CameraComposition, MaskThatCannotBeDrawnIsVideoErrorFive)
{
    try {
        CameraComposition::makeMask(ellipse(QRectF(0, 0, 0, 0)), QRectF(5, 5, 0, 0), 100);
        FAIL() << "an empty mask was made";
    } catch (const RecordingMediaError &failure) {
        EXPECT_EQ(failure.error().domain, QStringLiteral("VeltrimVideo"));
        EXPECT_EQ(failure.error().code, 5);
        EXPECT_EQ(failure.error().message, QStringLiteral("Could not add the camera to the video."));
    }
}

TEST(CameraComposition, PlacesThePictureByShapeAndLeavesTheScreenElsewhere)
{
    const QSize canvas(320, 180);
    QImage screen(canvas, QImage::Format_RGB32);
    screen.fill(qRgb(0, 0, 255));
    // A 4:3 camera picture: left half green, right half red, so the aspect
    // fill's cropping shows.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(qRgb(0, 255, 0));
    for (int y = 0; y < 48; ++y)
        for (int x = 32; x < 64; ++x)
            picture.setPixel(x, y, qRgb(255, 0, 0));

    // A square inset at the bottom right (y up): x 200..280, y 20..100, so
    // picture rows 80..160.
    const QRectF frame(200, 20, 80, 80);
    struct Case {
        const char *shape;
        std::optional<QPainterPath> outline;
    };
    for (const Case &c : {Case{"rectangle", std::nullopt}, Case{"circle", ellipse(frame)}}) {
        SCOPED_TRACE(c.shape);
        const CameraComposition composition(canvas, CameraInsetGeometry{frame, c.outline, aspectFill},
                                            [&] { return std::optional<QImage>(picture); });
        EXPECT_EQ(composition.frameInPicture(), QRectF(200, 80, 80, 80));
        const QImage out = composition.compose(screen);
        ASSERT_EQ(out.size(), canvas);
        // Covering an 80×80 square with a 4:3 picture crops its sides: the
        // green left half and the red right half meet at the centre.
        EXPECT_EQ(out.pixel(215, 120), qRgb(0, 255, 0));
        EXPECT_EQ(out.pixel(265, 120), qRgb(255, 0, 0));
        // Outside the inset: the screen.
        EXPECT_EQ(out.pixel(100, 50), qRgb(0, 0, 255));
        EXPECT_EQ(out.pixel(195, 120), qRgb(0, 0, 255));
        EXPECT_EQ(out.pixel(240, 165), qRgb(0, 0, 255));
        // The inset's corner: picture for the rectangle, screen for the circle.
        EXPECT_EQ(out.pixel(202, 82), c.outline ? qRgb(0, 0, 255) : qRgb(0, 255, 0));
        // The screen picture itself is untouched.
        EXPECT_EQ(screen.pixel(240, 120), qRgb(0, 0, 255));
    }

    // No camera picture: the screen as it is.
    const CameraComposition none(canvas, CameraInsetGeometry{frame, std::nullopt, aspectFill},
                                 [] { return std::optional<QImage>(); });
    EXPECT_EQ(none.compose(screen), screen);
}

TEST(RecordingVideoWriter, AverageBitRateFollowsThePixelRate)
{
    struct Case {
        int width, height, fps;
        int64_t bitRate;
    };
    for (const Case &c : {
             Case{1000, 800, 30, 8000000},   // exactly 24,000,000 pixels a second
             Case{1920, 1080, 60, 41472000}, //
             Case{1920, 1080, 30, 20736000}, //
             Case{1280, 720, 30, 9216000},   //
             Case{800, 600, 30, 8000000},    // below: the floor
             Case{998, 800, 30, 8000000},    // just below
             Case{3840, 2160, 30, 82944000}, //
         }) {
        EXPECT_EQ(RecordingVideoWriter::averageBitRate(c.width, c.height, c.fps), c.bitRate)
            << c.width << "x" << c.height << "@" << c.fps;
    }
}
