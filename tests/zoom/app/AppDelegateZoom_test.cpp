// The zoom controller in the whole application: the status menu's zoom entry,
// the switch and the level with their storage, and where failures are shown.
#include "../../app/FakePanel.h"
#include "../FakeZoomPlatform.h"

#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"
#include "settings/SettingsControls.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QActionGroup>
#include <gtest/gtest.h>

using namespace veltrim;
using test::FakeDesktop;
using test::FakeZoomPlatform;
using test::FakeZoomState;

namespace {

// Launches the application on a fake desktop with a fake zoom platform, and removes both stored
// zoom settings before launch and after teardown, so each test starts from the defaults and leaves
// nothing behind for the next.
class AppDelegateZoomTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fixed to English so that the menu texts and alert messages compared below match word for
        // word.
        AppLanguage::setPreferredLanguagesForTesting({QStringLiteral("en")});
        // Removed before launch because the launched application reads these keys; a value left
        // over from an earlier test would change the starting switch and the marked level.
        UserDefaults::standard().remove(QStringLiteral("screenZoomEnabled"));
        UserDefaults::standard().remove(QStringLiteral("screenZoomMagnification"));
        app = desktop.launch();
        // The fake shares `zoom` with the test, so later changes to zoom.missing, zoom.unavailable
        // or zoom.captureFails change what the platform reports to the running application.
        app->zoom().screenZoom.setPlatformForTesting(std::make_unique<FakeZoomPlatform>(zoom));
        // The program's own settings window with its zoom card, and the
        // status menu's zoom entry.
        window = app->settings().settingsWindow();
        zoomSwitch = app->settings().window()->screenZoomSwitch;
        segments = app->settings().window()->zoomMagnificationSegment;
        entry = app->settings().statusMenu()->screenZoomMenu;
        // The QPointers become null if a widget is destroyed; failing here stops the test body
        // before any of them is used.
        ASSERT_TRUE(window && zoomSwitch && segments && entry);
        // Hidden by default; the failure-routing test shows it again before it expects an alert.
        window->hide();
    }
    void TearDown() override
    {
        app.reset();
        UserDefaults::standard().remove(QStringLiteral("screenZoomEnabled"));
        UserDefaults::standard().remove(QStringLiteral("screenZoomMagnification"));
    }

    // Finds the alert by object name among the settings window's children; nullptr means none is
    // open. Tests delete each box after checking it, so the next lookup cannot find a stale one.
    QMessageBox *alert() const { return window->findChild<QMessageBox *>(QStringLiteral("screenZoomAlert")); }
    // The levels sit in the submenu of the entry's second item (index 1, "Zoom Magnification");
    // the list is empty when the entry has no menu.
    QList<QAction *> levelItems() const
    {
        QMenu *menu = entry->menu();
        return menu ? menu->actions().at(1)->menu()->actions() : QList<QAction *>{};
    }

    FakeDesktop desktop;
    FakeZoomState zoom;
    std::unique_ptr<AppDelegate> app;
    QPointer<QWidget> window;
    QPointer<QAbstractButton> zoomSwitch;
    QPointer<SegmentedControl> segments;
    QPointer<QAction> entry;
};

