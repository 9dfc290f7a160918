// A recording made the way a user makes one: the settings window's Record
// page, a region drawn with the region picker, then full screen chosen with
// a click, started from the page, the
// countdown, the indicator on the screen, stopped with the indicator's Stop
// button, the result sheet, and the saved file, whose frames show the screen
// but never the indicator. Pictures of the page in English and Japanese and
// of the result sheet are kept as artifacts. Then the two other ways
// through the same flow: a recording started with the global start hot key
// while the settings window is closed and ended with the stop key, and a
// recording opened in the editor from the result sheet.
#include "../../e2e/OwnDisplay.h"
#include "Pixels.h"
#include "XScreen.h"

#include "app/AppDelegate.h"
#include "editor/EditorController.h"
#include "common/AppLanguage.h"
#include "common/SettingsKeys.h"
#include "platform/core/UserDefaults.h"
#include "recording/RecordPage.h"
#include "recording/RecordingIndicator.h"
#include "settings/SettingsWindow.h"

#include "WaitFor.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace veltrim;
using namespace veltrim::e2e;
using veltrim::test::waitFor;

namespace {

// Clicks the middle of a widget with the real pointer.
void clickOn(XScreen &x, QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    // Let the window settle where the window manager put it first.
    QTest::qWait(300);
    x.moveTo(widget->mapToGlobal(widget->rect().center()));
    x.click(1);
}

QImage windowPicture(XScreen &x, QWidget *window)
{
    const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
    return x.grab(frame).image;
}

// The indicator bar that is shown, if any.
RecordingIndicatorPanel *shownIndicator()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *panel = qobject_cast<RecordingIndicatorPanel *>(w); panel && panel->isVisible())
            return panel;
    return nullptr;
}

// Frames of a video, `rate` per second, as pictures.
QList<QImage> framesOf(const QString &file, const QString &folder, int rate = 2)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file, QStringLiteral("-vf"),
                  QStringLiteral("fps=%1").arg(rate), QDir(folder).filePath(QStringLiteral("f%03d.png"))});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    QList<QImage> frames;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("f*.png")}, QDir::Files, QDir::Name))
        frames << QImage(QDir(folder).filePath(name));
    return frames;
}

// Presses `key` while the `held` keys are down, as fingers would, through
// XTest: the held keys go down in order and come up in reverse.
void pressChord(XScreen &x, std::initializer_list<KeySym> held, KeySym key)
{
    Display *display = x.display();
    const auto code = [display](KeySym symbol) { return XKeysymToKeycode(display, symbol); };
    for (KeySym modifier : held)
        XTestFakeKeyEvent(display, code(modifier), True, CurrentTime);
    XTestFakeKeyEvent(display, code(key), True, CurrentTime);
    XTestFakeKeyEvent(display, code(key), False, CurrentTime);
    for (auto it = std::rbegin(held); it != std::rend(held); ++it)
        XTestFakeKeyEvent(display, code(*it), False, CurrentTime);
    XSync(display, False);
}

bool nearColour(const QColor &seen, Rgb expected, int tolerance = 60)
{
    return distance(Rgb{seen.red(), seen.green(), seen.blue()}, expected) <= tolerance;
}

// The result sheet of a saved recording: its file lies in `folder` under the
// program's name pattern and plays as the teal screen under everything.
void expectTealRecordingSaved(RecordingResultSheet *sheet, const QString &folder)
{
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->message(), AppLanguage::text("Demo video saved"));
    const QString file = sheet->informativeText();
    EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
    EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("Veltrim-Demo-"))) << file.toStdString();
    EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(folder).absoluteFilePath());
    QTemporaryDir frames;
    const QList<QImage> pictures = framesOf(file, frames.path());
    ASSERT_GE(pictures.size(), 3) << "too few frames in " << file.toStdString();
    // Away from the corners, where the indicator may stand in other modes.
    const QImage &middle = pictures.at(pictures.size() / 2);
    const QColor where = middle.pixelColor(middle.width() / 4, middle.height() / 4);
    EXPECT_LT(std::abs(where.red() - 0) + std::abs(where.green() - 128) + std::abs(where.blue() - 128), 60)
        << "the recording shows " << where.name().toStdString() << " where the screen was teal";
}

