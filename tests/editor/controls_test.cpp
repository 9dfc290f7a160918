// The timeline's controls and the preview's drawing rules, with real mouse
// and key events on Qt's offscreen platform.
#include "../edit/TestMedia.h"
#include "EditorFakes.h"

#include "edit/RecordingEditFramePainter.h"
#include "editor/RecordingEditPreview.h"
#include "editor/RecordingTimelineControls.h"

#include <QClipboard>
#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>

using namespace veltrim;
using namespace veltrim::test;

namespace {

// A playback slider over 60 s with a track and a strip under it, the slider
// 2 points further right than they, so that its axis runs from x 10 to 610
// in the track's and strip's own coordinates.
struct Lane {
    QWidget window;
    RecordingRealSlider *slider = new RecordingRealSlider;
    RecordingPlacementTrack *track = new RecordingPlacementTrack(slider, Qt::cyan);
    RecordingRangeMarkers *markers = new RecordingRangeMarkers(slider);
    QList<std::tuple<EditorTime::Boundary, double, bool, RecordingEditGesture *>> drags;
    int selections = 0;

    Lane()
    {
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        const auto row = [column](int indent, QWidget *widget) {
            auto *h = new QHBoxLayout;
            h->setContentsMargins(indent, 0, 0, 0);
            h->addWidget(widget);
            column->addLayout(h);
        };
        row(12, slider);
        row(10, track);
        row(10, markers);
        window.resize(628, 80);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        slider->setMaximum(60);
        track->didSelect = [this] { ++selections; };
        track->didDrag = [this](EditorTime::Boundary b, double t, bool finished, const RecordingEditGesturePtr &g) {
            drags.append({b, t, finished, g.get()});
        };
    }
    double x(double seconds) const { return slider->axis(track)->x + seconds * slider->axis(track)->width / 60; }
    QPoint at(double px) const { return QPoint(int(std::lround(px)), 14); }
};

} // namespace

TEST(TimelineControls, TheSlidersAxisLinesUpAcrossViews)
{
    Lane lane;
    const auto axis = lane.slider->axis(lane.track);
    ASSERT_TRUE(axis);
    EXPECT_DOUBLE_EQ(axis->x, 10);
    EXPECT_DOUBLE_EQ(axis->width, 600);
    lane.slider->setMaximum(0);
    EXPECT_FALSE(lane.slider->axis(lane.track)) << "no axis without a length";
}

TEST(TimelineControls, ATrackGrabsTheNearerEndWithinElevenPoints)
{
    Lane lane;
    lane.track->range = RecordingEditRange{20, 40}; // a = 210, b = 410
    const struct {
        double press;
        bool selects;
        bool drags;
    } presses[] = {{210 - 10, true, true}, {210 - 12, false, false}, {310, true, false}, {410 + 11, true, true}};
    for (const auto &p : presses) {
        lane.selections = 0;
        lane.drags.clear();
        QTest::mousePress(lane.track, Qt::LeftButton, {}, lane.at(p.press));
        QTest::mouseMove(lane.track, lane.at(p.press + 30));
        QTest::mouseRelease(lane.track, Qt::LeftButton, {}, lane.at(p.press + 30));
        EXPECT_EQ(lane.selections, p.selects ? 1 : 0) << p.press;
        EXPECT_EQ(lane.drags.isEmpty(), !p.drags) << p.press;
    }

    // A drag moves the end by as much as the pointer, without jumping to
    // it, in one gesture; it ends with a finished report; past the axis it
    // stops at 0.
    lane.drags.clear();
    QTest::mousePress(lane.track, Qt::LeftButton, {}, lane.at(205)); // 5 left of the start
    QTest::mouseMove(lane.track, lane.at(255));
    QTest::mouseMove(lane.track, lane.at(-50));
    QTest::mouseRelease(lane.track, Qt::LeftButton, {}, lane.at(-50));
    ASSERT_EQ(lane.drags.size(), 3);
    EXPECT_EQ(std::get<0>(lane.drags[0]), EditorTime::Boundary::start);
    EXPECT_NEAR(std::get<1>(lane.drags[0]), 25, 0.11);
    EXPECT_FALSE(std::get<2>(lane.drags[0]));
    EXPECT_DOUBLE_EQ(std::get<1>(lane.drags[2]), 0);
    EXPECT_TRUE(std::get<2>(lane.drags[2]));
    EXPECT_EQ(std::get<3>(lane.drags[0]), std::get<3>(lane.drags[2])) << "one gesture";

    // A click on an end without moving reports no time.
    lane.drags.clear();
    QTest::mouseClick(lane.track, Qt::LeftButton, {}, lane.at(410));
    EXPECT_TRUE(lane.drags.isEmpty());
    // Not editable (during an export): presses do nothing.
    lane.track->isEditable = false;
    lane.selections = 0;
    QTest::mouseClick(lane.track, Qt::LeftButton, {}, lane.at(310));
    EXPECT_EQ(lane.selections, 0);
}

