// The placement view (canvas, drag, arrow keys, drawing) and the camera
// sheet (target aspect, preview height, device list, Done and Cancel,
// cameras coming and going) on Qt's offscreen platform, with the generated
// camera source.
#include "camera/CameraSettingsSheet.h"
#include "camera/CameraTexts.h"
#include "camera/TestCameraBackend.h"

#include "settings/SettingsControls.h"

#include "WaitFor.h"
#include "WheelTurn.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

using namespace veltrim;
using veltrim::test::waitFor;

namespace {

// A point given y up within the view, as Qt's rows-down position.
QPoint rows(const CameraPlacementView &view, QPointF yUp)
{
    // Qt counts rows down from the widget's top, while the tests work y up from its bottom. lround
    // rounds to the nearest pixel, so in a view 295 high the y-up point (10.4, 10) becomes the
    // pixel (10, 285).
    return QPoint(int(std::lround(yUp.x())), int(std::lround(view.height() - yUp.y())));
}

// Builds a shown view with a 16:9 target in placement mode. The default 506 by 295 size is
// slightly taller than 16:9, so the canvas takes the full width and is centred vertically.
std::unique_ptr<CameraPlacementView> placementView(const RecordingCameraSettings &settings, QSize size = {506, 295})
{
    auto view = std::make_unique<CameraPlacementView>(settings, 16.0 / 9);
    view->resize(size);
    view->setShowingPlacement(true);
    view->show();
    return view;
}

} // namespace

TEST(CameraPlacementView, CanvasFollowsTheModeAndCentres)
{
    RecordingCameraSettings settings;
    settings.savedShape = QStringLiteral("portrait");
    auto view = placementView(settings);
    const QRectF canvas = view->canvas();
    // In placement mode the canvas has the target aspect: 506 / (16/9) = 284.625 high, leaving
    // 10.375 rows split equally above and below.
    EXPECT_DOUBLE_EQ(canvas.width(), 506);
    EXPECT_DOUBLE_EQ(canvas.height(), 284.625);
    EXPECT_DOUBLE_EQ(canvas.y(), (295 - 284.625) / 2);
    view->setShowingPlacement(false);
    // Video preview: the shape's own proportions (3:4), full height.
    EXPECT_DOUBLE_EQ(view->canvas().height(), 295);
    EXPECT_DOUBLE_EQ(view->canvas().width(), 295 * 0.75);
}

TEST(CameraPlacementView, DragMovesTheInsetAndPinsItAtTheEdges)
{
    auto view = placementView({});
    std::vector<std::pair<double, double>> reports;
    // moved is called with the new x and y for each change made by dragging; the log lets the test
    // check the last values reported.
    view->moved = [&](double x, double y) { reports.push_back({x, y}); };
    const QRectF inset = view->settings().frame(view->canvas());
    const QPointF grab = inset.center();

    QTest::mousePress(view.get(), Qt::LeftButton, {}, rows(*view, grab));
    // grabOffset is set only while a drag that began with a press on the inset is in progress.
    ASSERT_TRUE(view->grabOffset());
    // 50 points left and 20 up: the point under the mouse stays on the inset.
    QTest::mouseMove(view.get(), rows(*view, grab + QPointF(-50, 20)));
    const QRectF c = view->canvas();
    const QRectF moved = view->settings().frame(c);
    // The one-pixel tolerance covers the rounding done by rows() at both the press and the move.
    EXPECT_NEAR(moved.center().x(), grab.x() - 50, 1.0);
    EXPECT_NEAR(moved.center().y(), grab.y() + 20, 1.0);
    ASSERT_FALSE(reports.empty());
    EXPECT_DOUBLE_EQ(reports.back().first, view->settings().x);

    // Far past the top-right corner: pinned at 1, 1, and still reported.
    QTest::mouseMove(view.get(), rows(*view, QPointF(c.right() + 300, c.bottom() + 300)));
    EXPECT_EQ(view->settings().x, 1);
    EXPECT_EQ(view->settings().y, 1);
    EXPECT_EQ(reports.back(), std::make_pair(1.0, 1.0));
    // The release point does not matter: the left release ends the drag wherever it happens.
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, rows(*view, QPointF(10, 10)));
    EXPECT_FALSE(view->grabOffset());

    // A press outside the inset starts no drag.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, rows(*view, c.center() - QPointF(100, 50)));
    EXPECT_FALSE(view->grabOffset());
}