TEST_F(AppDelegateZoomTest, MenuEntryHoldsSwitchLevelsAndInstructions)
{
    EXPECT_EQ(entry->text(), QStringLiteral("Screen Zoom"));
    QMenu *menu = entry->menu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction *> items = menu->actions();
    // Five items: the switch, the level submenu, a separator and two disabled instruction lines.
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Enable Screen Zoom"));
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_EQ(items[1]->text(), QStringLiteral("Zoom Magnification"));
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(
        items[3]->text(),
        QStringLiteral("Keep the pointer still and hold the left mouse button for about 0.5 seconds to zoom in."));
    EXPECT_EQ(items[4]->text(), QStringLiteral("Right-click while zoomed to return"));
    EXPECT_FALSE(items[3]->isEnabled());
    EXPECT_FALSE(items[4]->isEnabled());
    QList<double> levels;
    QList<bool> marks;
    // levelItems() is fetched again on each pass, and every item's group is compared with the
    // first item's, so all five must share one exclusive group.
    for (QAction *item : levelItems()) {
        levels << item->data().toDouble();
        marks << item->isChecked();
        // Exclusive choices: radio items of one group.
        ASSERT_NE(item->actionGroup(), nullptr);
        EXPECT_TRUE(item->actionGroup()->isExclusive());
        EXPECT_EQ(item->actionGroup(), levelItems().constFirst()->actionGroup());
    }
    EXPECT_EQ(levels, (QList<double>{1.5, 2.0, 2.5, 3.0, 4.0}));
    // With the stored level removed, the default 2.0 is the only marked item, the second of five.
    EXPECT_EQ(marks, (QList<bool>{false, true, false, false, false}));
}

TEST_F(AppDelegateZoomTest, SwitchingOnAndOffStoresAndMakesPanels)
{
    // The zoom is turned on by both routes in a row, and it ends up on, with exactly one overlay
    // panel; the second route therefore does not switch it back off.
    zoomSwitch->setChecked(true);              // clicked on the Effects page
    entry->menu()->actions().at(0)->trigger(); // or chosen in the menu
    EXPECT_TRUE(app->zoom().screenZoom.enabled);
    EXPECT_TRUE(UserDefaults::standard().boolean(QStringLiteral("screenZoomEnabled")));
    EXPECT_EQ(app->zoom().screenZoom.overlayWindowIDs().size(), 1);
    EXPECT_TRUE(zoomSwitch->isChecked());
    EXPECT_TRUE(entry->menu()->actions().at(0)->isChecked());

    app->zoom().toggleScreenZoom();
    EXPECT_FALSE(app->zoom().screenZoom.enabled);
    // Switching off stores false rather than removing the key. A failed switch-on, tested below,
    // leaves the key absent.
    EXPECT_TRUE(UserDefaults::standard().contains(QStringLiteral("screenZoomEnabled")));
    EXPECT_FALSE(UserDefaults::standard().boolean(QStringLiteral("screenZoomEnabled")));
    EXPECT_TRUE(app->zoom().screenZoom.overlayWindowIDs().isEmpty());
    EXPECT_FALSE(zoomSwitch->isChecked());
    EXPECT_EQ(alert(), nullptr);
}

TEST_F(AppDelegateZoomTest, SwitchingOnWithoutWhatTheZoomNeedsRevertsAndTells)
{
    using P = ScreenZoom::Permission;
    struct Row {
        const char *name;
        QList<P> missing;
        QString unavailable;
        QString message;
    };
    // Two missing permissions give one combined sentence. One missing permission gives a sentence
    // naming the program. An unavailable reason goes on a second line after "Could not start
    // screen zoom.".
    const std::vector<Row> rows{
        {"both permissions",
         {P::screenRecording, P::accessibility},
         {},
         "Allow Screen Recording and Accessibility in your desktop's settings to use screen zoom."},
        {"accessibility", {P::accessibility}, {}, "Allow Accessibility for Veltrim in your desktop's settings."},
        {"an X extension",
         {},
         "Screen zoom needs these X server extensions, which are missing: Damage.",
         "Could not start screen zoom.\nScreen zoom needs these X server extensions, which are missing: Damage."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The fake's state carries over between rows, so each row sets both fields, clearing what
        // the previous row set.
        zoom.missing = row.missing;
        zoom.unavailable = row.unavailable;
        zoomSwitch->setChecked(true);
        app->zoom().toggleScreenZoom();
        EXPECT_FALSE(app->zoom().screenZoom.enabled);
        // The key must not exist at all: a refused switch-on stores nothing.
        EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("screenZoomEnabled")));
        EXPECT_FALSE(zoomSwitch->isChecked());
        EXPECT_TRUE(app->zoom().screenZoom.overlayWindowIDs().isEmpty());
        QMessageBox *box = alert();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Screen Zoom"));
        EXPECT_EQ(box->informativeText(), row.message);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        // Deleted so that the next row's alert() finds only that row's new box.
        delete box;
    }
}

