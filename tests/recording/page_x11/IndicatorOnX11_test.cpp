// The recording indicator on a real X server: a dark red bar at the top of
// the screen that turns amber when paused, is dragged by its background
// (the place stored when the drag ends, never when someone else moves it),
// and whose buttons work without taking the keyboard focus. Also a picture
// of the result sheet.
#include "../../e2e/OwnDisplay.h"
#include "Pixels.h"
#include "Processes.h"
#include "XScreen.h"

#include "platform/core/UserDefaults.h"
#include "recording/RecordingIndicator.h"
#include "recording/RecordingResultSheet.h"
#include "settings/Neon.h"

#include "TestSupport.h"

#include <QDir>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "WaitFor.h"

#include "XKeys.h"

using namespace veltrim;
using namespace veltrim::e2e;
using namespace veltrim::test;

namespace {

bool near(Rgb a, Rgb b, int tolerance = 10)
{
    return distance(a, b) <= tolerance;
}

Window focusedWindow(Display *d)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus;
}

} // namespace

TEST(IndicatorOnX11, BarIsDraggedByItsBackgroundAndOnlyTheDragIsStored)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    TestWindow background(QRect(0, 0, 1920, 1080), QColor(40, 40, 40), QStringLiteral("background"));
    QString error;
    ASSERT_TRUE(background.start(&error)) << error.toStdString();
    // The program being recorded has the keyboard focus.
    XSetInputFocus(x.display(), background.windowId(), RevertToParent, CurrentTime);
    XSync(x.display(), False);

    UserDefaults store(QDir(scratchDir()).filePath(QStringLiteral("indicator-x11")));
    RecordingIndicator indicator(store);
    int stops = 0, pauses = 0;
    indicator.stopRequested = [&] { ++stops; };
    indicator.pauseRequested = [&] { ++pauses; };
    indicator.show(QStringLiteral("● Recording  00:12"), QStringLiteral("Stop"), QStringLiteral("Pause"));
    ASSERT_EQ(indicator.panels().size(), 1);
    RecordingIndicatorPanel *bar = indicator.panels().first();
    EXPECT_EQ(bar->pos(), QPoint(960 - 225, 12));
    // Dark red, nearly opaque over the dark background.
    Shot recording;
    EXPECT_TRUE(waitFor(
        [&] {
            recording = x.grab();
            return near(recording.at(935, 16), Rgb{136, 6, 9});
        },
        3000))
        << toString(recording.at(935, 16)).toStdString();
    saveArtifact(recording.image.copy(QRect(0, 0, 1920, 120)), QStringLiteral("indicator-recording"));

    indicator.show(QStringLiteral("● Recording paused  00:12"), QStringLiteral("Stop"), QStringLiteral("Resume"));
    Shot paused;
    EXPECT_TRUE(waitFor(
        [&] {
            paused = x.grab();
            return near(paused.at(935, 16), Rgb{87, 58, 21});
        },
        3000))
        << toString(paused.at(935, 16)).toStdString();
    saveArtifact(paused.image.copy(QRect(0, 0, 1920, 120)), QStringLiteral("indicator-paused"));

    // Pause/Resume and Stop work, and the focus stays where it was.
    const QPoint pauseAt = bar->pauseButton()->mapToGlobal(bar->pauseButton()->rect().center());
    x.moveTo(pauseAt);
    x.click(1);
    ASSERT_TRUE(waitFor([&] { return pauses == 1; }, 3000)) << "pauses == 1";
    const QPoint stopAt = bar->stopButton()->mapToGlobal(bar->stopButton()->rect().center());
    x.moveTo(stopAt);
    x.click(1);
    ASSERT_TRUE(waitFor([&] { return stops == 1; }, 3000)) << "stops == 1";
    EXPECT_EQ(focusedWindow(x.display()), Window(background.windowId())) << "the indicator took the focus";
    EXPECT_EQ(bar->pos(), QPoint(735, 12)) << "a button press is no drag";
    EXPECT_FALSE(store.contains(bar->positionKey()));

    // Dragged by its status text.
    const QPoint grip = bar->mapToGlobal(QPoint(60, 27));
    x.moveTo(grip);
    x.press(1);
    for (int step = 1; step <= 10; ++step) {
        x.moveTo(grip + QPoint(-60 * step, 50 * step));
        QTest::qWait(15);
    }
    x.release(1);
    ASSERT_TRUE(waitFor([&] { return store.contains(bar->positionKey()); }, 3000));
    const QPoint dropped(735 - 600, 12 + 500);
    EXPECT_EQ(bar->pos(), dropped);
    EXPECT_EQ(store.array(bar->positionKey()), RecordingIndicatorPlacement::storedValue(dropped));

    // Moved by someone else (as a window manager or a script would): shown
    // there, not stored.
    OtherProgram other;
    XMoveWindow(other.display, bar->winId(), 50, 700);
    XSync(other.display, False);
    ASSERT_TRUE(waitFor([&] { return bar->pos() == QPoint(50, 700); }, 3000)) << "bar->pos() == QPoint(50, 700)";
    QTest::qWait(100);
    EXPECT_EQ(store.array(bar->positionKey()), RecordingIndicatorPlacement::storedValue(dropped));

    // Shown again after closing: at the stored place.
    indicator.close();
    indicator.show(QStringLiteral("● Recording"), QStringLiteral("Stop"), std::nullopt);
    EXPECT_EQ(indicator.panels().first()->pos(), dropped);
    EXPECT_TRUE(indicator.windowIDs().contains(quint32(indicator.panels().first()->winId())));
}

TEST(IndicatorOnX11, PictureOfTheResultSheet)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    QWidget settings;
    Neon::apply(&settings);
    settings.setWindowTitle(QStringLiteral("Veltrim"));
    settings.setGeometry(460, 190, 1000, 700);
    settings.show();
    QTest::qWait(200);
    RecordingResultSheet *sheet = RecordingResultSheet::saved(
        QStringLiteral("/home/ann/Videos/Veltrim-Demo-20240305-090708-042.mp4"), &settings, nullptr, {});
    sheet->present();
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }, 3000));
    QTest::qWait(300);
    saveArtifact(x.grab().image, QStringLiteral("result-sheet-saved"));
    sheet->endWithResponse(RecordingResultSheet::close);

    RecordingResultSheet *failed = RecordingResultSheet::failed(
        QStringLiteral("Recording was interrupted: the display went away.\nRecording files for recovery\n"
                       "/home/ann/.cache/Veltrim/segments/Veltrim-1F0C.mp4"),
        &settings);
    failed->present();
    ASSERT_TRUE(waitFor([&] { return failed->isVisible(); }, 3000));
    QTest::qWait(300);
    saveArtifact(x.grab().image, QStringLiteral("result-sheet-failed"));
    failed->endWithResponse(RecordingResultSheet::close);
}