TEST(CameraPlacementView, ShapesOutsideTheirOutlineAndVideoModeTakeNoDrag)
{
    // Each shape is tested at half size. A press 3 points inside the frame's rectangle, near its
    // corner, falls outside the outline. It must neither start a drag nor let a following move
    // shift the inset.
    for (const char *shape : {"heart", "circle", "star"}) {
        RecordingCameraSettings settings;
        settings.savedShape = QString::fromLatin1(shape);
        settings.size = 0.5;
        auto view = placementView(settings);
        const QRectF f = view->settings().frame(view->canvas());
        // Bottom-left corner of the rectangle, outside the outline.
        QTest::mousePress(view.get(), Qt::LeftButton, {}, rows(*view, f.topLeft() + QPointF(3, 3)));
        EXPECT_FALSE(view->grabOffset()) << shape;
        QTest::mouseMove(view.get(), rows(*view, f.topLeft() + QPointF(-40, -40)));
        EXPECT_EQ(view->settings().x, settings.x) << shape;
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, rows(*view, f.topLeft()));
        // The middle grabs.
        QTest::mousePress(view.get(), Qt::LeftButton, {}, rows(*view, f.center()));
        EXPECT_TRUE(view->grabOffset()) << shape;
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, rows(*view, f.center()));
    }

    // Video preview: a press on the inset does nothing, keys are not taken.
    auto view = placementView({});
    view->setShowingPlacement(false);
    // In video-preview mode the view takes no focus, so arrow keys do not reach it by focus.
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
    QTest::mousePress(view.get(), Qt::LeftButton, {}, rows(*view, view->canvas().center()));
    EXPECT_FALSE(view->grabOffset());
    // The key event is marked accepted before sending; coming back not accepted shows the view
    // ignored it and left x unchanged.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    right.setAccepted(true);
    QApplication::sendEvent(view.get(), &right);
    EXPECT_FALSE(right.isAccepted());
    EXPECT_EQ(view->settings().x, 0.97);
}

