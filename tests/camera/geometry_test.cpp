// The inset's geometry: its rectangle in a canvas, the shape outlines, the
// aspect-fill rule, and the drawing in rows running down (the one flip).
#include "camera/CameraInsetDrawing.h"
#include "camera/RecordingCameraSettings.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

using namespace veltrim;

namespace {

RecordingCameraSettings with(double x, double y, double size, std::optional<QString> shape = std::nullopt)
{
    RecordingCameraSettings s;
    s.x = x;
    s.y = y;
    s.size = size;
    s.savedShape = std::move(shape);
    return s;
}

void expectRect(const QRectF &actual, const QRectF &expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

} // namespace

TEST(CameraInsetFrame, PlacesAndSizesTheInsetInItsCanvas)
{
    const double nan = std::nan("");
    const struct {
        const char *name;
        QRectF canvas;
        RecordingCameraSettings settings;
        QRectF expected; // y up
    } cases[] = {
        {"defaults near the bottom-right", {0, 0, 1920, 1080}, {}, {1513.2, 24.3, 360, 270}},
        {"circle clamped to 0.65 at the bottom-right",
         {0, 0, 1280, 720},
         with(1, 0, 0.9, "circle"),
         {812, 0, 468, 468}},
        {"portrait at the largest size", {0, 0, 1920, 1080}, with(0, 0, 0.65, "portrait"), {0, 0, 526.5, 702}},
        {"size 0.05 acts as 0.12", {0, 0, 1920, 1080}, with(0, 0, 0.05), {0, 0, 172.8, 129.6}},
        {"x -0.3 acts as 0, x 1.7 as 1", {0, 0, 1920, 1080}, with(-0.3, 1.7, 0.25), {0, 810, 360, 270}},
        {"x 1.7 acts as 1", {0, 0, 1920, 1080}, with(1.7, 0, 0.25), {1560, 0, 360, 270}},
        {"an unknown shape is the 4:3 rectangle", {0, 0, 1920, 1080}, with(0, 0, 0.25, "Circle"), {0, 0, 360, 270}},
        {"not-a-number position and size take their lower bounds",
         {0, 0, 1920, 1080},
         with(nan, nan, nan),
         {0, 0, 172.8, 129.6}},
        {"a canvas away from the origin", {100, 50, 800, 600}, with(1, 1, 0.5), {500, 350, 400, 300}},
        {"a tall canvas limits by its width", {0, 0, 400, 1000}, with(0, 0, 0.5, "star"), {0, 0, 200, 200}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(c.settings.frame(c.canvas), c.expected, 1e-6);
    }
}

TEST(CameraShapes, StoredTextsAspectsAndOutlines)
{
    const struct {
        const char *raw;
        RecordingCameraShape::Value shape;
        double aspect;
    } shapes[] = {{"rectangle", RecordingCameraShape::rectangle, 4.0 / 3.0},
                  {"circle", RecordingCameraShape::circle, 1},
                  {"portrait", RecordingCameraShape::portrait, 0.75},
                  {"heart", RecordingCameraShape::heart, 1},
                  {"star", RecordingCameraShape::star, 1}};
    for (const auto &s : shapes) {
        SCOPED_TRACE(s.raw);
        const auto parsed = RecordingCameraShape::fromRawValue(QString::fromLatin1(s.raw));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, s.shape);
        EXPECT_EQ(parsed->rawValue(), QString::fromLatin1(s.raw));
        EXPECT_DOUBLE_EQ(parsed->aspect(), s.aspect);
    }
    for (const char *bad : {"Circle", "", "square", " star"})
        EXPECT_FALSE(RecordingCameraShape::fromRawValue(QString::fromLatin1(bad))) << bad;

    // Rectangles are the rectangle itself; the circle stays inside it.
    const QRectF r(10, 20, 40, 30);
    EXPECT_EQ(RecordingCameraShape(RecordingCameraShape::portrait).path(r).boundingRect(), r);
    EXPECT_TRUE(RecordingCameraShape(RecordingCameraShape::circle).path(r).contains(r.center()));
    EXPECT_FALSE(RecordingCameraShape(RecordingCameraShape::circle).path(r).contains(QPointF(11, 21)));
}

TEST(CameraShapes, StarAndHeartVerticesInTheUnitSquare)
{
    const QPainterPath star = RecordingCameraShape(RecordingCameraShape::star).path(QRectF(0, 0, 1, 1));
    const QPointF vertices[] = {{0.5, 0.97}, {0.3707, 0.6480}, {0.0245, 0.6245}, {0.2908, 0.4020}, {0.2061, 0.0655},
                                {0.5, 0.25}, {0.7939, 0.0655}, {0.7092, 0.4020}, {0.9755, 0.6245}, {0.6293, 0.6480}};
    ASSERT_GE(star.elementCount(), 10);
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(star.elementAt(k).x, vertices[k].x(), 5e-5);
        EXPECT_NEAR(star.elementAt(k).y, vertices[k].y(), 5e-5);
    }

