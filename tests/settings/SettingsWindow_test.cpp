/*
 * Exercises SettingsWindow against a FakeSettingsHost. It checks that stored UserDefaults values
 * show clamped, that each control writes its key or calls the host, and how page switching,
 * language rebuilds, the copy button's timed restore, the preview's timer, wheel handling and the
 * dark drawing behave. Each test builds a fresh host and window and calls createSettings before
 * touching any widget. The fixture first clears the effect keys, re-registers launch defaults and
 * pins the language to English, so label texts compare as plain strings. Checks that depend on
 * timing pump the Qt event loop through settle or waitForRebuild instead of sleeping.
 */
#include "FakeSettingsHost.h"

#include "common/AppLanguage.h"
#include "platform/core/Clock.h"
#include "platform/core/UserDefaults.h"
#include "settings/SettingsWindow.h"
#include "settings/SymbolImage.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QAbstractItemView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>

#include "WheelTurn.h"

using namespace veltrim;
using veltrim::test::FakeSettingsHost;

namespace {

// Keys cleared before every test so no value stored by an earlier test leaks in; appLanguage is
// among them and is set back to "en" right after.
const char *const effectKeys[] = {"diameter",
                                  "duration",
                                  "color",
                                  "leftClickEffect",
                                  "rightClickEffect",
                                  "showDragTrail",
                                  "trailWidth",
                                  "retainTrail",
                                  "showPointerHighlight",
                                  "pointerDiameter",
                                  "pointerOpacity",
                                  "appLanguage",
                                  "recordingCaptureMode",
                                  "recordingApplicationMode",
                                  "recordingCountdown",
                                  "recordingResolution",
                                  "recordingFrameRate"};

class SettingsWindowTest : public ::testing::Test
{
protected:
    // Removal comes before registerLaunchDefaults and the language is set last, so each test
    // starts from the registered defaults but always with English texts.
    void SetUp() override
    {
        UserDefaults &d = UserDefaults::standard();
        for (const char *key : effectKeys)
            d.remove(QString::fromLatin1(key));
        test::registerLaunchDefaults();
        d.set(QStringLiteral("appLanguage"), QStringLiteral("en"));
    }
    // Only appLanguage is removed here; other keys a test wrote stay until the next SetUp clears
    // them.
    void TearDown() override { UserDefaults::standard().remove(QStringLiteral("appLanguage")); }

    // The do-while always processes events at least once, so settle() with 0 ms still flushes
    // pending events; a positive ms keeps the loop running in 5 ms slices until that much time has
    // passed.
    static void settle(int ms = 0)
    {
        QElapsedTimer t;
        t.start();
        do
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        while (t.elapsed() < ms);
    }

