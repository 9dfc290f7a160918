// The capture region: made from a drag on one display, stored as JSON and
// read back, with every malformed stored form counting as no region.
#include "platform/core/UserDefaults.h"
#include "recording/RecordingRegions.h"

#include "TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace veltrim;

namespace {

// Each field is compared within 1e-12 because the region stores fractions of the display, and
// values such as 1000/1920 are not exact in binary. The ASSERT leaves only this helper when the
// region is empty, so the calling test goes on to its next check, and `what` labels every failure.
void expectRegion(const std::optional<RecordingRegion> &region, double x, double y, double w, double h,
                  const char *what)
{
    ASSERT_TRUE(region) << what;
    EXPECT_NEAR(region->x, x, 1e-12) << what;
    EXPECT_NEAR(region->y, y, 1e-12) << what;
    EXPECT_NEAR(region->width, w, 1e-12) << what;
    EXPECT_NEAR(region->height, h, 1e-12) << what;
}

} // namespace

TEST(RecordingRegions, MakeFromADragInEitherDirection)
{
    // A 1920 × 1080 display at the origin. A drag from (192, 108) to (1152, 648) becomes x
    // 192/1920 = 0.1, y 108/1080 = 0.1 and width (1152 − 192)/1920 = 0.5.
    const QRectF display(0, 0, 1920, 1080);
    // Top-left coordinates: from (192, 108) to (1152, 648) is x 0.1, y 0.1,
    // width 0.5, height 0.5, whichever corner the drag starts at.
    expectRegion(RecordingRegions::make(7, QRectF(QPointF(192, 108), QPointF(1152, 648)), display), 0.1, 0.1, 0.5, 0.5,
                 "down and right");
    // Built from two points in reverse order, the drag rectangle has a negative width and height.
    // The region must still come out the same as the forward drag.
    expectRegion(RecordingRegions::make(7, QRectF(QPointF(1152, 648), QPointF(192, 108)), display), 0.1, 0.1, 0.5, 0.5,
                 "up and left");
    // The display number is stored as passed, with no change.
    EXPECT_EQ(RecordingRegions::make(7, QRectF(0, 0, 100, 100), display)->displayID, 7u);
    // Clipped to the display first.
    expectRegion(RecordingRegions::make(7, QRectF(-100, 540, 1100, 1000), display), 0, 0.5, 1000.0 / 1920, 0.5,
                 "clipped");
    // A display whose bounds do not start at the origin.
    expectRegion(RecordingRegions::make(7, QRectF(1920 + 480, 270, 960, 540), QRectF(1920, 0, 1920, 1080)), 0.25, 0.25,
                 0.5, 0.5, "second display's own bounds");

    // Drags that make no region. The 32-pixel minimum on each side is checked after clipping to
    // the display, so a 100-wide drag at x 1900 keeps only 1920 − 1900 = 20 pixels and is refused.
    // A drag wholly past the display's right edge leaves nothing once clipped.
    const std::vector<std::pair<QRectF, const char *>> none{
        {QRectF(100, 100, 31.9, 200), "31.9 wide"},
        {QRectF(100, 100, 200, 31.9), "31.9 high"},
        {QRectF(1900, 100, 100, 100), "20 wide once clipped"},
        {QRectF(3000, 100, 100, 100), "off the display"},
        {QRectF(100, 100, 0, 0), "a click"},
    };
    for (const auto &[drag, what] : none)
        EXPECT_FALSE(RecordingRegions::make(7, drag, display)) << what;
    // The 32-pixel minimum is inclusive: a drag of exactly 32 × 32 still makes a region.
    EXPECT_TRUE(RecordingRegions::make(7, QRectF(100, 100, 32, 32), display)) << "exactly 32 × 32";
}

TEST(RecordingRegions, JsonRoundTripAndMalformedData)
{
    // 4000000000 is above the largest signed 32-bit value, so encode and decode must carry the
    // display number as an unsigned 32-bit value.
    const RecordingRegion region{4000000000u, 0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(RecordingRegions::decode(RecordingRegions::encode(region)), std::optional<RecordingRegion>(region));
    // The encoded form must be compact JSON with no newlines.
    EXPECT_FALSE(RecordingRegions::encode(region).contains('\n')) << "compact";

    // Each of these must decode to no region at all, never a partial one. The display number must
    // be a whole JSON number from 0 up to 2^32 − 1, and each coordinate must be a JSON number. The
    // top level must be an object, and unparseable, empty or binary input also counts as no
    // region.
    const std::vector<std::pair<QByteArray, const char *>> malformed{
        {R"({"displayID":1,"x":0.1,"y":0.1,"width":0.5})", "height missing"},
        {R"({"displayID":1.5,"x":0.1,"y":0.1,"width":0.5,"height":0.5})", "display number not whole"},
        {R"({"displayID":-1,"x":0.1,"y":0.1,"width":0.5,"height":0.5})", "negative display number"},
        {R"({"displayID":4294967296,"x":0.1,"y":0.1,"width":0.5,"height":0.5})", "display number past 32 bits"},
        {R"({"displayID":"1","x":0.1,"y":0.1,"width":0.5,"height":0.5})", "display number as text"},
        {R"({"displayID":1,"x":"0.1","y":0.1,"width":0.5,"height":0.5})", "x as text"},
        {R"({"displayID":1,"x":null,"y":0.1,"width":0.5,"height":0.5})", "x null"},
        {R"([1,0.1,0.1,0.5,0.5])", "a list"},
        {"{\"displayID\":1,", "cut off"},
        {"", "nothing"},
        {QByteArray("\xff\xfe\x00\x01", 4), "binary"},
    };
    for (const auto &[json, what] : malformed)
        EXPECT_FALSE(RecordingRegions::decode(json)) << what;
    // Keys that decode does not know are ignored, and the known fields are still read.
    const auto extra = RecordingRegions::decode(R"({"displayID":2,"x":0,"y":0,"width":1,"height":1,"note":"x"})");
    ASSERT_TRUE(extra) << "other keys are ignored";
    EXPECT_EQ(extra->displayID, 2u);
}

TEST(RecordingRegions, StoredUnderItsKey)
{
    // The store is backed by a file in the scratch folder and starts empty, so load finds no
    // region.
    UserDefaults store(QDir(test::scratchDir()).filePath(QStringLiteral("regions")));
    EXPECT_FALSE(RecordingRegions::load(store));
    const RecordingRegion region{3, 0.5, 0.25, 0.25, 0.5};
    RecordingRegions::store(store, region);
    EXPECT_EQ(RecordingRegions::load(store), std::optional<RecordingRegion>(region));
    // Written by hand as text, the same JSON reads the same; other types do not.
    store.set(QStringLiteral("recordingRegion"), QString::fromUtf8(RecordingRegions::encode(region)));
    EXPECT_EQ(RecordingRegions::load(store), std::optional<RecordingRegion>(region));
    // An integer stored under the same key is not read as a region. Load accepts the JSON as
    // stored or as text, and nothing else.
    store.set(QStringLiteral("recordingRegion"), 12);
    EXPECT_FALSE(RecordingRegions::load(store));
}