// The stored choices every recording here starts from: full screen, saved
// into `folder`.
void storeFullScreenInto(const QString &folder)
{
    UserDefaults &store = UserDefaults::standard();
    store.set(SettingsKeys::recordingDirectory.key(), folder);
    store.set(QStringLiteral("recordingCaptureMode"), 0);
}

// The test display with something known to record: a teal window under
// everything, as large as the screen.
struct TealScreen {
    XScreen x;
    TestWindow backdrop{QRect(QPoint(0, 0), x.size()), QColor(0, 128, 128), QStringLiteral("backdrop")};

    // Empty when the display and the backdrop are ready, else why not.
    QString start()
    {
        if (!x.error().isEmpty())
            return x.error();
        QString error;
        return backdrop.start(&error) ? QString() : error;
    }
};

// Launches the program; answers its settings window once that shows, or none.
QWidget *launch(AppDelegate &app)
{
    app.applicationDidFinishLaunching();
    SettingsWindow *settings = app.settings().window();
    if (!waitFor([&] { return settings->settingsWindow && settings->settingsWindow->isVisible(); }, 10000))
        return nullptr;
    return settings->settingsWindow;
}

} // namespace

TEST(RecordPageE2e, FullScreenFromThePageStoppedFromTheIndicator)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--sound"));
    TealScreen screen;
    ASSERT_EQ(screen.start(), QString());
    XScreen &x = screen.x;

    QTemporaryDir saves;
    UserDefaults &store = UserDefaults::standard();
    store.set(SettingsKeys::recordingDirectory.key(), saves.path());
    store.set(QStringLiteral("recordingCaptureMode"), 2); // region, with no region: the start waits for a choice
    store.set(QStringLiteral("recordingStartShortcut"), 3);

    AppDelegate app;
    QWidget *window = launch(app);
    ASSERT_NE(window, nullptr);
    SettingsWindow *settings = app.settings().window();
    window->move(40, 40);
    ASSERT_TRUE(waitFor([&] { return window->pos() == QPoint(40, 40); }, 5000));

    // The Record page, chosen in the sidebar.
    clickOn(x, settings->navItems.value(SettingsWindow::recordPage));
    ASSERT_TRUE(waitFor([&] { return settings->currentPage == SettingsWindow::recordPage; }, 5000));
    RecordPage *page = app.recording().page();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->recordButton->isEnabled()) << "region mode without a region";
    QTest::qWait(500);
    saveArtifact(windowPicture(x, window), QStringLiteral("record-page-en"));
    settings->pageScroll->verticalScrollBar()->setValue(settings->pageScroll->verticalScrollBar()->maximum());
    QTest::qWait(500);
    saveArtifact(windowPicture(x, window), QStringLiteral("record-page-en-lower"));
    settings->pageScroll->verticalScrollBar()->setValue(0);

    // A region drawn with the picker on the dimmed screen counts at once.
    clickOn(x, page->chooseRegionButton);
    ASSERT_TRUE(waitFor([&] { return app.recording().regionSelectorOpen() && !window->isVisible(); }, 5000));
    QTest::qWait(500);
    x.moveTo(QPoint(300, 300));
    x.press(1);
    for (int step = 1; step <= 10; ++step) {
        x.moveTo(QPoint(300 + 60 * step, 300 + 40 * step));
        QTest::qWait(20);
    }
    x.release(1);
    ASSERT_TRUE(waitFor([&] { return !app.recording().regionSelectorOpen() && window->isVisible(); }, 5000));
    EXPECT_TRUE(page->regionLabel->text().contains(QStringLiteral(": 600×400 pt")))
        << page->regionLabel->text().toStdString();
    EXPECT_TRUE(page->recordButton->isEnabled());

    // Full screen, then start from the page.
    clickOn(x, page->captureTiles.value(0));
    ASSERT_TRUE(waitFor([&] { return page->captureTiles.value(0)->chosen(); }, 5000));
    EXPECT_EQ(store.integer(QStringLiteral("recordingCaptureMode")), 0);
    ASSERT_TRUE(app.recording().canRecord());
    clickOn(x, page->recordButton);

    // The window goes, the countdown runs, then the indicator stands on the
    // screen while the recording runs.
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 10000))
        << "the settings window stays: " << page->recordingLabel->text().toStdString();
    ASSERT_TRUE(waitFor([&] { return app.recording().recorder.phase() == DemoRecorder::Phase::recording; }, 30000))
        << page->recordingLabel->text().toStdString();
    RecordingIndicatorPanel *bar = shownIndicator();
    ASSERT_NE(bar, nullptr);
    const QRect barFrame(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    QTest::qWait(2500);
    const Shot during = x.grab();
    EXPECT_TRUE(distance(during.at(barFrame.center().x(), barFrame.top() + 4), Rgb{0, 128, 128}) > 40)
        << "the bar is on the screen";

    clickOn(x, bar->stopButton());
    ASSERT_TRUE(waitFor([&] { return app.recording().resultSheet() != nullptr; }, 60000))
        << page->recordingLabel->text().toStdString();
    RecordingResultSheet *sheet = app.recording().resultSheet();
    EXPECT_EQ(sheet->message(), AppLanguage::text("Demo video saved"));
    const QString file = sheet->informativeText();
    EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("Veltrim-Demo-"))) << file.toStdString();
    EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(saves.path()).absoluteFilePath());
    QTest::qWait(500);
    saveArtifact(windowPicture(x, window), QStringLiteral("record-result-sheet"));

    // The file shows the teal screen and never the bar.
    QTemporaryDir frames;
    const QList<QImage> pictures = framesOf(file, frames.path());
    ASSERT_GE(pictures.size(), 3) << "too few frames in " << file.toStdString();
    for (const QImage &picture : pictures) {
        const double sx = double(picture.width()) / x.size().width();
        const double sy = double(picture.height()) / x.size().height();
        const QColor where = picture.pixelColor(int(barFrame.center().x() * sx), int((barFrame.top() + 4) * sy));
        EXPECT_LT(std::abs(where.red() - 0) + std::abs(where.green() - 128) + std::abs(where.blue() - 128), 60)
            << "the indicator's place shows " << where.name().toStdString();
    }

    // Close reads "Close"; then the page in Japanese.
    clickOn(x, sheet->buttons().value(0));
    ASSERT_TRUE(waitFor([&] { return app.recording().resultSheet() == nullptr; }, 5000));
    store.set(SettingsKeys::appLanguage.key(), QStringLiteral("ja"));
    settings->createSettings();
    settings->showPage(SettingsWindow::recordPage);
    app.showSettings();
    QWidget *japanese = settings->settingsWindow;
    japanese->move(40, 40);
    ASSERT_TRUE(waitFor([&] { return japanese->isVisible() && japanese->pos() == QPoint(40, 40); }, 5000));
    QTest::qWait(800);
    saveArtifact(windowPicture(x, japanese), QStringLiteral("record-page-ja"));
    EXPECT_EQ(app.recording().page()->recordButton->text(), AppLanguage::text("Start Recording"));
    app.applicationWillTerminate();
}