    // Runs the event loop until the window was replaced (or 5 s passed),
    // then lets the old one's deferred deletion happen.
    static void waitForRebuild(SettingsWindow &w, QWidget *old)
    {
        QElapsedTimer t;
        t.start();
        // Comparing the guarded pointer with the old one detects the replacement; if no rebuild
        // comes, the 5000 ms cap ends the loop and the later checks fail rather than hang.
        while (w.settingsWindow.data() == old && t.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // Objects scheduled with deleteLater are delivered their DeferredDelete here, so QPointers
        // to the old window and its children read null once this returns.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Reads a key as a real; integer and boolean keys are checked with UserDefaults' own typed
    // getters instead.
    static double stored(const char *key) { return UserDefaults::standard().real(QString::fromLatin1(key)); }
};

TEST_F(SettingsWindowTest, FreshWindowShowsTheDefaults)
{
    FakeSettingsHost host;
    SettingsWindow w(host);
    w.createSettings();
    EXPECT_EQ(w.sizeLabel->text(), QStringLiteral("110 pt"));
    EXPECT_EQ(w.durationLabel->text(), QStringLiteral("0.9 s"));
    ASSERT_EQ(w.swatches.size(), 4);
    EXPECT_TRUE(w.swatches[0]->chosen());
    EXPECT_EQ(w.swatches[0]->accessibilityValue(), QStringLiteral("Selected"));
    EXPECT_FALSE(w.swatches[1]->chosen());
    EXPECT_EQ(w.leftSegment->selectedSegment(), 0);
    EXPECT_EQ(w.rightSegment->selectedSegment(), 0);
    EXPECT_TRUE(w.trailSwitch->isChecked());
    EXPECT_EQ(w.trailWidthLabel->text(), QStringLiteral("4 pt"));
    EXPECT_FALSE(w.retainTrailSwitch->isChecked());
    EXPECT_FALSE(w.pointerSwitch->isChecked());
    EXPECT_TRUE(w.pointerControls->isHidden());
    EXPECT_EQ(w.pointerSizeLabel->text(), QStringLiteral("64 pt"));
    EXPECT_EQ(w.pointerOpacityLabel->text(), QStringLiteral("22 %"));
    EXPECT_EQ(w.zoomMagnificationSegment->selectedSegment(), 1);
    EXPECT_EQ(w.eventLabel->text(), QStringLiteral("Click in another app to see the detected event here."));
    EXPECT_EQ(w.settingsWindow->windowTitle(), QStringLiteral("Veltrim Settings"));
    EXPECT_EQ(w.settingsWindow->minimumSize(), QSize(840, 520));
    EXPECT_EQ(w.settingsWindow->width(), 920);
    EXPECT_EQ(w.currentPage, 0);
    EXPECT_TRUE(w.navItems[0]->chosen());
    EXPECT_EQ(host.builds, 1);
}

// Worked example: trailWidth 4.5 shows "4 pt" yet is saved as 5; diameter 110.7 keeps its exact
// value on the slider and in storage while the label shows 110; pointerOpacity 0.6 shows as "60
// %". Nothing is rewritten until a control changes.
TEST_F(SettingsWindowTest, StoredValuesAreClampedForShowAndRoundedWhenSaved)
{
    UserDefaults &d = UserDefaults::standard();
    d.set(QStringLiteral("trailWidth"), 4.5);
    d.set(QStringLiteral("diameter"), 110.7);
    d.set(QStringLiteral("pointerOpacity"), 0.6);
    d.set(QStringLiteral("color"), -3);
    d.set(QStringLiteral("leftClickEffect"), 7);
    FakeSettingsHost host;
    SettingsWindow w(host);
    w.createSettings();
    EXPECT_EQ(w.trailWidthLabel->text(), QStringLiteral("4 pt"));
    EXPECT_EQ(w.sizeLabel->text(), QStringLiteral("110 pt"));
    EXPECT_DOUBLE_EQ(w.sizeSlider->doubleValue(), 110.7);
    EXPECT_EQ(w.pointerOpacityLabel->text(), QStringLiteral("60 %"));
    EXPECT_TRUE(w.swatches[0]->chosen()) << "color -3 selects Green";
    EXPECT_EQ(w.leftSegment->selectedSegment(), 3) << "an effect of 7 selects None";

    // Any change saves everything: width rounds to 5, diameter stays 110.7.
    w.retainTrailSwitch->click();
    EXPECT_DOUBLE_EQ(stored("trailWidth"), 5);
    EXPECT_DOUBLE_EQ(w.trailWidthSlider->doubleValue(), 5);
    EXPECT_EQ(w.trailWidthLabel->text(), QStringLiteral("5 pt"));
    EXPECT_DOUBLE_EQ(stored("diameter"), 110.7);
    EXPECT_DOUBLE_EQ(stored("pointerOpacity"), 0.6);
    EXPECT_TRUE(UserDefaults::standard().boolean(QStringLiteral("retainTrail")));
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("leftClickEffect")), 3);
    // One click counts as one save and one pointer update on the host, not one per key written.
    EXPECT_EQ(host.saves, 1);
    EXPECT_EQ(host.pointerUpdates, 1);
}

// Color 9 lands on the last of the four swatches (index 3). Diameter 300 shows at the slider's 220
// limit but is written back only when the swatch click saves every value.
TEST_F(SettingsWindowTest, StoredColorNineSelectsYellowAndOutOfRangeDiameterIsStoredClampedOnSave)
{
    UserDefaults::standard().set(QStringLiteral("color"), 9);
    UserDefaults::standard().set(QStringLiteral("diameter"), 300);
    FakeSettingsHost host;
    SettingsWindow w(host);
    w.createSettings();
    EXPECT_TRUE(w.swatches[3]->chosen());
    EXPECT_DOUBLE_EQ(w.sizeSlider->doubleValue(), 220);
    EXPECT_DOUBLE_EQ(stored("diameter"), 300) << "nothing is stored before a change";
    w.swatches[2]->click();
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("color")), 2);
    EXPECT_DOUBLE_EQ(stored("diameter"), 220);
    EXPECT_TRUE(w.swatches[2]->chosen());
    EXPECT_FALSE(w.swatches[3]->chosen());
}