TEST(TimelineControls, TheStripDrawsMarksRangeAndCutsOnTheAxis)
{
    Lane lane;
    lane.markers->start = 30;
    lane.markers->cuts = {0};
    const QImage strip = lane.markers->grab().toImage();
    const int h = strip.height();
    // y up from the bottom: the start pole at x 310, the cut dot at x 10.
    EXPECT_EQ(strip.pixelColor(310, h - 1 - 12).rgb(), systemOrange().rgb());
    EXPECT_EQ(strip.pixelColor(10, h - 1 - 3).rgb(), systemRed().rgb());
    // Left of the start mark lies no selected range; right of it, it does.
    EXPECT_NE(strip.pixelColor(200, h - 1 - 12), strip.pixelColor(450, h - 1 - 12));
}

TEST(TimelineControls, OneOpacityDragIsOneGesture)
{
    RecordingOpacitySlider slider;
    slider.resize(216, 22);
    slider.show();
    QList<RecordingEditGesture *> seen;
    QObject::connect(&slider, &RecordingRealSlider::valueEdited, [&] { seen.append(slider.editGesture.get()); });
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(58, 11));
    QTest::mouseMove(&slider, QPoint(108, 11));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(158, 11));
    ASSERT_GE(seen.size(), 2);
    EXPECT_NE(seen.first(), nullptr);
    for (RecordingEditGesture *gesture : seen)
        EXPECT_EQ(gesture, seen.first());
    EXPECT_FALSE(slider.editGesture) << "the gesture ends with the press";
    EXPECT_DOUBLE_EQ(slider.value(), 75);
    // Keys carry no gesture.
    seen.clear();
    QTest::keyClick(&slider, Qt::Key_Left);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.first(), nullptr);
}

TEST(TimelineControls, TheCaptionFieldHandlesItsEditingKeys)
{
    RecordingCaptionTextView view;
    view.show();
    view.setFocus();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
    QTest::keyClicks(&view, QStringLiteral("abc"));
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(view.toPlainText().isEmpty());
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("abc"));
    QKeyEvent other(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(view.handleEditingKey(&other)) << "Ctrl+Alt+Z is passed on";
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(view.toPlainText().isEmpty());
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("abc"));
}