TEST(RecordPageE2e, StartHotKeyWithSettingsClosedAndTheStopKey)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--sound"));
    TealScreen screen;
    ASSERT_EQ(screen.start(), QString());
    XScreen &x = screen.x;

    QTemporaryDir saves;
    storeFullScreenInto(saves.path());
    UserDefaults &store = UserDefaults::standard();
    store.set(QStringLiteral("recordingStartShortcut"), 0); // Super+Shift+R
    store.set(QStringLiteral("recordingStopKey"), 0);       // Esc twice

    AppDelegate app;
    QWidget *window = launch(app);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(app.recording().startHotKey.registered(), RecordingStartShortcut::commandShiftR);

    // The window closed as its close button would: the hot key works without it.
    x.closeWindow(window->winId());
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 5000));
    pressChord(x, {XK_Super_L, XK_Shift_L}, XK_r);

    // The countdown's dark square in the middle of the screen, then the
    // indicator while the recording runs.
    ASSERT_TRUE(waitFor([&] { return app.recording().recorder.phase() == DemoRecorder::Phase::countdown; }, 10000))
        << "the hot key started nothing: " << app.recording().page()->recordingLabel->text().toStdString();
    const QPoint middle(x.size().width() / 2, x.size().height() / 2);
    bool countdownSeen = false;
    ASSERT_TRUE(waitFor(
        [&] {
            countdownSeen = countdownSeen || distance(x.grab().at(middle.x() - 90, middle.y()), Rgb{0, 128, 128}) > 60;
            return app.recording().recorder.phase() == DemoRecorder::Phase::recording;
        },
        30000))
        << app.recording().page()->recordingLabel->text().toStdString();
    EXPECT_TRUE(countdownSeen) << "no countdown on the screen";
    EXPECT_NE(shownIndicator(), nullptr);
    EXPECT_FALSE(window->isVisible());
    QTest::qWait(2500);

    // Esc twice in quick succession stops it; the window comes back with
    // the result.
    x.key(XK_Escape);
    x.key(XK_Escape);
    ASSERT_TRUE(waitFor([&] { return app.recording().resultSheet() != nullptr; }, 60000))
        << "the stop key did not stop the recording: " << app.recording().page()->recordingLabel->text().toStdString();
    EXPECT_TRUE(window->isVisible());
    expectTealRecordingSaved(app.recording().resultSheet(), saves.path());
    app.applicationWillTerminate();
}