// Each switch writes its boolean key and shows or hides the group beneath it; the preview's style
// follows the same change at once.
TEST_F(SettingsWindowTest, ControlsWriteTheirKeysAndTheGroupsFollowTheirSwitches)
{
    FakeSettingsHost host;
    SettingsWindow w(host);
    w.createSettings();
    w.pointerSwitch->click();
    EXPECT_FALSE(w.pointerControls->isHidden());
    EXPECT_TRUE(UserDefaults::standard().boolean(QStringLiteral("showPointerHighlight")));
    w.trailSwitch->click();
    EXPECT_TRUE(w.trailOptions->isHidden());
    EXPECT_FALSE(UserDefaults::standard().boolean(QStringLiteral("showDragTrail")));
    EXPECT_FALSE(w.previewView->style().trail);

    w.rightSegment->setFocus();
    // A real mouse click at segment 2's centre goes through the segment's own input handling,
    // giving rightClickEffect 2 while leftClickEffect stays 0.
    QTest::mouseClick(w.rightSegment, Qt::LeftButton, {}, w.rightSegment->segmentRect(2).center());
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("rightClickEffect")), 2);
    EXPECT_EQ(w.previewView->style().right, ClickEffect::labeledCircle);
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("leftClickEffect")), 0);

    // Driving the sliders to their ends shows duration's top is 4, labelled with one decimal, and
    // pointer opacity's bottom is labelled "8 %".
    w.durationSlider->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_DOUBLE_EQ(stored("duration"), 4);
    EXPECT_EQ(w.durationLabel->text(), QStringLiteral("4.0 s"));
    w.pointerOpacitySlider->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(w.pointerOpacityLabel->text(), QStringLiteral("8 %"));

    // Zoom level, zoom switch and the enable switch go to the host, not to UserDefaults; segment 2
    // of the magnification control means 2.5.
    QTest::mouseClick(w.zoomMagnificationSegment, Qt::LeftButton, {},
                      w.zoomMagnificationSegment->segmentRect(2).center());
    EXPECT_DOUBLE_EQ(host.zoomLevel, 2.5);
    w.screenZoomSwitch->click();
    EXPECT_TRUE(host.zoomOn);
    w.enabledSwitch->click();
    EXPECT_EQ(host.toggles, 1);
}

// 1.75 matches none of the offered levels, so no segment is selected and selectedSegment reports
// -1.
TEST_F(SettingsWindowTest, ZoomLevelOutsideTheOfferedOnesSelectsNoSegment)
{
    FakeSettingsHost host;
    host.zoomLevel = 1.75;
    SettingsWindow w(host);
    w.createSettings();
    EXPECT_EQ(w.zoomMagnificationSegment->selectedSegment(), -1);
}

// host.updates decides whether the fourth (updates) page and its check button exist. An index
// outside the page list, such as 3 in the three-page build or -1 in either, leaves currentPage
// where it was.
TEST_F(SettingsWindowTest, PagesFollowTheBuild)
{
    for (bool updates : {false, true}) {
        FakeSettingsHost host;
        host.updates = updates;
        SettingsWindow w(host);
        w.createSettings();
        const int count = updates ? 4 : 3;
        EXPECT_EQ(w.pages.size(), count);
        EXPECT_EQ(w.navItems.size(), count);
        EXPECT_EQ(w.updateCheckButton.isNull(), !updates);
        w.showPage(3);
        EXPECT_EQ(w.currentPage, updates ? 3 : 0);
        w.showPage(-1);
        EXPECT_EQ(w.currentPage, updates ? 3 : 0);
    }
}