    // The heart scaled onto a rectangle: its point at (0.5, 0.04) of it, the
    // lobes reaching about 0.971 and never past the top.
    const QRectF r(100, 200, 50, 80);
    const QPainterPath heart = RecordingCameraShape(RecordingCameraShape::heart).path(r);
    EXPECT_NEAR(heart.elementAt(0).x, 125, 1e-9);
    EXPECT_NEAR(heart.elementAt(0).y, 203.2, 1e-9);
    const QRectF bounds = heart.boundingRect();
    EXPECT_NEAR(bounds.top(), 203.2, 1e-6);
    EXPECT_NEAR((bounds.bottom() - 200) / 80, 0.971, 0.002);
    EXPECT_NEAR(bounds.left(), 100, 1e-6);
    EXPECT_NEAR(bounds.right(), 150, 1e-6);
}

TEST(CameraImageFrame, CoversTheRectangleKeepingProportions)
{
    const struct {
        const char *name;
        QSizeF image;
        QRectF in;
        QRectF expected;
    } cases[] = {
        {"640x480 in a square", {640, 480}, {0, 0, 100, 100}, {-100.0 / 6, 0, 400.0 / 3, 100}},
        {"portrait picture in a wide inset", {480, 640}, {10, 10, 400, 300}, {10, -320.0 / 3, 400, 1600.0 / 3}},
        {"same proportions fill exactly", {1280, 720}, {5, 5, 160, 90}, {5, 5, 160, 90}},
        {"an empty picture gives the rectangle", {0, 0}, {1, 2, 30, 40}, {1, 2, 30, 40}},
        {"a picture without height gives the rectangle", {640, 0}, {1, 2, 30, 40}, {1, 2, 30, 40}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(RecordingCameraSettings::imageFrame(c.image, c.in), c.expected, 1e-9);
    }
    EXPECT_EQ(RecordingCameraSettings::imageFrame(QImage(), QRectF(1, 2, 3, 4)), QRectF(1, 2, 3, 4));
}

namespace {

// The shape alone, filled white over black in a 64x64 picture of rows
// running down, as the recording draws it: the y-up outline flipped once.
QImage renderedShape(RecordingCameraShape shape)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(yUpToRows(64).map(shape.path(QRectF(0, 0, 64, 64))), Qt::white);
    return image;
}

bool lit(const QImage &image, int x, int y)
{
    return qRed(image.pixel(x, y)) > 127;
}

} // namespace

TEST(CameraShapes, RenderedInRowsRunningDownTheHeartPointsDownAndTheStarUp)
{
    const QImage heart = renderedShape(RecordingCameraShape::heart);
    EXPECT_TRUE(lit(heart, 32, 59)) << "the heart's point is at the bottom";
    EXPECT_FALSE(lit(heart, 5, 59)) << "no lobe at the bottom left";
    EXPECT_TRUE(lit(heart, 16, 8)) << "a lobe at the top left";
    EXPECT_TRUE(lit(heart, 48, 8)) << "a lobe at the top right";
    EXPECT_FALSE(lit(heart, 32, 5)) << "the notch between the lobes at the top";

    const QImage star = renderedShape(RecordingCameraShape::star);
    EXPECT_TRUE(lit(star, 32, 8)) << "the star's point is at the top";
    EXPECT_FALSE(lit(star, 32, 58)) << "between the two lower points, at the bottom";
    EXPECT_TRUE(lit(star, 15, 56)) << "the lower-left point";
    EXPECT_TRUE(lit(star, 48, 56)) << "the lower-right point";
    EXPECT_FALSE(lit(star, 15, 8)) << "nothing at the top left";
}