TEST(RecordPageE2e, EditRecordingFromTheResultSheet)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--sound"));
    TealScreen screen;
    ASSERT_EQ(screen.start(), QString());
    XScreen &x = screen.x;

    QTemporaryDir saves;
    storeFullScreenInto(saves.path());
    UserDefaults::standard().set(QStringLiteral("recordingStopKey"), 1); // F8

    AppDelegate app;
    QWidget *window = launch(app);
    ASSERT_NE(window, nullptr);
    SettingsWindow *settings = app.settings().window();
    window->move(40, 40);
    settings->showPage(SettingsWindow::recordPage);
    RecordPage *page = app.recording().page();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->editRecordingButton->isEnabled());

    // A short recording from the page, ended with F8.
    clickOn(x, page->recordButton);
    ASSERT_TRUE(waitFor([&] { return app.recording().recorder.phase() == DemoRecorder::Phase::recording; }, 30000))
        << page->recordingLabel->text().toStdString();
    QTest::qWait(2500);
    x.key(XK_F8);
    ASSERT_TRUE(waitFor([&] { return app.recording().resultSheet() != nullptr; }, 60000))
        << "F8 did not stop the recording: " << page->recordingLabel->text().toStdString();
    RecordingResultSheet *sheet = app.recording().resultSheet();
    expectTealRecordingSaved(sheet, saves.path());
    const QString file = sheet->informativeText();

    // "Edit Recording…" ends the sheet and opens the editor on that file.
    QPushButton *edit = sheet->buttons().value(2);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), AppLanguage::text("Edit Recording…"));
    clickOn(x, edit);
    ASSERT_TRUE(waitFor(
        [&] { return app.editor().recordingEditor && app.editor().recordingEditor->window()->isVisible(); }, 30000))
        << "no editor";
    RecordingEditor *editor = app.editor().recordingEditor.get();
    EXPECT_EQ(QFileInfo(editor->source).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
    EXPECT_TRUE(editor->window()->windowTitle().contains(QFileInfo(file).fileName()))
        << editor->window()->windowTitle().toStdString();
    EXPECT_EQ(app.recording().resultSheet(), nullptr);
    // The window stands on the screen as a top-level of its own.
    const unsigned long editorWindow = editor->window()->winId();
    ASSERT_TRUE(waitFor(
        [&] {
            const QList<TopLevel> mapped = x.topLevels();
            return std::any_of(mapped.begin(), mapped.end(), [&](const TopLevel &t) { return t.id == editorWindow; });
        },
        5000))
        << "the editor window is not mapped";
    EXPECT_FALSE(page->editRecordingButton->isEnabled()) << "a second editor could be opened";
    QTest::qWait(800);
    saveArtifact(x.grab().image, QStringLiteral("record-edit-recording"));

    // Closed as its close button would close it: the page's button comes back.
    x.closeWindow(editorWindow);
    ASSERT_TRUE(waitFor([&] { return !app.editor().recordingEditor; }, 10000)) << "the editor stays open";
    EXPECT_TRUE(waitFor([&] { return page->editRecordingButton->isEnabled(); }, 5000));
    app.applicationWillTerminate();
}