TEST_F(SettingsWindowTest, ShowingPagesMovesTheSelectionAndStopsTheMicrophoneTestOffTheRecordPage)
{
    FakeSettingsHost host;
    SettingsWindow w(host);
    w.createSettings();
    w.settingsWindow->show();
    // Building and showing may already count stops, so later checks compare against this baseline.
    const int stopsAtStart = host.microphoneStops;
    // A mouse press alone, without a release, is enough to switch pages.
    QTest::mousePress(w.navItems[1], Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(w.currentPage, 1);
    EXPECT_TRUE(w.navItems[1]->chosen());
    EXPECT_FALSE(w.navItems[0]->chosen());
    w.showPage(1);
    EXPECT_EQ(host.microphoneStops, stopsAtStart) << "the Record page leaves a running test alone";
    w.showPage(2);
    EXPECT_EQ(host.microphoneStops, stopsAtStart + 1);
    EXPECT_TRUE(w.pages[2]->isVisible());
    EXPECT_FALSE(w.pages[0]->isVisible());
    // Showing the page already shown still resets the scroll position to the top.
    w.pageScroll->verticalScrollBar()->setValue(50);
    w.showPage(2);
    EXPECT_EQ(w.pageScroll->verticalScrollBar()->value(), 0);
}

TEST_F(SettingsWindowTest, ClosingOnlyHides)
{
    FakeSettingsHost host;
    SettingsWindow w(host);
    w.createSettings();
    w.settingsWindow->show();
    QPointer<QWidget> window = w.settingsWindow.data();
    // close() reports false because the close is refused; the widget stays alive, only hidden.
    EXPECT_FALSE(w.settingsWindow->close());
    // Runs any pending deferred deletion, so the QPointer check below would catch a deleted
    // window.
    settle();
    ASSERT_FALSE(window.isNull());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(SettingsWindowTest, LanguageChangeRebuildsInPlaceKeepingFramePageAndSwitch)
{
    FakeSettingsHost host;
    host.enabled = false;
    SettingsWindow w(host);
    w.createSettings();
    w.settingsWindow->show();
    w.settingsWindow->setGeometry(100, 80, 900, 600);
    w.showPage(2);
    // Guarded pointers to the old window, preview and copy button become null once the rebuild
    // deletes them.
    QPointer<SettingsWindowWidget> old = w.settingsWindow.data();
    QPointer<EffectPreviewView> oldPreview = w.previewView.data();
    QPointer<QPushButton> oldCopy = w.copyButton.data();
    oldCopy->click(); // its 2 s restore must die with the old window
    // Frame recorded before the change; the new window must take over this exact geometry.
    const QRect frame = old->geometry();

    w.languagePicker->setCurrentIndex(2); // 日本語
    // Emitting activated stands in for a user's choice; setCurrentIndex alone starts no rebuild.
    emit w.languagePicker->activated(2);
    EXPECT_EQ(w.settingsWindow.data(), old.data()) << "the rebuild waits until the pop-up's signal is over";
    waitForRebuild(w, old);
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("appLanguage")).value_or(QString()), QStringLiteral("ja"));
    EXPECT_TRUE(old.isNull()) << "the old window is gone";
    EXPECT_TRUE(oldPreview.isNull());
    EXPECT_TRUE(oldCopy.isNull());
    ASSERT_FALSE(w.settingsWindow.isNull());
    EXPECT_EQ(w.settingsWindow->geometry(), frame);
    EXPECT_EQ(w.currentPage, 2);
    EXPECT_TRUE(w.navItems[2]->chosen());
    EXPECT_FALSE(w.enabledSwitch->isChecked());
    EXPECT_EQ(w.languagePicker->currentIndex(), 2);
    // The expected title is the translation looked up with the "Subscription" context, in the
    // language now stored.
    EXPECT_EQ(w.settingsWindow->windowTitle(), AppLanguage::text("Veltrim Settings", "Subscription"));
    EXPECT_NE(w.settingsWindow->windowTitle(), QStringLiteral("Veltrim Settings")) << "the new window speaks Japanese";
    EXPECT_TRUE(w.copyButton->isEnabled()) << "the new copy button is ready at once";
    EXPECT_EQ(host.retitles, 1);
    EXPECT_GE(host.microphoneStops, 1);
    EXPECT_TRUE(w.settingsWindow->isVisible());

    // Back to following the system.
    QWidget *japanese = w.settingsWindow;
    w.languagePicker->setCurrentIndex(0);
    emit w.languagePicker->activated(0);
    waitForRebuild(w, japanese);
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("appLanguage")));
    EXPECT_EQ(host.retitles, 2);
}