TEST(CameraInsetDrawing, DefaultInsetLandsBottomRightInOutputPixels)
{
    // A red camera picture drawn by the default settings into a 64x64 frame.
    QImage frame(64, 64, QImage::Format_RGB32);
    frame.fill(Qt::black);
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const CameraInset inset = CameraInset::make(RecordingCameraSettings{}, frame.size());
    {
        QPainter painter(&frame);
        inset.draw(painter, picture);
    }
    // 16x12 at (46.56, 1.56) y up: edges snapped to 47..63 and, flipped,
    // rows 50..62.
    EXPECT_EQ(inset.pixels, QRect(47, 50, 16, 12));
    EXPECT_FALSE(inset.mask) << "rectangles need no mask";
    EXPECT_EQ(frame.pixel(55, 56), qRgb(255, 0, 0));
    EXPECT_EQ(frame.pixel(55, 8), qRgb(0, 0, 0)) << "nothing at the top right";
    EXPECT_EQ(frame.pixel(8, 56), qRgb(0, 0, 0)) << "nothing at the bottom left";
    EXPECT_EQ(frame.pixel(46, 56), qRgb(0, 0, 0)) << "the snapped left edge is exact";
    EXPECT_EQ(frame.pixel(47, 56), qRgb(255, 0, 0));
    EXPECT_EQ(frame.pixel(55, 62), qRgb(0, 0, 0)) << "the snapped lower edge is exact";
    EXPECT_EQ(frame.pixel(55, 61), qRgb(255, 0, 0));
}

TEST(CameraInsetDrawing, ComposedInsetCoversItsShapeWithTheUprightPicture)
{
    // A 1280x720 frame with a circle inset at the default place, the picture
    // a 640x480 image whose top half is green and bottom half blue: the
    // picture stays upright (green above blue), fills the circle by aspect
    // fill and stays inside the circle.
    QImage frame(1280, 720, QImage::Format_RGB32);
    frame.fill(Qt::black);
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QPainter(&picture).fillRect(0, 0, 640, 240, Qt::green);
    RecordingCameraSettings settings;
    settings.savedShape = QStringLiteral("circle");
    const CameraInset inset = CameraInset::make(settings, frame.size());
    {
        QPainter painter(&frame);
        inset.draw(painter, picture);
    }
    // 0.25 x 720 = 180 square at (1100 x 0.97, 540 x 0.03) y up = (1067, 16.2)
    // -> columns 1067..1247, rows 720 - 196 = 524 .. 704.
    EXPECT_EQ(inset.pixels, QRect(1067, 524, 180, 180));
    ASSERT_TRUE(inset.mask);
    const QPoint centre = inset.pixels.center();
    EXPECT_EQ(frame.pixel(centre.x(), centre.y() - 60), qRgb(0, 255, 0)) << "upper half green";
    EXPECT_EQ(frame.pixel(centre.x(), centre.y() + 60), qRgb(0, 0, 255)) << "lower half blue";
    // Aspect fill: the picture is cut at the sides, not squeezed; the inset's
    // left and right edges at mid-height still show the picture.
    EXPECT_NE(frame.pixel(inset.pixels.left() + 2, centre.y() + 10), qRgb(0, 0, 0));
    EXPECT_NE(frame.pixel(inset.pixels.right() - 2, centre.y() + 10), qRgb(0, 0, 0));
    // Inside the rectangle but outside the circle: untouched.
    EXPECT_EQ(frame.pixel(inset.pixels.left() + 3, inset.pixels.top() + 3), qRgb(0, 0, 0));
    EXPECT_EQ(frame.pixel(inset.pixels.right() - 3, inset.pixels.bottom() - 3), qRgb(0, 0, 0));
    // Outside the inset: untouched.
    EXPECT_EQ(frame.pixel(100, 100), qRgb(0, 0, 0));
    EXPECT_EQ(frame.pixel(inset.pixels.left() - 2, centre.y()), qRgb(0, 0, 0));
}