namespace {

// The zoom and the effects of the program in a display recording (a small
// display: the size is not the point). The hold magnifies the screen while
// the recording runs, though the zoom's panel was unmapped when it began;
// the effects are switched on during the recording and their panels made
// anew, as a change of screens makes them, and a click on the new panel is
// in the file too.
void recordTheZoomAndTheEffects()
{
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    // Dark gray, with a red square round the middle: magnified twice round
    // the middle, the square covers `probe`, which is gray on the plain
    // screen. The points looked at lie above and left of the pointer's hot
    // spot, away from the arrow drawn into the recording.
    const Rgb gray{32, 32, 32}, red{255, 0, 0};
    const QPoint middle(320, 200), probe(250, 200), inSquare(300, 180), clickAt(520, 320);
    // The circle's outline crosses this little square (its disc is
    // translucent, which only a compositing manager shows).
    const QRect onOutline(clickAt + QPoint(-3, -51), QSize(7, 7));
    const auto outlined = [&](const auto &colourAt) {
        for (int y = onOutline.top(); y <= onOutline.bottom(); ++y)
            for (int x = onOutline.left(); x <= onOutline.right(); ++x)
                if (distance(colourAt(QPoint(x, y)), gray) > 60)
                    return true;
        return false;
    };
    TestWindow backdrop(QRect(0, 0, 640, 400), QColor(32, 32, 32), QStringLiteral("backdrop"));
    TestWindow square(QRect(280, 160, 80, 80), Qt::red, QStringLiteral("square"));
    QString error;
    ASSERT_TRUE(backdrop.start(&error)) << error.toStdString();
    ASSERT_TRUE(square.start(&error)) << error.toStdString();

    QTemporaryDir saves;
    storeFullScreenInto(saves.path());
    UserDefaults &store = UserDefaults::standard();
    store.set(QStringLiteral("recordingStopKey"), 1); // F8
    store.set(QStringLiteral("screenZoomEnabled"), true);
    store.set(QStringLiteral("screenZoomMagnification"), 2.0);
    store.set(QStringLiteral("leftClickEffect"), 1); // a filled circle
    store.set(QStringLiteral("color"), 3);           // yellow
    store.set(QStringLiteral("duration"), 4.0);
    store.set(QStringLiteral("diameter"), 200.0); // a disc of 96 pixels

    AppDelegate app;
    QWidget *window = launch(app);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(app.zoom().screenZoom.enabled);
    app.effects().toggleEnabled(); // off: switched on while recording
    ASSERT_FALSE(app.effects().enabled);
    x.moveTo(QPoint(600, 380));

    app.recording().startRecording();
    ASSERT_TRUE(waitFor([&] { return app.recording().recorder.phase() == DemoRecorder::Phase::recording; }, 30000))
        << app.recording().page()->recordingLabel->text().toStdString();
    QTest::qWait(1500);

    // Held still until the screen zooms, released, and ended with a right
    // click a while later.
    x.moveTo(middle);
    QTest::qWait(200);
    x.press(1);
    ASSERT_TRUE(waitFor([&] { return distance(x.grab(QRect(probe, QSize(1, 1))).at(probe), red) < 40; }, 5000))
        << "the screen did not zoom";
    QTest::qWait(800);
    x.release(1);
    QTest::qWait(800);
    x.click(3);
    ASSERT_TRUE(waitFor([&] { return distance(x.grab(QRect(probe, QSize(1, 1))).at(probe), gray) < 40; }, 5000))
        << "the zoom did not end";
    QTest::qWait(1500);

    // The effects switched on, their panels made anew, then a click.
    app.effects().toggleEnabled();
    app.effects().rebuildPanels();
    QTest::qWait(300);
    x.moveTo(clickAt);
    x.click(1);
    // The effect stands where the pointer is when the press is handled;
    // then the pointer goes out of the way.
    ASSERT_TRUE(waitFor([&] { return app.effects().eventText.contains(QStringLiteral("(520, 320)")); }, 5000))
        << app.effects().eventText.toStdString();
    x.moveTo(QPoint(600, 380));
    ASSERT_TRUE(waitFor(
        [&] {
            const Shot shot = x.grab(onOutline);
            return outlined([&](QPoint p) { return shot.at(p); });
        },
        5000))
        << "no effect on the screen";
    QTest::qWait(1500);
    x.key(XK_F8);
    ASSERT_TRUE(waitFor([&] { return app.recording().resultSheet() != nullptr; }, 60000))
        << app.recording().page()->recordingLabel->text().toStdString();
    RecordingResultSheet *sheet = app.recording().resultSheet();
    ASSERT_EQ(sheet->message(), AppLanguage::text("Demo video saved"));

    // Ten pictures a second: what the probe and the click's place show, in
    // order.
    QTemporaryDir frames;
    const QList<QImage> pictures = framesOf(sheet->informativeText(), frames.path(), 10);
    ASSERT_GE(pictures.size(), 40);
    EXPECT_EQ(pictures.first().size(), QSize(640, 400)) << "recorded at the display's size";
    QString story; // p: plain, z: zoomed, e: plain with the effect, ?: neither
    for (const QImage &picture : pictures) {
        const bool zoomed = nearColour(picture.pixelColor(probe), red);
        const bool plain =
            nearColour(picture.pixelColor(probe), gray, 20) && nearColour(picture.pixelColor(inSquare), red);
        const bool effect = outlined([&](QPoint p) {
            const QColor c = picture.pixelColor(p);
            return Rgb{c.red(), c.green(), c.blue()};
        });
        story += zoomed ? u'z' : plain ? (effect ? u'e' : u'p') : u'?';
    }
    saveArtifact(pictures.at(std::max<qsizetype>(0, story.indexOf(u'z') + 3)), QStringLiteral("recorded-zoom"));
    saveArtifact(pictures.at(std::max<qsizetype>(0, story.indexOf(u'e') + 3)), QStringLiteral("recorded-effect"));
    // Plain, zoomed for a while, plain again, then the effect to the end
    // (a picture or two in between may show the zoom easing in or out).
    static const QRegularExpression order(QStringLiteral("^p{5,}[p?]{0,4}z{5,}[z?]{0,4}p{5,}[p?]{0,3}e{5,}$"));
    EXPECT_TRUE(order.match(story).hasMatch()) << story.toStdString();
    app.applicationWillTerminate();
}

} // namespace

TEST(RecordPageE2e, TheZoomAndTheEffectsAreInADisplayRecording)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--sound"), QStringLiteral("--size"), QStringLiteral("640x400"));
    recordTheZoomAndTheEffects();
}

TEST(RecordPageE2e, TheZoomAndTheEffectsAreInADisplayRecordingWithoutACompositingManager)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--sound"), QStringLiteral("--no-compositor"), QStringLiteral("--size"),
                               QStringLiteral("640x400"));
    recordTheZoomAndTheEffects();
}