// Recording (host not idle), an attached sheet and an open region picker each block a language
// change; the picker returns to its previous entry and nothing is rebuilt or stored.
TEST_F(SettingsWindowTest, LanguageChangeIsRefusedWhileBusyAndThePopUpSnapsBack)
{
    enum Busy { recording, sheet, regionPicker };
    for (Busy busy : {recording, sheet, regionPicker}) {
        FakeSettingsHost host;
        SettingsWindow w(host);
        w.createSettings();
        w.settingsWindow->show();
        QPointer<SettingsWindowWidget> window = w.settingsWindow.data();
        QMessageBox *dialog = nullptr;
        if (busy == recording)
            host.idle = false;
        if (busy == regionPicker)
            host.regionOpen = true;
        if (busy == sheet) {
            dialog = new QMessageBox(QMessageBox::Information, QStringLiteral("Demo video saved"), QString());
            // The message box becomes the attached sheet; done(0) at the end of the case detaches
            // it again.
            w.beginSheet(dialog);
            ASSERT_EQ(w.attachedSheet(), dialog);
        }
        const QString before = w.sizeLabel->text();
        w.languagePicker->setCurrentIndex(5);
        emit w.languagePicker->activated(5);
        settle(30);
        // Index 1 is English, matching the "en" the fixture stores.
        EXPECT_EQ(w.languagePicker->currentIndex(), 1) << "snaps back to English, case " << busy;
        EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("appLanguage")).value_or(QString()),
                  QStringLiteral("en"));
        EXPECT_EQ(w.settingsWindow.data(), window.data()) << "no rebuild, case " << busy;
        EXPECT_EQ(host.retitles, 0);
        EXPECT_EQ(w.sizeLabel->text(), before);
        if (dialog) {
            dialog->done(0);
            EXPECT_EQ(w.attachedSheet(), nullptr);
        }
    }
}

// Notes when a button becomes enabled again, in milliseconds of `clock`.
class ReadyAt : public QObject
{
public:
    // The filter is installed on the button so it sees the button's EnabledChange events.
    ReadyAt(QPushButton *button, const QElapsedTimer &clock)
        : m_clock(clock)
    {
        button->installEventFilter(this);
    }
    // -1 means the button has not been enabled yet; the test's wait loop and assertions depend on
    // that.
    qint64 ms = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the first change into the enabled state is timed; later changes keep the first
        // time.
        if (event->type() == QEvent::EnabledChange && ms < 0 && static_cast<QWidget *>(watched)->isEnabled())
            ms = m_clock.elapsed();
        return false;
    }

private:
    // Holds a reference, so the timer passed in must outlive this filter, as `shown` does in the
    // test below.
    const QElapsedTimer &m_clock;
};

