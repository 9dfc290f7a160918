/*
 * Tests the pure calculations of the edit plan: which source ranges a list of cuts keeps, how an
 * export span maps onto the kept ranges laid end to end, where cuts fall on the edited timeline,
 * how a graphic's bitmap fits its box, and how rectangles convert to Qt's y-down space. It also
 * checks when two edits compare equal and what the exporter's error carries. Helpers turn range
 * lists into cut edits and print ranges for failure messages.
 */
#include "edit/RecordingEdit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace veltrim;

namespace {

using Ranges = QList<RecordingEditRange>;
// Used to check that NaN bounds and durations are ignored or rejected, never propagated into the
// results.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Wraps each range in a cut edit, keeping the order given, because some cases check that order
// does not matter.
QList<RecordingEdit> cuts(const Ranges &ranges)
{
    QList<RecordingEdit> edits;
    for (const RecordingEditRange &r : ranges)
        edits.append(RecordingEdit::cut(r));
    return edits;
}

// Prints ranges as [start,end] so a failing case shows what was actually kept.
std::string show(const Ranges &ranges)
{
    std::string s;
    for (const RecordingEditRange &r : ranges)
        s += "[" + std::to_string(r.start) + "," + std::to_string(r.end) + "]";
    return s;
}

// Pixels are left as allocated; these tests use only the bitmap's size and identity.
RecordingBitmap bitmap(int width, int height)
{
    return std::make_shared<const QImage>(width, height, QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// Cuts are merged when they overlap or touch, clipped to 0..duration, and ignored when empty,
// reversed, NaN or past the end. For example, with duration 10 the cuts [2,4] and [3,6] merge to
// [2,6], which keeps [0,2] and [6,10]. A zero, negative, infinite or NaN duration keeps nothing at
// all.
TEST(RecordingEditPlan, KeptRanges)
{
    struct Case {
        const char *name;
        double duration;
        Ranges cuts;
        Ranges kept;
    };
    const Case cases[] = {
        {"no cuts", 10, {}, {{0, 10}}},
        {"overlapping cuts merge", 10, {{2, 4}, {3, 6}}, {{0, 2}, {6, 10}}},
        {"order does not matter", 10, {{3, 6}, {2, 4}}, {{0, 2}, {6, 10}}},
        {"touching cuts merge", 10, {{2, 4}, {4, 6}}, {{0, 2}, {6, 10}}},
        {"cut inside another", 10, {{2, 8}, {3, 4}}, {{0, 2}, {8, 10}}},
        {"cuts clipped at both edges", 10, {{-1, 1}, {9, 12}}, {{1, 9}}},
        {"everything cut", 10, {{0, 10}}, {}},
        {"empty cut ignored", 10, {{4, 4}}, {{0, 10}}},
        {"reversed cut ignored", 10, {{6, 4}}, {{0, 10}}},
        {"cut beyond the end ignored", 10, {{11, 12}}, {{0, 10}}},
        {"NaN bounds ignored", 10, {{notANumber, 4}, {2, notANumber}}, {{0, 10}}},
        {"zero duration", 0, {}, {}},
        {"negative duration", -5, {{1, 2}}, {}},
        {"infinite duration keeps nothing", inf, {{1, 2}}, {}},
        {"NaN duration keeps nothing", notANumber, {}, {}},
    };
    for (const Case &c : cases) {
        // The cuts are passed unsorted, exactly as each case lists them.
        const Ranges kept = RecordingEditPlan::keptRanges(c.duration, cuts(c.cuts));
        EXPECT_EQ(kept, c.kept) << c.name << ": " << show(kept);
    }
}

// Masks and overlays are passed through keptRanges and must not remove any time; only the cut
// [7,8] splits the result.
TEST(RecordingEditPlan, KeptRangesIgnoreMasksAndOverlays)
{
    const RecordingOverlay overlay{{1, 3}, {bitmap(2, 2), {0, 0, 1, 1}, 1}, RecordingOverlay::Content::text("a")};
    const QList<RecordingEdit> edits{RecordingEdit::mask({{2, 5}, {0, 0, 0.5, 0.5}}), RecordingEdit::overlay(overlay),
                                     RecordingEdit::cut({7, 8})};
    EXPECT_EQ(RecordingEditPlan::keptRanges(10, edits), (Ranges{{0, 7}, {8, 10}}));
}

// An export span in source time becomes pieces on the output timeline, where the kept ranges sit
// end to end. With kept [0,2] and [6,10], the span [1,7] covers 1..2 of the first range (output
// 1..2) and 6..7 of the second, which starts at output 2, giving 2..3. Spans are clipped to the
// kept ranges, so [-5,0.5] yields [0,0.5].
TEST(RecordingEditPlan, ExportRanges)
{
    const Ranges kept{{0, 2}, {6, 10}};
    struct Case {
        RecordingEditRange span;
        Ranges pieces;
    };
    const Case cases[] = {
        {{1, 7}, {{1, 2}, {2, 3}}}, // one piece per kept span, back to back
        {{3, 5}, {}},               // wholly inside a cut
        {{6, 10}, {{2, 6}}},
        {{0, 10}, {{0, 2}, {2, 6}}},
        {{2, 6}, {}}, // touches kept spans only at their edges
        {{-5, 0.5}, {{0, 0.5}}},
    };
    for (const Case &c : cases) {
        const Ranges pieces = RecordingEditPlan::exportRanges(c.span, kept);
        EXPECT_EQ(pieces, c.pieces) << c.span.start << "-" << c.span.end << ": " << show(pieces);
    }
}

// Cut positions are output times where removed source time used to be, for a source of the given
// length. With ranges [0,2] and [6,10] and length 12, the gap 2..6 lands at output 2 and the tail
// 10..12 at output 6. With length 10 there is no tail, so only 2 remains. With no ranges and
// length 5 everything was cut, which gives a single position 0.
TEST(RecordingEditTimeline, CutPositions)
{
    struct Case {
        Ranges ranges;
        double length;
        QList<double> positions;
    };
    const Case cases[] = {
        {{{0, 2}, {6, 10}}, 10, {2}},
        {{{0, 2}, {6, 10}}, 12, {2, 6}},
        {{{1, 5}}, 5, {0}},
        {{{1, 5}}, 8, {0, 4}},
        {{{0, 2}, {2, 5}}, 5, {}}, // touching ranges: nothing was cut
        {{}, 5, {0}},
        {{}, 0, {}},
    };
    for (const Case &c : cases) {
        const RecordingEditTimeline timeline = RecordingEditTimeline::of(c.ranges);
        EXPECT_EQ(timeline.cutPositions(c.length), c.positions) << show(c.ranges) << " L=" << c.length;
    }
    // The timeline's duration is the sum of its range lengths: 2 + 4 = 6.
    EXPECT_DOUBLE_EQ(RecordingEditTimeline::of({{0, 2}, {6, 10}}).duration, 6);
}

// The bitmap is scaled to fit inside the box with its aspect kept and is centred in it. Case 1:
// the box is 960 x 540 at (960, 540); a 2:1 bitmap becomes 960 x 480, leaving (540 - 480) / 2 = 30
// above, so y = 570. Case 2: a 400 x 100 box holds a 1:2 bitmap as 50 x 100, at x = (400 - 50) / 2
// = 175.
TEST(RecordingGraphic, FrameFitsTheBitmapIntoItsBox)
{
    struct Case {
        int width, height;
        RecordingRect rect;
        RecordingRect container;
        RecordingRect frame;
    };
    const Case cases[] = {
        // A wider bitmap leaves equal bands above and below.
        {200, 100, {0.5, 0.5, 0.5, 0.5}, {0, 0, 1920, 1080}, {960, 570, 960, 480}},
        // A taller one leaves equal bands left and right.
        {100, 200, {0, 0, 1, 1}, {0, 0, 400, 100}, {175, 0, 50, 100}},
        // Same aspect as the box: fills it; the container's origin counts.
        {16, 9, {0, 0, 0.5, 0.5}, {100, 50, 1920, 1080}, {100, 50, 960, 540}},
    };
    for (const Case &c : cases) {
        // The rect is in fractions of the container, scaled by the container's size and offset by
        // its origin.
        const RecordingGraphic graphic{bitmap(c.width, c.height), c.rect, 1};
        const RecordingRect frame = graphic.frame(c.container);
        EXPECT_DOUBLE_EQ(frame.x, c.frame.x);
        EXPECT_DOUBLE_EQ(frame.y, c.frame.y);
        EXPECT_DOUBLE_EQ(frame.width, c.frame.width);
        EXPECT_DOUBLE_EQ(frame.height, c.frame.height);
    }
}

// toQtRect takes the picture height and flips y with y' = height - y - h. For example, 1000 - 900
// - 100 = 0.
TEST(RecordingRect, ConvertsToQtsTopDownSpace)
{
    // The top tenth of a 1000-high picture, in y-down coordinates.
    EXPECT_EQ((RecordingRect{0.25, 0.9, 0.5, 0.1}.toQtRect(1)), QRectF(0.25, 0, 0.5, 0.1));
    // The same flip in pixels, with the height passed as 1000 instead of 1.
    EXPECT_EQ((RecordingRect{100, 900, 200, 100}.toQtRect(1000)), QRectF(100, 0, 200, 100));
    // Negative sides describe the same area.
    EXPECT_EQ((RecordingRect{300, 1000, -200, -100}.toQtRect(1000)), QRectF(100, 0, 200, 100));
}

// Overlay edits are equal only when they share the same bitmap object. A copy with identical
// pixels is unequal, and a NaN bound makes a cut unequal even to an identical one, as NaN compares
// unequal to itself.
TEST(RecordingEdit, EqualityFollowsTheValuesAndTheBitmapsIdentity)
{
    const RecordingBitmap shared = bitmap(4, 4);
    const RecordingBitmap samePixels = std::make_shared<const QImage>(*shared);
    const auto overlay = [](RecordingBitmap image) {
        return RecordingEdit::overlay(
            {{1, 2}, {std::move(image), {0, 0, 1, 1}, 0.5}, RecordingOverlay::Content::text("Hello")});
    };
    EXPECT_EQ(overlay(shared), overlay(shared));
    EXPECT_NE(overlay(shared), overlay(samePixels));

    EXPECT_EQ(RecordingEdit::cut({1, 2}), RecordingEdit::cut({1, 2}));
    EXPECT_NE(RecordingEdit::cut({1, 2}), RecordingEdit::mask({{1, 2}, {0, 0, 1, 1}}));
    // Both sides are built the same way, yet the NaN start makes them compare unequal.
    EXPECT_NE(RecordingEdit::cut({notANumber, 2}), RecordingEdit::cut({notANumber, 2}));

    const RecordingOverlay text{{1, 2}, {shared, {0, 0, 1, 1}, 1}, RecordingOverlay::Content::text("a.png")};
    RecordingOverlay image = text;
    image.content = RecordingOverlay::Content::image("a.png");
    // Text and image content with the same string still differ, because the content's kind takes
    // part in the comparison.
    EXPECT_NE(RecordingEdit::overlay(text), RecordingEdit::overlay(image));
}

TEST(RecordingEditExporter, ErrorCarriesTheDomainAndTheMessage)
{
    // The exporter's errors use a fixed domain and code 1, and keep the message unchanged.
    const EditError error = RecordingEditExporter::error(QStringLiteral("Something went wrong."));
    EXPECT_EQ(error.domain(), QStringLiteral("VeltrimRecordingEdit"));
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Something went wrong."));
    // what() gives the same message as a C string, so code that catches std::exception sees it
    // too.
    EXPECT_STREQ(error.what(), "Something went wrong.");
}