TEST_F(AppDelegateZoomTest, LevelFromMenuOrPageIsStoredAndShownInBoth)
{
    // Index 3 is level 3.0 in the order 1.5, 2.0, 2.5, 3.0, 4.0; the page's segment indices follow
    // the same order, so segment 3 is selected.
    levelItems().at(3)->trigger();
    EXPECT_DOUBLE_EQ(app->zoom().screenZoom.magnification, 3.0);
    EXPECT_DOUBLE_EQ(UserDefaults::standard().real(QStringLiteral("screenZoomMagnification")), 3.0);
    EXPECT_EQ(segments->selectedSegment(), 3);
    QList<bool> marks;
    for (QAction *item : levelItems())
        marks << item->isChecked();
    EXPECT_EQ(marks, (QList<bool>{false, false, false, true, false}));

    // Setting the level through the controller updates both views: 1.5 is index 0 in each, and the
    // exclusive group unmarks item 3.
    app->zoom().setZoomMagnification(1.5); // the page's segment 0
    EXPECT_EQ(segments->selectedSegment(), 0);
    EXPECT_TRUE(levelItems().at(0)->isChecked());
    EXPECT_FALSE(levelItems().at(3)->isChecked());
}

TEST_F(AppDelegateZoomTest, ZoomSeesPressesTheEffectsIgnoreButNothingWhileTheSessionIsInactive)
{
    zoomSwitch->setChecked(true);
    app->zoom().toggleScreenZoom();
    ASSERT_TRUE(app->zoom().screenZoom.enabled);
    // A press far from every panel, or one with effects off, starts a hold. A press while the
    // session is inactive (after willSleep) does not. In no row do the effects count the press or
    // the desktop log a call.
    struct Row {
        const char *name;
        QPointF at;
        bool effectsOn;
        bool sessionActive;
        bool zoomSees;
    };
    const Row rows[] = {
        {"outside every panel", QPointF(5000, 5000), true, true, true},
        {"effects off", zoom.pointer, false, true, true},
        {"session inactive", zoom.pointer, true, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.effectsOn)
            app->effects().toggleEnabled();
        if (!row.sessionActive)
            app->willSleep();
        // Cleared so that only calls caused by this press are checked.
        desktop.log.clear();
        const qint64 count = app->effects().eventCount;
        MouseEvent press;
        press.kind = MouseEventKind::Press;
        press.button = 0;
        press.point = row.at;
        app->effects().handle(press, QStringLiteral("Other app"));
        EXPECT_EQ(app->zoom().screenZoom.holding(), row.zoomSees);
        EXPECT_EQ(app->effects().eventCount, count) << "not counted";
        EXPECT_TRUE(desktop.log.isEmpty()) << desktop.log.join(u' ').toStdString();
        // The release ends any hold, so the next row does not start with one still running.
        app->zoom().screenZoom.observe(MouseEventKind::Release, 0, row.at);
        // Effects are switched back on and the session woken, so each row starts from effects on
        // and session active.
        if (!row.effectsOn)
            app->effects().toggleEnabled();
        if (!row.sessionActive)
            app->didWake();
    }
}

TEST_F(AppDelegateZoomTest, SettingsWindowsZoomCardFollowsTheMenu)
{
    entry->menu()->actions().at(0)->trigger();
    EXPECT_TRUE(zoomSwitch->isChecked());
    levelItems().at(3)->trigger();
    EXPECT_EQ(segments->selectedSegment(), 3);
    app->zoom().toggleScreenZoom();
    EXPECT_FALSE(zoomSwitch->isChecked());
}