TEST_F(SettingsWindowTest, CopyButtonShowsTheOutcomeForTwoSecondsThenIsReadyAgain)
{
    // Two seconds, and the most a loaded machine delays a timer.
    constexpr qint64 readyLimitMs = 2000 + 500;
    for (bool works : {true, false}) {
        FakeSettingsHost host;
        host.clipboardWorks = works;
        // A different clipboard text first, so a leftover address from an earlier case cannot
        // satisfy the clipboard check.
        QApplication::clipboard()->setText(QStringLiteral("something else"));
        SettingsWindow w(host);
        w.createSettings();
        w.settingsWindow->show();
        w.showPage(SettingsWindow::supportPage);
        QPushButton *button = w.copyButton;
        EXPECT_EQ(button->text(), QStringLiteral("Copy email address"));
        // The fixture's settings reach the disk before the timing starts: a
        // write falling due meanwhile would hold the event loop for as long
        // as the disk takes to sync, on a busy machine for seconds.
        UserDefaults::standard().sync();
        QElapsedTimer shown;
        shown.start();
        button->click();
        // The host records the address it was asked to copy even when clipboardWorks is false.
        EXPECT_EQ(host.copied, host.supportAddress());
        EXPECT_EQ(button->text(),
                  works ? QStringLiteral("Email address copied") : QStringLiteral("Could not copy the email address"));
        EXPECT_FALSE(button->isEnabled());
        if (works)
            EXPECT_EQ(QApplication::clipboard()->text(), host.supportAddress());
        // Ready again two seconds after the press, timed at the moment the
        // button is enabled: never sooner, and no later than a loaded
        // machine delays the timer.
        const ReadyAt ready(button, shown);
        // Settling in 10 ms steps until the enable is seen or the limit has passed.
        while (ready.ms < 0 && shown.elapsed() <= readyLimitMs)
            settle(10);
        ASSERT_GE(ready.ms, 0) << "not ready again " << readyLimitMs << " ms after the press";
        EXPECT_GE(ready.ms, 2000) << "the outcome shows for two seconds";
        EXPECT_LE(ready.ms, readyLimitMs) << "ready again about two seconds after the press";
        EXPECT_EQ(button->text(), QStringLiteral("Copy email address"));
        EXPECT_TRUE(button->isEnabled());
    }
}

// Turning the switch off also makes the host drop a pending crash report.
TEST_F(SettingsWindowTest, CrashReportSwitchStoresThroughTheHost)
{
    FakeSettingsHost host;
    host.crashReports = false;
    SettingsWindow w(host);
    w.createSettings();
    EXPECT_FALSE(w.usageSwitch->isChecked());
    w.usageSwitch->click();
    EXPECT_TRUE(host.crashReports);
    w.usageSwitch->click();
    EXPECT_FALSE(host.crashReports);
    EXPECT_TRUE(host.pendingCrashDropped);
}