TEST(EditorPreview, RedrawsOnlyOnChangeAndDrawingDropsAGesture)
{
    FakeEditPlayer player;
    RecordingEditPreview preview(player, {1920, 1080});
    preview.resize(960, 720);
    const auto mask = RecordingEditPreview::Placement::ofMask({0.5, 0.5, 0.25, 0.25});
    preview.setSelectedPlacement(mask);
    const int redraws = preview.selectionUpdates();
    preview.setSelectedPlacement(RecordingEditPreview::Placement::ofMask({0.5, 0.5, 0.25, 0.25}));
    EXPECT_EQ(preview.selectionUpdates(), redraws) << "an equal placement does not redraw";
    // A mask is never equal to a graphic, even over the same area.
    RecordingGraphic graphic{std::make_shared<const QImage>(2, 1, QImage::Format_ARGB32), {0.5, 0.5, 0.25, 0.25}, 1};
    EXPECT_FALSE(mask == RecordingEditPreview::Placement::ofGraphic(graphic));

    // The handle is grabbed 10 points beyond the top-right corner (y up).
    EXPECT_EQ(preview.frameOf(mask), (RecordingRect{480, 360, 240, 135}));
    preview.pressAt({720 + 7, 495 + 7});
    ASSERT_TRUE(preview.adjustment());
    EXPECT_TRUE(preview.adjustment()->resizing);
    preview.setDrawing(false);
    EXPECT_FALSE(preview.adjustment()) << "setting drawing, even to the same value, drops the gesture";

    // A resize keeps the lower-left corner.
    RecordingRect reported;
    preview.didAdjust = [&](const RecordingRect &r, const RecordingEditGesturePtr &) { reported = r; };
    preview.pressAt({720, 495});
    preview.dragTo({720 + 96, 495 - 27});
    EXPECT_DOUBLE_EQ(reported.x, 0.5);
    EXPECT_DOUBLE_EQ(reported.y, 0.5);
    EXPECT_DOUBLE_EQ(reported.width, 0.35);
    EXPECT_DOUBLE_EQ(reported.height, 0.2);
    preview.release();

    // A drawn rectangle 3 points wide places nothing.
    bool placed = false;
    preview.didPlace = [&](const RecordingRect &) { placed = true; };
    preview.setDrawing(true);
    preview.pressAt({100, 200});
    preview.dragTo({103, 300});
    preview.release();
    EXPECT_FALSE(placed);
}

// Masks look in the preview as the export draws them: every pixel that one
// mask or several cover is black, each box rounded out to the whole pixels
// it touches (an even number of masks on top of each other once left a hole
// in the preview, and a thousand identical ones showed nothing).
TEST(EditorPreview, MasksAreBlackWhereTheExportBlacksThemOut)
{
    const QSize size(160, 96);
    QList<RecordingRect> thousand;
    for (int i = 0; i < 1000; ++i)
        thousand.append({0.3, 0.3, 0.25, 0.25});
    struct Case {
        const char *name;
        QList<RecordingRect> masks;
        QPoint covered; // a pixel that more than one mask covers
    };
    const Case cases[] = {
        {"two overlapping", {{0.1, 0.1, 0.5, 0.5}, {0.3, 0.3, 0.5, 0.5}}, {64, 48}},
        {"three with fractional edges",
         {{0.1003, 0.2, 0.3333, 0.25}, {0.2, 0.15, 0.3, 0.3}, {0.25, 0.1, 0.1, 0.8}},
         {45, 50}},
        {"a thousand on top of each other", thousand, {60, 50}},
    };
    FakeEditPlayer player;
    RecordingEditPreview preview(player, QSizeF(size));
    // The picture fills the view pixel for pixel.
    preview.resize(size);
    for (const Case &c : cases) {
        preview.masks = c.masks;
        QImage shown(size, QImage::Format_RGB32);
        shown.fill(QColor(120, 120, 120));
        QPainter painter(&shown);
        preview.paintOver(painter);
        painter.end();

        media::Frame frame = test::greyFrame(size, 120);
        QList<RecordingEditExporter::ExportMask> pieces;
        for (const RecordingRect &mask : c.masks)
            pieces.append({{0, 1}, mask});
        RecordingEditFramePainter(/*overlays*/ {}, pieces, size, {}).draw(frame.get(), 0);

        int black = 0, differing = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const bool exported = frame->data[0][y * frame->linesize[0] + x] == 16;
                const bool previewed = qGray(shown.pixel(x, y)) == 0;
                black += exported;
                differing += exported != previewed;
            }
        }
        EXPECT_GT(black, 0) << c.name;
        EXPECT_EQ(differing, 0) << c.name << ": pixels black in one and not the other";
        EXPECT_EQ(qGray(shown.pixel(c.covered)), 0) << c.name << ": where masks overlap";
    }
}