TEST(CameraPlacementView, ArrowKeysNudgeByFractionsOfTheFreeRoom)
{
    // From the default x 0.97 a plain arrow steps 0.02 and Shift steps 0.1. Three Rights reach
    // 1.03, clamped to 1. Shift+Up takes y from 0.03 to 0.13 and Left gives 0.98. Three Downs give
    // 0.07, and Shift+Down would give -0.03, clamped to 0.
    auto view = placementView({});
    for (int k = 0; k < 3; ++k)
        QTest::keyClick(view.get(), Qt::Key_Right);
    EXPECT_EQ(view->settings().x, 1) << "0.97 + 3 x 0.02, clamped";
    QTest::keyClick(view.get(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_NEAR(view->settings().y, 0.13, 1e-12);
    QTest::keyClick(view.get(), Qt::Key_Left);
    EXPECT_NEAR(view->settings().x, 0.98, 1e-12);
    for (int k = 0; k < 3; ++k)
        QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_NEAR(view->settings().y, 0.07, 1e-12);
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(view->settings().y, 0);
    // move clamps its own input as well: a NaN x ends at 0 and a y of 2 at 1.
    view->move(std::nan(""), 2);
    EXPECT_EQ(view->settings().x, 0);
    EXPECT_EQ(view->settings().y, 1);
}

TEST(CameraPlacementView, DrawsThePictureInsideTheShapeAtTheInsetsPlace)
{
    RecordingCameraSettings settings;
    settings.savedShape = QStringLiteral("circle");
    auto view = placementView(settings);
    // A plain red picture, so any red pixel in the grab can only come from the camera picture.
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(qRgb(255, 0, 0));
    view->setImage(picture);
    // grab renders the widget to a pixmap; in RGB32 every pixel has full alpha, as qRgb values do,
    // so they compare equal.
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRectF f = view->settings().frame(view->canvas());
    const QPoint centre = rows(*view, f.center());
    EXPECT_EQ(shot.pixel(centre), qRgb(255, 0, 0)) << "the inset is at the bottom right";
    EXPECT_GT(centre.y(), view->height() / 2) << "in the lower half";
    EXPECT_GT(centre.x(), view->width() / 2) << "in the right half";
    // 3 points in from the frame's corner is inside the rectangle but outside the circle, so the
    // picture must not reach it.
    EXPECT_NE(shot.pixel(rows(*view, f.topLeft() + QPointF(3, 3))), qRgb(255, 0, 0)) << "outside the circle";
    // The canvas centre is far from the inset at the bottom right, so it shows no picture.
    EXPECT_NE(shot.pixel(rows(*view, view->canvas().center())), qRgb(255, 0, 0));
}

TEST(CameraSettingsSheet, TargetAspectHintAndPreviewHeight)
{
    // With no target size the sheet uses 16:9 and shows its window hint. With a target it uses the
    // target's own proportions, such as 1000 / 800 = 1.25, and shows no hint.
    const struct {
        std::optional<QSizeF> target;
        double aspect;
        bool hint;
    } targets[] = {
        {std::nullopt, 16.0 / 9, true}, {QSizeF(2560, 1440), 16.0 / 9, false}, {QSizeF(1000, 800), 1.25, false}};
    for (const auto &t : targets) {
        CameraSettingsSheet sheet({}, t.target, 760, nullptr, std::make_shared<TestCameraBackend>());
        EXPECT_DOUBLE_EQ(sheet.preview()->targetAspect(), t.aspect);
        EXPECT_EQ(sheet.windowHint() != nullptr, t.hint);
        EXPECT_FALSE(sheet.preview()->showingPlacement()) << "opens in video-preview mode";
        EXPECT_FALSE(sheet.placementControls()->isVisibleTo(&sheet));
    }
    // Each screen height is checked through previewHeight and on a built sheet, whose preview
    // widget takes that height as an int.
    for (const auto &[screen, height] : {std::pair{600.0, 295.0}, {400.0, 180.0}, {1000.0, 405.0}}) {
        EXPECT_EQ(CameraSettingsSheet::previewHeight(screen), height);
        CameraSettingsSheet sheet({}, std::nullopt, screen, nullptr, std::make_shared<TestCameraBackend>());
        EXPECT_EQ(sheet.preview()->height(), int(height));
    }
}

TEST(CameraSettingsSheet, DeviceListKeepsAStaleChoice)
{
    // Two cameras that the test backend reports, in this order; the picker entries below follow
    // it.
    auto backend = std::make_shared<TestCameraBackend>(
        TestCameraBackend::Options{{{QStringLiteral("usb-A"), QStringLiteral("Camera A"), {}},
                                    {QStringLiteral("usb-B"), QStringLiteral("Camera B"), {}}},
                                   {640, 480},
                                   30,
                                   {},
                                   true});
    RecordingCameraSettings settings;
    CameraSettingsSheet plain(settings, std::nullopt, 760, nullptr, backend);
    plain.refreshDevices();
    // The picker holds a "Default camera" entry with no data, then one entry per device, so three
    // with two cameras.
    ASSERT_EQ(plain.devicePicker()->count(), 3);
    EXPECT_EQ(plain.devicePicker()->itemText(0), QStringLiteral("Default camera"));
    EXPECT_FALSE(plain.devicePicker()->itemData(0).isValid());
    EXPECT_EQ(plain.devicePicker()->itemText(2), QStringLiteral("Camera B"));
    EXPECT_EQ(plain.devicePicker()->currentIndex(), 0);

    settings.deviceID = QStringLiteral("usb-B");
    CameraSettingsSheet chosen(settings, std::nullopt, 760, nullptr, backend);
    chosen.refreshDevices();
    // A stored id the backend lists selects its entry: usb-B is the second device, at index 2.
    EXPECT_EQ(chosen.devicePicker()->currentIndex(), 2);

    settings.deviceID = QStringLiteral("usb-gone");
    CameraSettingsSheet stale(settings, std::nullopt, 760, nullptr, backend);
    stale.refreshDevices();
    // An id the backend does not list is kept. A fourth entry, "Camera unavailable", carries it as
    // data and is selected, and the sheet's options still hold the id.
    ASSERT_EQ(stale.devicePicker()->count(), 4);
    EXPECT_EQ(stale.devicePicker()->currentIndex(), 3);
    EXPECT_EQ(stale.devicePicker()->currentText(), QStringLiteral("Camera unavailable"));
    EXPECT_EQ(stale.devicePicker()->currentData().toString(), QStringLiteral("usb-gone"));
    EXPECT_EQ(stale.options().deviceID, QStringLiteral("usb-gone"));
}

TEST(CameraSettingsSheet, DoneHandsBackTheEditsCancelAndEscapeDiscardThem)
{
    // Each of the four endings gets its own parent, backend and sheet, so no ending leaves state
    // behind for the next.
    for (const char *ending : {"done", "return", "cancel", "escape"}) {
        SCOPED_TRACE(ending);
        QWidget parent;
        parent.resize(700, 700);
        parent.show();
        auto backend = std::make_shared<TestCameraBackend>();
        auto *sheet = new CameraSettingsSheet({}, QSizeF(1920, 1080), 760, &parent, backend);
        // The outer optional records that the completion ran; the inner one is empty when the
        // edits are discarded.
        std::optional<std::optional<RecordingCameraSettings>> result;
        sheet->present([&](const std::optional<RecordingCameraSettings> &r) { result = r; });
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(sheet->previewTicking());
        // Edits: placement mode, a nudge, a shape, the size, the blur.
        sheet->previewModeChanged(1);
        EXPECT_TRUE(sheet->placementControls()->isVisibleTo(sheet));
        EXPECT_EQ(sheet->preview()->accessibleName(), QStringLiteral("Camera placement preview"));
        sheet->preview()->move(0.5, 0.25);
        // Index 3 is the heart, as the checks below expect; each control is set and then its
        // change handler is called directly.
        sheet->shapePicker()->setCurrentIndex(3);
        sheet->shapeChanged(3);
        sheet->sizeSlider()->setDoubleValue(0.4321);
        sheet->sizeChanged();
        sheet->blurChanged(true);
        const std::string e = ending;
        if (e == "done")
            sheet->accept();
        else if (e == "cancel")
            sheet->cancel();
        else
            QTest::keyClick(sheet, e == "return" ? Qt::Key_Return : Qt::Key_Escape);
        // By this point the completion has run, whichever way the sheet ended.
        ASSERT_TRUE(result);
        if (e == "done" || e == "return") {
            ASSERT_TRUE(*result);
            EXPECT_EQ((*result)->x, 0.5);
            EXPECT_EQ((*result)->y, 0.25);
            EXPECT_EQ((*result)->savedShape, QStringLiteral("heart"));
            EXPECT_EQ((*result)->size, 0.4321) << "the exact value of the slider";
            EXPECT_TRUE((*result)->blurBackground);
        } else {
            EXPECT_FALSE(*result);
        }
        // Every ending stops the preview's updates and drops the camera.
        EXPECT_FALSE(sheet->previewTicking());
        EXPECT_FALSE(sheet->camera());
        delete sheet;
        // Streams can still be closing after the sheet is deleted, so the backend's open-stream
        // count is polled for up to 10 seconds.
        EXPECT_TRUE(waitFor([&] { return backend->openStreams() == 0; }, 10000))
            << backend->openStreams() << " streams still open";
    }
}

TEST(CameraSettingsSheet, PreviewShowsTheCameraAndFollowsDevicesComingAndGoing)
{
    // Qt's raster engine splits large fills over the global thread pool and
    // waits for them; with that pool one thread small, as on a small
    // machine, nothing may wait in it for a camera that draws.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QWidget parent;
    parent.show();
    auto backend = std::make_shared<TestCameraBackend>();
    RecordingCameraSettings settings;
    // The id the generated source uses, so pictures arrive without real hardware; the same id is
    // listed again when the device comes back below.
    settings.deviceID = QStringLiteral("test:generated");
    auto *sheet = new CameraSettingsSheet(settings, std::nullopt, 760, &parent, backend);
    sheet->present([](const auto &) {});
    // The first picture can take long, so the wait allows 20 seconds. An empty status label
    // afterwards means no error is shown.
    ASSERT_TRUE(waitFor([&] { return sheet->preview()->image().has_value(); }, 20000)) << "no picture";
    EXPECT_TRUE(waitFor([&] { return sheet->statusLabel()->text().isEmpty(); }, 5000))
        << qPrintable(sheet->statusLabel()->text());

    // The blur switch reaches the running camera both ways; no restart. It
    // ends off: the cameras started below then show their first picture
    // without waiting for a first blur, which can take long on a busy
    // machine or under a sanitizer.
    const int opened = backend->opened();
    QTest::mouseClick(sheet->blurCheckbox(), Qt::LeftButton);
    EXPECT_TRUE(sheet->options().blurBackground);
    EXPECT_TRUE(sheet->camera()->blurBackground());
    QTest::mouseClick(sheet->blurCheckbox(), Qt::LeftButton);
    EXPECT_FALSE(sheet->options().blurBackground);
    EXPECT_FALSE(sheet->camera()->blurBackground());
    EXPECT_EQ(backend->opened(), opened);

    // Unplugged: the list is rebuilt with the stored choice kept, a new
    // attempt fails and says so.
    backend->setDevices({});
    EXPECT_TRUE(
        waitFor([&] { return sheet->devicePicker()->currentText() == QStringLiteral("Camera unavailable"); }, 10000))
        << qPrintable(sheet->devicePicker()->currentText());
    EXPECT_TRUE(waitFor([&] { return sheet->statusLabel()->text() == CameraTexts::unavailable(); }, 20000))
        << qPrintable(sheet->statusLabel()->text());
    // After the failed attempt the preview holds no picture.
    EXPECT_FALSE(sheet->preview()->image());

    // Plugged in again: the picture comes back.
    backend->setDevices(
        {{QStringLiteral("test:generated"), QStringLiteral("Veltrim Test Camera"), QStringLiteral("generated")}});
    EXPECT_TRUE(
        waitFor([&] { return sheet->devicePicker()->currentText() == QStringLiteral("Veltrim Test Camera"); }, 10000))
        << qPrintable(sheet->devicePicker()->currentText());
    EXPECT_TRUE(waitFor([&] { return sheet->preview()->image().has_value(); }, 20000)) << "no picture again";

    // Choosing "Default camera" stores no id and restarts the camera.
    const int before = backend->opened();
    // Index 0 is "Default camera"; deviceChanged applies the choice, and a rising opened count
    // shows a new stream was started.
    sheet->devicePicker()->setCurrentIndex(0);
    sheet->deviceChanged();
    EXPECT_FALSE(sheet->options().deviceID);
    EXPECT_TRUE(waitFor([&] { return backend->opened() > before; }, 10000)) << "the camera was not restarted";
    // Cancel ends the sheet before it is deleted; the open-stream count must then fall to zero, as
    // in the Done test.
    sheet->cancel();
    delete sheet;
    EXPECT_TRUE(waitFor([&] { return backend->openStreams() == 0; }, 10000))
        << backend->openStreams() << " streams still open";
}

// A wheel turn over the sheet's pop-ups changes nothing, focused or not (a
// pop-up changes in its opened list), and the size slider takes the wheel
// only while it has the focus, as every control of the settings window.
TEST(CameraSettingsSheet, WheelChangesOnlyAFocusedSlider)
{
    RecordingCameraSettings settings;
    CameraSettingsSheet sheet(settings, QSizeF(1920, 1080), 760, nullptr, std::make_shared<TestCameraBackend>());
    // Fills the device picker, so it has entries below the current one.
    sheet.refreshDevices();
    sheet.previewModeChanged(1); // the size slider shows
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    for (QComboBox *picker : {sheet.shapePicker(), sheet.devicePicker()}) {
        for (const bool focused : {false, true}) {
            SCOPED_TRACE(picker->accessibleName().toStdString() + (focused ? " with focus" : ""));
            if (focused)
                picker->setFocus(Qt::TabFocusReason);
            const int before = picker->currentIndex();
            // Without an entry below, an unchanged index would prove nothing.
            ASSERT_LT(before, picker->count() - 1) << "room to step down";
            // One wheel step over the picker; its index must stay the same with and without focus.
            test::wheelOver(picker, 1);
            EXPECT_EQ(picker->currentIndex(), before);
        }
    }
    // The shape in the sheet's options is still the one it opened with.
    EXPECT_EQ(sheet.options().shape(), settings.shape());
    const double size = sheet.sizeSlider()->doubleValue();
    // Unfocused, the slider ignores the wheel. Once it has the focus, the same step changes its
    // value.
    test::wheelOver(sheet.sizeSlider(), 1);
    EXPECT_DOUBLE_EQ(sheet.sizeSlider()->doubleValue(), size);
    sheet.sizeSlider()->setFocus(Qt::MouseFocusReason);
    test::wheelOver(sheet.sizeSlider(), 1);
    EXPECT_NE(sheet.sizeSlider()->doubleValue(), size);
    sheet.cancel();
}

// On the dark sheet, "Blur background" shows its box ticked or not: the
// box's edge stands out from the sheet, as the edges of the other controls
// do, and so does the tick.
TEST(CameraSettingsSheet, BlurCheckBoxShowsOnTheDarkSheet)
{
    QWidget parent;
    parent.resize(700, 700);
    parent.show();
    auto backend = std::make_shared<TestCameraBackend>();
    auto *sheet = new CameraSettingsSheet({}, QSizeF(1920, 1080), 760, &parent, backend);
    sheet->present([](const std::optional<RecordingCameraSettings> &) {});
    QCheckBox *box = sheet->blurCheckbox();
    ASSERT_NE(box, nullptr);
    // qGray gives a weighted lightness from 0 to 255.
    const auto lightness = [](QRgb pixel) { return qGray(pixel); };
    for (const bool ticked : {false, true}) {
        SCOPED_TRACE(ticked ? "ticked" : "not ticked");
        box->setChecked(ticked);
        QStyleOptionButton option;
        option.initFrom(box);
        // The indicator's rectangle comes from the box's own style, so the scan covers only the
        // box and not its label.
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QImage picture = box->grab().toImage();
        // The top-right pixel of the grab is taken as the sheet's background, the level every
        // lightness is measured against.
        const int sheetLightness = lightness(picture.pixel(picture.width() - 1, 0));
        // The brightest pixel of the box's edge and of its inside.
        int edge = 0, inside = 0;
        for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
            for (int x = indicator.left(); x <= indicator.right(); ++x) {
                const bool onEdge =
                    x == indicator.left() || x == indicator.right() || y == indicator.top() || y == indicator.bottom();
                int &brightest = onEdge ? edge : inside;
                // Pixels darker than the sheet give negative values, which the starting 0 absorbs.
                brightest = std::max(brightest, lightness(picture.pixel(x, y)) - sheetLightness);
            }
        }
        // The edge must stand at least 60 levels above the sheet in both states. The inside must
        // stand 120 above it only when ticked, where the tick is drawn.
        EXPECT_GE(edge, 60) << "the box's edge is lost in the sheet";
        if (ticked)
            EXPECT_GE(inside, 120) << "the tick does not show";
    }
    sheet->cancel();
    delete sheet;
}