// The installedVersion label exists only while host.release has a value; with none, and a check
// already running, the check button starts disabled.
TEST_F(SettingsWindowTest, UpdatesPageShowsTheInstalledVersionWhenKnown)
{
    FakeSettingsHost host;
    SettingsWindow w(host);
    w.createSettings();
    auto *version = w.pages[3]->findChild<QLabel *>(QStringLiteral("installedVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("Installed version 2.1.0 (57)"));
    EXPECT_EQ(w.updateCheckButton->text(), QStringLiteral("Check for Updates…"));

    FakeSettingsHost unknown;
    unknown.release.reset();
    unknown.checking = true;
    SettingsWindow w2(unknown);
    w2.createSettings();
    EXPECT_EQ(w2.pages[3]->findChild<QLabel *>(QStringLiteral("installedVersion")), nullptr);
    EXPECT_FALSE(w2.updateCheckButton->isEnabled());
}

TEST_F(SettingsWindowTest, UpdatesPageButtonsRunTheUpdateActionsAndFollowTheCheck)
{
    FakeSettingsHost host;
    SettingsWindow w(host);
    w.createSettings();
    w.showPage(SettingsWindow::updatesPage);
    w.settingsWindow->show();
    ASSERT_TRUE(w.updateCheckButton && w.updateNotificationsButton);
    EXPECT_TRUE(w.updateCheckButton->isVisible());

    QTest::mouseClick(w.updateCheckButton, Qt::LeftButton);
    EXPECT_EQ(host.updateChecks, 1);
    QTest::mouseClick(w.updateNotificationsButton, Qt::LeftButton);
    EXPECT_EQ(host.notificationSetups, 1);
    EXPECT_EQ(w.updateNotificationsButton->text(), QStringLiteral("Update Notifications…"));

    // While a check runs the button cannot be pressed; a found release
    // retitles it.
    w.followReleaseControls(QStringLiteral("Update Available…"), false);
    EXPECT_EQ(w.updateCheckButton->text(), QStringLiteral("Update Available…"));
    QTest::mouseClick(w.updateCheckButton, Qt::LeftButton);
    EXPECT_EQ(host.updateChecks, 1);
    w.followReleaseControls(QStringLiteral("Update Available…"), true);
    QTest::mouseClick(w.updateCheckButton, Qt::LeftButton);
    EXPECT_EQ(host.updateChecks, 2);
}

TEST_F(SettingsWindowTest, PreviewPlaysItsScriptOnlyWhileItCanBeSeen)
{
    FakeSettingsHost host;
    SettingsWindow w(host);
    w.createSettings();
    EffectPreviewView *preview = w.previewView;
    // Waits up to a second for the timer to reach the expected state (the
    // window's exposure arrives asynchronously).
    auto ticksWithin = [&](bool expected) {
        QElapsedTimer t;
        t.start();
        while (preview->ticking() != expected && t.elapsed() < 1000)
            settle(5);
        return preview->ticking() == expected;
    };
    EXPECT_FALSE(preview->ticking()) << "hidden window: no timer";
    w.settingsWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.settingsWindow));
    EXPECT_TRUE(ticksWithin(true));
    settle(3300); // past the left press at 0.8, the right press at 2.0 and the drag at 3.0
    // After the scripted presses and drag, the model holds at least one click or trail.
    EXPECT_FALSE(preview->model().clicks.empty() && preview->model().trails.empty());
    EXPECT_GT(preview->model().lastScriptTime, 3.0);
    w.showPage(SettingsWindow::supportPage);
    EXPECT_FALSE(preview->ticking()) << "another page: no timer";
    w.showPage(SettingsWindow::effectsPage);
    EXPECT_TRUE(ticksWithin(true));
    // Scrolled down until the preview is out of view, then back.
    QScrollBar *scroll = w.pageScroll->verticalScrollBar();
    scroll->setValue(scroll->maximum());
    // Scrolling must move further than the preview's height plus 40 so that the preview is fully
    // out of view; the assertion guards against a page too short for the check.
    ASSERT_GT(scroll->value(), preview->height() + 40) << "the page scrolls far enough";
    EXPECT_TRUE(ticksWithin(false)) << "scrolled out of view: no timer";
    scroll->setValue(0);
    EXPECT_TRUE(ticksWithin(true)) << "back in view";
    w.settingsWindow->hide();
    EXPECT_FALSE(preview->ticking()) << "hidden window: no timer";
    // With the window hidden, the frame count must stay the same through 100 ms of events.
    const quint64 frames = preview->framesDrawn();
    settle(100);
    EXPECT_EQ(preview->framesDrawn(), frames) << "and nothing drawn";
}

TEST_F(SettingsWindowTest, WheelScrollsThePageAndChangesOnlyAFocusedSlider)
{
    FakeSettingsHost host;
    SettingsWindow w(host);
    w.createSettings();
    // At 560 px height the page is taller than the view, so the page can scroll.
    w.settingsWindow->resize(920, 560);
    w.settingsWindow->show();
    w.settingsWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.settingsWindow));
    w.pointerSwitch->click(); // the spotlight's sliders show
    settle(20);
    QScrollBar *scroll = w.pageScroll->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0) << "the page is taller than the window";

    const QList<RealSlider *> sliders{w.sizeSlider, w.durationSlider, w.pointerSizeSlider, w.pointerOpacitySlider,
                                      w.trailWidthSlider};
    for (RealSlider *slider : sliders) {
        SCOPED_TRACE(slider->objectName().toStdString());
        w.pageScroll->ensureWidgetVisible(slider);
        settle();
        const double before = slider->doubleValue();
        const int scrolled = scroll->value();
        const int saves = host.saves;
        // One wheel step over an unfocused slider must scroll the page instead of changing the
        // value.
        test::wheelOver(slider, 1);
        EXPECT_DOUBLE_EQ(slider->doubleValue(), before) << "a slider without focus keeps its value";
        EXPECT_EQ(host.saves, saves) << "and nothing is stored";
        EXPECT_GT(scroll->value(), scrolled) << "the page scrolls instead";
    }

    // A slider the user gave focus takes the wheel.
    w.pageScroll->ensureWidgetVisible(w.sizeSlider);
    // MouseFocusReason stands for focus the user gave by clicking; such a slider takes the wheel,
    // stores its value and leaves the page still.
    w.sizeSlider->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(w.sizeSlider->hasFocus());
    const double before = w.sizeSlider->doubleValue();
    const int scrolled = scroll->value();
    test::wheelOver(w.sizeSlider, 1);
    EXPECT_NE(w.sizeSlider->doubleValue(), before);
    EXPECT_DOUBLE_EQ(stored("diameter"), w.sizeSlider->doubleValue());
    EXPECT_EQ(scroll->value(), scrolled);
}