// The loops cover five recorder phases, each with and without a window-modal sheet, for each of
// five failures: 50 cases. Outside idle, only the event read-out shows the message. When idle with
// a sheet open, nothing shows. When idle without a sheet, an alert with one button appears.
TEST_F(AppDelegateZoomTest, FailureRoutingOverRecorderPhaseSheetAndFailure)
{
    using P = ScreenZoom::Permission;
    using Phase = DemoRecorder::Phase;
    struct Failure {
        ScreenZoom::Failure failure;
        QString message;
    };
    const std::vector<Failure> failures{
        {ScreenZoom::PermissionRequired{{P::screenRecording}},
         "Allow Screen Recording for Veltrim in your desktop's settings."},
        {ScreenZoom::PermissionRequired{{P::accessibility}},
         "Allow Accessibility for Veltrim in your desktop's settings."},
        {ScreenZoom::PermissionRequired{{P::screenRecording, P::accessibility}},
         "Allow Screen Recording and Accessibility in your desktop's settings to use screen zoom."},
        {ScreenZoom::CaptureUnavailable{}, "Could not start screen zoom."},
        {ScreenZoom::CaptureUnavailable{"Another program holds the right mouse button."},
         "Could not start screen zoom.\nAnother program holds the right mouse button."},
    };
    window->show();
    for (Phase phase : {Phase::idle, Phase::preparing, Phase::countdown, Phase::recording, Phase::saving}) {
        for (bool sheetOpen : {false, true}) {
            for (const Failure &f : failures) {
                SCOPED_TRACE(testing::Message() << "phase " << int(phase) << (sheetOpen ? ", sheet open, " : ", ")
                                                << f.message.toStdString());
                app->recording().recorder.setPhaseForTesting(phase);
                // Cleared so that text left by the previous case cannot satisfy this case's check.
                app->effects().setEventText(QString());
                // The sheet is destroyed at the end of each pass, so the next case starts without
                // one.
                std::unique_ptr<QDialog> sheet;
                if (sheetOpen) {
                    sheet = std::make_unique<QDialog>(window.data());
                    sheet->setWindowModality(Qt::WindowModal);
                    sheet->show();
                }
                app->zoom().showZoomError(f.failure);
                if (phase != Phase::idle) {
                    // Only the read-out tells while a recording is busy.
                    EXPECT_EQ(app->effects().eventText, f.message);
                    EXPECT_EQ(alert(), nullptr);
                } else if (sheetOpen) {
                    EXPECT_EQ(app->effects().eventText, QString());
                    EXPECT_EQ(alert(), nullptr); // dropped
                } else {
                    EXPECT_EQ(app->effects().eventText, QString());
                    ASSERT_NE(alert(), nullptr);
                    EXPECT_EQ(alert()->text(), QStringLiteral("Screen Zoom"));
                    EXPECT_EQ(alert()->informativeText(), f.message);
                    // No button that would open a settings pane this
                    // desktop does not have.
                    EXPECT_EQ(alert()->buttons().size(), 1);
                    delete alert();
                }
            }
        }
    }
    // Returned to idle so that the application is torn down with an idle recorder.
    app->recording().recorder.setPhaseForTesting(Phase::idle);
}

// Here the failure comes from inside the zoom: capture fails when the hold timer fires, and it
// reaches the alert through the zoom's failure callback.
TEST_F(AppDelegateZoomTest, ZoomFailureReachesTheAlertThroughTheCallback)
{
    zoomSwitch->setChecked(true);
    app->zoom().toggleScreenZoom();
    ASSERT_TRUE(app->zoom().screenZoom.enabled);
    zoom.captureFails = true;
    app->zoom().screenZoom.observe(MouseEventKind::Press, 0, zoom.pointer);
    // The left press sets the hold token; firing the timer with that same token starts the zoom,
    // which the fake makes fail.
    ASSERT_TRUE(app->zoom().screenZoom.holdToken());
    app->zoom().screenZoom.holdTimerFired(*app->zoom().screenZoom.holdToken());
    // The event loop is run once before looking for the alert, so any queued delivery of the
    // failure completes first.
    QCoreApplication::processEvents();
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->informativeText(), QStringLiteral("Could not start screen zoom."));
}

} // namespace