TEST_F(SettingsWindowTest, LanguagePopUpChangesOnlyInItsOpenedList)
{
    FakeSettingsHost host;
    SettingsWindow w(host);
    w.createSettings();
    w.settingsWindow->show();
    w.settingsWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.settingsWindow));
    QPointer<SettingsWindowWidget> window = w.settingsWindow.data();
    QComboBox *picker = w.languagePicker;
    ASSERT_EQ(picker->currentIndex(), 1);

    struct Case {
        const char *name;
        std::function<void()> act;
        bool opensList;
    };
    // Wheel turns and a typed letter change nothing and leave the list closed; arrow keys and End
    // open the list instead of changing the selection.
    const Case cases[] = {
        {"wheel down", [&] { test::wheelOver(picker, 1); }, false},
        {"wheel up", [&] { test::wheelOver(picker, -1); }, false},
        {"focused wheel",
         [&] {
             picker->setFocus(Qt::TabFocusReason);
             test::wheelOver(picker, 1);
         },
         false},
        {"down arrow", [&] { QTest::keyClick(picker, Qt::Key_Down); }, true},
        {"up arrow", [&] { QTest::keyClick(picker, Qt::Key_Up); }, true},
        {"end", [&] { QTest::keyClick(picker, Qt::Key_End); }, true},
        {"typed letter", [&] { QTest::keyClick(picker, Qt::Key_D); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        settle(30);
        EXPECT_EQ(picker->currentIndex(), 1);
        EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("appLanguage")).value_or(QString()),
                  QStringLiteral("en"));
        EXPECT_EQ(w.settingsWindow.data(), window.data()) << "no rebuild";
        EXPECT_EQ(picker->view()->isVisible(), c.opensList);
        // Closes any opened list so each case starts from a closed picker.
        picker->hidePopup();
    }
    EXPECT_EQ(host.retitles, 0);

    // The opened list is drawn dark like the window: its background and
    // its items (a light text on a dark ground).
    picker->showPopup();
    settle(30);
    const QImage list = picker->view()->grab().toImage();
    long dark = 0, light = 0;
    // Pixels with a lightness under 80 count as dark; the list must hold more than four times as
    // many dark as light pixels.
    for (int y = 0; y < list.height(); ++y)
        for (int x = 0; x < list.width(); ++x)
            (QColor(list.pixel(x, y)).lightness() < 80 ? dark : light) += 1;
    EXPECT_GT(dark, 4 * light) << "mostly dark";
    picker->hidePopup();
}

TEST_F(SettingsWindowTest, WindowCarriesTheProgramIcon)
{
    FakeSettingsHost host;
    SettingsWindow w(host);
    w.createSettings();
    const QIcon icon = w.settingsWindow->windowIcon();
    ASSERT_FALSE(icon.isNull()) << "not the generic window icon";
    // Both pixmaps are converted to ARGB32, so only pixel content decides the comparison, not the
    // image format.
    EXPECT_EQ(icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32),
              programIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32));
}

TEST_F(SettingsWindowTest, PageScrollBarIsDrawnDark)
{
    FakeSettingsHost host;
    SettingsWindow w(host);
    w.createSettings();
    w.settingsWindow->resize(920, 560);
    w.settingsWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.settingsWindow));
    QScrollBar *bar = w.pageScroll->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible()) << "the page is taller than the window";
    const QImage image = bar->grab().toImage();
    long dark = 0, light = 0;
    // Same dark-pixel count as for the language list, with a stricter ratio of nine to one.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            (QColor(image.pixel(x, y)).lightness() < 80 ? dark : light) += 1;
    EXPECT_GT(dark, 9 * light) << "track and handle in the window's dark colours";
}

} // namespace
