// Launch, quit decision, deferred quit, tear-down, session changes, the
// spotlight and the effects switch.
#include "../editor/EditorRig.h"
#include "../updates/LocalHttpServer.h"
#include "WaitFor.h"
#include "FakeLogind.h"
#include "FakePanel.h"
#include "app/SingleInstance.h"
#include "common/AppLanguage.h"
#include "recording/RecordingRegionSelector.h"
#include "platform/core/UserDefaults.h"
#include "updates/UpdateService.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <QSysInfo>
#include <unistd.h>

using namespace veltrim;
using test::FakeDesktop;
using Phase = DemoRecorder::Phase;
using Reply = AppDelegate::TerminateReply;

// Registered defaults act only as a fallback. contains() stays false for "diameter" while real()
// still returns 110, so a registered value can be read without ever being written to the store.
// The effect model's starting values come from the same fallbacks, and FakeDesktop's own screens
// give it one panel.
TEST(LifeCycle, RegistersTheNineteenDefaultsWithoutStoringThem)
{
    const QVariantMap registered = registeredDefaults();
    // The count is fixed at 19, so adding or removing a registered default must change this
    // expectation too.
    EXPECT_EQ(registered.size(), 19);
    FakeDesktop desktop;
    auto app = desktop.launch();
    UserDefaults &defaults = UserDefaults::standard();
    EXPECT_FALSE(defaults.contains(QStringLiteral("diameter")));
    EXPECT_DOUBLE_EQ(defaults.real(QStringLiteral("diameter")), 110.0);
    EXPECT_EQ(defaults.integer(QStringLiteral("recordingFrameRate")), 30);
    EXPECT_TRUE(defaults.boolean(QStringLiteral("recordingSystemAudio")));
    EXPECT_DOUBLE_EQ(defaults.real(QStringLiteral("pointerOpacity")), 0.22);
    // The effect model starts from them.
    EXPECT_DOUBLE_EQ(app->effects().values.diameter(), 110);
    EXPECT_TRUE(app->effects().values.trails());
    EXPECT_FALSE(app->effects().values.spotlight());
    EXPECT_EQ(app->effects().panels.size(), 1u);
}

// Each case either stores a value or, for an invalid QVariant, removes the key. It then launches a
// fresh desktop and reads the applied magnification back. A value that is not offered, a string or
// zero falls back to 2.0. For example, a stored 1.75 gives 2.0, while 2.5 and the integer 4 are
// kept as stored.
TEST(LifeCycle, OnlyAnOfferedStoredZoomLevelIsApplied)
{
    struct Case {
        QVariant stored;
        double magnification;
    };
    const Case cases[] = {{QVariant(), 2.0}, {1.75, 2.0}, {2.5, 2.5}, {4, 4.0}, {QStringLiteral("abc"), 2.0},
                          {0.0, 2.0}};
    for (const Case &c : cases) {
        if (c.stored.isValid())
            UserDefaults::standard().set(QStringLiteral("screenZoomMagnification"), c.stored);
        else
            UserDefaults::standard().remove(QStringLiteral("screenZoomMagnification"));
        FakeDesktop desktop;
        auto app = desktop.launch();
        EXPECT_DOUBLE_EQ(app->zoom().screenZoom.magnification, c.magnification) << c.stored.toString().toStdString();
    }
    // The key is removed after the loop so the last stored value, 0.0, does not carry over into
    // later launches that read UserDefaults::standard().
    UserDefaults::standard().remove(QStringLiteral("screenZoomMagnification"));
}

// Builds the table of expected replies. The three phases before recording starts quit now, and the
// seven from starting to saving defer the quit. Any phase with an editor export assigned cancels
// it.
TEST(LifeCycle, QuitDecisionFollowsTheRecorderAndTheEditor)
{
    struct Case {
        Phase phase;
        bool exporting;
        Reply reply;
    };
    std::vector<Case> cases;
    for (Phase phase : {Phase::idle, Phase::preparing, Phase::countdown})
        cases.push_back({phase, false, Reply::now});
    for (Phase phase : {Phase::starting, Phase::recording, Phase::pausing, Phase::paused, Phase::resuming,
                        Phase::stopping, Phase::saving})
        cases.push_back({phase, false, Reply::later});
    // Casts every integer from 0 to 9 to a phase, with exporting set. This checks the cancel reply
    // whatever the recorder's phase, including phases that would otherwise quit now.
    for (int p = 0; p <= 9; ++p)
        cases.push_back({Phase(p), true, Reply::cancel});

    // Each case gets its own FakeDesktop and app, so pendingQuit, terminated and the exit count
    // all start fresh.
    for (const Case &c : cases) {
        FakeDesktop desktop;
        auto app = desktop.launch();
        // setPhaseForTesting puts the recorder into the case's phase without any recording
        // actually taking place.
        app->recording().recorder.setPhaseForTesting(c.phase);
        if (c.exporting) {
            app->editor().recordingEditor = std::make_unique<RecordingEditor>();
            // exportTask is assigned before quitting. In these cases the expected reply is cancel,
            // which leaves pendingQuit and terminated both false and the exit count at zero.
            app->editor().recordingEditor->exportTask = QFuture<void>();
        }
        app->quit();
        const std::string name = "phase " + std::to_string(int(c.phase)) + (c.exporting ? " exporting" : "");
        // Only Reply::later leaves a quit pending, and only Reply::now terminates and calls the
        // desktop's exit once.
        EXPECT_EQ(app->pendingQuit, c.reply == Reply::later) << name;
        EXPECT_EQ(app->terminated, c.reply == Reply::now) << name;
        EXPECT_EQ(desktop.exits, c.reply == Reply::now ? 1 : 0) << name;
    }

    // An editor without a running export and with nothing unsaved does not
    // hold the quit.
    test::EditorRig rig(60, {RecordingEdit::cut({1, 2})});
    FakeDesktop desktop;
    auto app = desktop.launch();
    app->editor().recordingEditor = std::move(rig.editor);
    // applicationShouldTerminate is asked directly rather than through quit(), so the reply is
    // checked without tearing anything down. Zero questions shows the editor decided without
    // raising a sheet.
    EXPECT_EQ(app->applicationShouldTerminate(), Reply::now);
    EXPECT_EQ(rig.platform->questions, 0);
}

// "Quit Veltrim" in the tray menu and Ctrl+Q with unsaved edits in the
// editor: the editor's question comes first, as when its window closes, and
// the program quits only once the edits are saved or discarded.
TEST(LifeCycle, QuittingWithUnsavedEditsAsksFirst)
{
    // The five ways the close question can be answered. Two of them go further: the save chooser
    // being dismissed, and a save to a project the editor already knows, which needs no chooser.
    enum class Then { keepEditing, discard, saveAs, dismissChooser, saveKnownProject };
    struct Case {
        const char *name;
        Then then;
        bool quits;
    };
    const Case cases[] = {
        {"Keep editing", Then::keepEditing, false},
        {"Discard edits", Then::discard, true},
        {"Save project… to a new file", Then::saveAs, true},
        {"Save project…, chooser dismissed", Then::dismissChooser, false},
        {"Save project… to the open project", Then::saveKnownProject, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::EditorRig rig(60);
        FakeDesktop desktop;
        auto app = desktop.launch();
        RecordingEditor *editor = rig.editor.get();
        // The project path lies in the rig's folder, so QFile::exists at the end shows whether a
        // save actually wrote the file.
        const QString project = QDir(rig.folder).filePath(QStringLiteral("demo.veltrim-project"));
        // With projectFile set before the editor is handed over, "Save project…" writes straight
        // to this path. That is why this case answers only the close sheet and counts one
        // question.
        if (c.then == Then::saveKnownProject)
            editor->projectFile = project;
        // After the move rig.editor is empty; the raw editor pointer taken above stays usable
        // because the app now owns the editor.
        app->editor().recordingEditor = std::move(rig.editor);
        editor->window()->show();
        editor->edits = {RecordingEdit::cut({1, 2})};
        // updateEdits leaves edits different from savedEdits, which is the condition that makes a
        // quit ask first; the ASSERT guards that precondition.
        editor->updateEdits(0);
        ASSERT_NE(editor->edits, editor->savedEdits);

        // Triggering the tray menu's quit item must stop at the editor's close sheet rather than
        // terminate the program.
        app->settings().statusMenu()->quitMenuItem->trigger();
        EXPECT_FALSE(app->terminated) << "quit before the question was answered";
        ASSERT_TRUE(rig.platform->closeSheet);
        EXPECT_EQ(rig.platform->closeSheet->message, QStringLiteral("Close without saving your edits?"));
        switch (c.then) {
        case Then::keepEditing:
            rig.platform->answerClose(EditorCloseAnswer::keepEditing);
            break;
        case Then::discard:
            rig.platform->answerClose(EditorCloseAnswer::discardEdits);
            break;
        case Then::saveAs:
        case Then::dismissChooser:
            rig.platform->answerClose(EditorCloseAnswer::saveProject);
            // The save chooser appears only after the close answer has been handled, so the test
            // waits for it before answering; the program must still be running at that point.
            ASSERT_TRUE(test::waitFor([&] { return bool(rig.platform->saveAnswer); }));
            EXPECT_FALSE(app->terminated) << "quit before the project was saved";
            // A path saves to the new file. nullopt acts as a dismissed chooser, which must leave
            // the program running with its edits intact.
            rig.platform->answerSave(c.then == Then::saveAs ? std::optional(project) : std::nullopt);
            break;
        case Then::saveKnownProject:
            rig.platform->answerClose(EditorCloseAnswer::saveProject);
            break;
        }
        // Termination follows the answers asynchronously, so the test waits for it. In the cases
        // that stay open, one round of events is processed so that a wrongful late quit would
        // still show.
        if (c.quits)
            ASSERT_TRUE(test::waitFor([&] { return app->terminated; }));
        else
            QCoreApplication::processEvents();
        EXPECT_EQ(app->terminated, c.quits);
        EXPECT_EQ(desktop.exits, c.quits ? 1 : 0);
        EXPECT_EQ(QFile::exists(project), c.then == Then::saveAs || c.then == Then::saveKnownProject);
        // Two questions are counted when the chooser followed the close sheet, and one otherwise,
        // including the save to the known project.
        EXPECT_EQ(rig.platform->questions, c.then == Then::saveAs || c.then == Then::dismissChooser ? 2 : 1)
            << "asked once, then the chooser";
        // In the cases that stay open, the edit list must be unchanged, and a second quit must
        // raise the close sheet again instead of reusing the earlier answer.
        if (!c.quits) {
            // Nothing was lost, and a later quit asks again.
            ASSERT_TRUE(app->editor().recordingEditor);
            EXPECT_EQ(editor->edits, QList<RecordingEdit>{RecordingEdit::cut({1, 2})});
            // closeSheet is reset so the check below sees a newly raised sheet, not the one
            // already answered.
            rig.platform->closeSheet.reset();
            app->quit();
            EXPECT_TRUE(rig.platform->closeSheet);
            EXPECT_FALSE(app->terminated);
        }
    }
}

// While a question or chooser of the editor is open, a quit with unsaved
// edits brings the editor forward and waits for that to be answered; with
// nothing unsaved the program quits as before. A signal or the end of the
// session, which nobody can answer, never asks.
TEST(LifeCycle, QuittingWithAQuestionOpenOrFromOutsideAsksNothing)
{
    // Runs twice, with and without unsaved edits. In each pass the editor's text question is open
    // when quit() is called.
    for (const bool unsaved : {true, false}) {
        SCOPED_TRACE(unsaved ? "unsaved edits" : "nothing unsaved");
        test::EditorRig rig(60);
        FakeDesktop desktop;
        auto app = desktop.launch();
        RecordingEditor *editor = rig.editor.get();
        app->editor().recordingEditor = std::move(rig.editor);
        editor->window()->show();
        if (unsaved) {
            editor->edits = {RecordingEdit::cut({1, 2})};
            editor->updateEdits(0);
        }
        // addText opens the editor's text question. The quit must not put the close sheet on top
        // of it, and terminates only when nothing is unsaved.
        editor->addText();
        ASSERT_TRUE(rig.platform->textAnswer) << "the text question is open";
        app->quit();
        EXPECT_EQ(app->terminated, !unsaved);
        EXPECT_FALSE(rig.platform->closeSheet) << "no second question over the open one";
    }

    test::EditorRig rig(60);
    FakeDesktop desktop;
    auto app = desktop.launch();
    RecordingEditor *editor = rig.editor.get();
    app->editor().recordingEditor = std::move(rig.editor);
    editor->edits = {RecordingEdit::cut({1, 2})};
    editor->updateEdits(0);
    // Unlike quit(), the outside request terminates despite the unsaved edits, and the question
    // count stays at zero.
    app->quitRequestedFromOutside();
    ASSERT_TRUE(test::waitFor([&] { return app->terminated; }));
    EXPECT_EQ(rig.platform->questions, 0);
    EXPECT_EQ(desktop.exits, 1);
}

// SIGTERM, a logout or the end of the desktop session end the program soon
// whatever it answers: a running export is not waited for but cancelled, so
// that it leaves nothing half done, and then the program quits. The quit
// item itself still waits for the export.
TEST(LifeCycle, AnOutsideRequestToEndCancelsARunningExportThenQuits)
{
    test::EditorRig rig(60, {RecordingEdit::cut({1, 2})});
    FakeDesktop desktop;
    auto app = desktop.launch();
    RecordingEditor *editor = rig.editor.get();
    app->editor().recordingEditor = std::move(rig.editor);
    const QString destination = QDir(rig.folder).filePath(QStringLiteral("demo-edited.mp4"));
    // exportTo starts an export through the rig's exporter. The test waits until that export has
    // started, so both quits below meet a running export.
    editor->exportTo(destination);
    ASSERT_TRUE(test::waitFor([&] { return rig.exporter.last() && rig.exporter.last()->started; }));
    // The folder of the export request's target is recorded so the end of the test can check that
    // cancelling removed it.
    const QString exportFolder = QFileInfo(rig.exporter.last()->request.to).absolutePath();
    ASSERT_TRUE(QFileInfo::exists(exportFolder));

    app->quit();
    EXPECT_FALSE(app->terminated) << "the quit item waits for the export";

    // The outside request must cancel the export the quit item waited for, then terminate and exit
    // once.
    app->quitRequestedFromOutside();
    ASSERT_TRUE(test::waitFor([&] { return app->terminated; })) << "the program did not quit";
    EXPECT_EQ(editor->status->text(), QStringLiteral("Export cancelled."));
    EXPECT_EQ(desktop.exits, 1);
    EXPECT_FALSE(QFileInfo::exists(destination)) << "nothing was published";
    // Neither the destination nor the export request's folder may remain after the cancel.
    EXPECT_FALSE(QFileInfo::exists(exportFolder)) << "nothing was left in the cache folder";
}

namespace {
// Appends one line to the file named by VELTRIM_TEST_OPENING_MARKS. Because the file is opened for
// appending, marks from the reader thread and from the exit handler land in the order they are
// written. If the file cannot be opened, the mark is dropped.
void markOpeningChild(const char *mark)
{
    QFile marks(qEnvironmentVariable("VELTRIM_TEST_OPENING_MARKS"));
    if (marks.open(QIODevice::Append))
        marks.write(QByteArray(mark) + '\n');
}
} // namespace

// Quitting while a recording is still being read for the editor: the read
// runs on a thread of its own, and the program waits for it before it goes,
// so that the read never runs on while the program's statics are taken down
// (which crashes it on its way out). Run in a process of its own, which
// quits as the program does, and whose reader notes when it ends, as the
// process notes when it has gone past its application's end.
TEST(LifeCycle, QuittingWaitsForARecordingBeingOpened)
{
    // The variable is set only in the environment of the child process started below. In the child
    // this branch records its marks and returns; the parent skips it and starts the child.
    if (qEnvironmentVariableIsSet("VELTRIM_TEST_OPENING_MARKS")) {
        // The atexit handler runs after main has returned, while statics are being taken down. Its
        // mark therefore comes after the application has gone, and the parent expects it after the
        // reader's mark.
        std::atexit([] { markOpeningChild("the application has gone"); });
        test::EditorRig rig(60);
        FakeDesktop desktop;
        auto app = desktop.launch();
        // services and loader are replaced so that opening a recording uses the rig and a loader
        // that sleeps three seconds before calling RecordingEditor::load. This keeps the read
        // running when quit() is called.
        app->editor().services = [&rig] { return rig.services(); };
        std::atomic<bool> reading = false;
        app->editor().loader = [&reading](const QString &path) {
            reading = true;
            // The scope guard writes its mark when the loader's scope ends, whatever load returns
            // for the path that does not exist.
            const auto ended = qScopeGuard([] { markOpeningChild("the read has ended"); });
            // A slow file system; then the reading as it is.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            return RecordingEditor::load(path);
        };
        // The path need not exist. What matters is that a read is in progress, confirmed by
        // loadingRecordingEditor and the reading flag, before quit() is called.
        app->recording().editRecording(QStringLiteral("/nowhere/recording.mp4"));
        ASSERT_TRUE(app->editor().loadingRecordingEditor);
        // reading is atomic because the loader sets it on the reading thread while this thread
        // polls it.
        ASSERT_TRUE(test::waitFor([&] { return reading.load(); }));
        app->quit();
        ASSERT_TRUE(app->terminated);
        return;
    }
    // On the parent side, the test runs this same binary filtered to this one test, with the marks
    // file in a temporary folder. Output channels are merged so the child's whole output can be
    // shown on failure.
    QTemporaryDir folder;
    const QString marks = folder.filePath(QStringLiteral("marks"));
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELTRIM_TEST_OPENING_MARKS"), marks);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LifeCycle.QuittingWaitsForARecordingBeingOpened")});
    // The child gets at most 120000 ms; its loader alone sleeps three seconds.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.constData();
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.constData();
    QFile written(marks);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The order matters: the read ending first and the application going second shows that the
    // quit waited for the reading thread before the statics were taken down.
    EXPECT_EQ(written.readAll().toStdString(), "the read has ended\nthe application has gone\n");
}

TEST(LifeCycle, DeferredQuitEndsWhenTheRecorderReportsItsResult)
{
    // Both outcomes the recorder can report, a saved file or an error text, must end the deferred
    // quit.
    for (const bool saved : {true, false}) {
        FakeDesktop desktop;
        auto app = desktop.launch();
        // The recording phase makes quit() defer, so pendingQuit is set and nothing has exited
        // yet.
        app->recording().recorder.setPhaseForTesting(Phase::recording);
        app->quit();
        ASSERT_TRUE(app->pendingQuit);
        EXPECT_EQ(desktop.exits, 0);
        EXPECT_FALSE(app->terminated);

        // The recorder reports its result through the callback set at launch.
        ASSERT_TRUE(app->recording().recorder.completed);
        // The recorder's completed callback is called directly, with either a file URL and no
        // error, or no file and an error message. Either one terminates the app and exits once.
        if (saved)
            app->recording().recorder.completed(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp4")), std::nullopt);
        else
            app->recording().recorder.completed(std::nullopt, QStringLiteral("The disk is full."));
        EXPECT_TRUE(app->terminated);
        EXPECT_EQ(desktop.exits, 1);
    }
}

TEST(LifeCycle, TearDownClearsAndClosesEveryPanelOnce)
{
    FakeDesktop desktop;
    // Two screens give two panels, so the log shows each panel's clear and close, prefixed by its
    // index.
    desktop.screens = {QRectF(0, 0, 800, 600), QRectF(800, 0, 800, 600)};
    auto app = desktop.launch();
    app->effects().values.setSpotlight(true);
    app->effects().updatePointerTracking();
    ASSERT_TRUE(app->effects().pointerTimer);
    // Changing the magnification leaves a write pending in UserDefaults, which the quit must flush
    // before the program ends.
    app->zoom().setZoomMagnification(3.0); // a setting still waiting for its write
    ASSERT_TRUE(UserDefaults::standard().writePending());
    app->quit();
    EXPECT_FALSE(UserDefaults::standard().writePending()) << "written before the program ends";
    // Each panel is cleared and then closed before the next one, each exactly once, in order of
    // panel index.
    EXPECT_EQ(desktop.log, (QStringList{"0:clear", "0:close", "1:clear", "1:close"}));
    EXPECT_FALSE(app->effects().pointerTimer);
    EXPECT_FALSE(app->updates().updateTimer);
    EXPECT_EQ(desktop.exits, 1);
    // A second request (another signal) does nothing more.
    app->quit();
    EXPECT_EQ(desktop.exits, 1);
    // The stored magnification is removed so later launches find no stored zoom level.
    UserDefaults::standard().remove(QStringLiteral("screenZoomMagnification"));
}

// Quitting (a signal, the session ending, the menu) while the region picker
// is open: the picker closes with the program and chooses nothing, and the
// controllers then go one after the other without calling back into one
// already gone.
TEST(LifeCycle, QuitWithTheRegionPickerOpenClosesItAndEndsCleanly)
{
    // The region key is removed first, so the check at the end shows the quit chose nothing,
    // rather than reading back an earlier stored region.
    UserDefaults::standard().remove(QStringLiteral("recordingRegion"));
    FakeDesktop desktop;
    auto app = desktop.launch();
    // A QPointer becomes null once its widget is destroyed. That lets the end of the test check
    // that resetting the app deleted the settings window.
    QPointer<QWidget> settings = app->settings().settingsWindow();
    ASSERT_TRUE(settings);
    app->recording().chooseRecordingRegion();
    ASSERT_TRUE(app->recording().regionSelectorOpen());
    // pickerShown scans the top-level widgets for a visible RegionSelectionPanel, so the check
    // does not depend on how the recording controller holds the picker.
    const auto pickerShown = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<RegionSelectionPanel *>(w) && w->isVisible())
                return true;
        return false;
    };
    ASSERT_TRUE(pickerShown());

    app->quit();
    EXPECT_EQ(desktop.exits, 1);
    EXPECT_FALSE(app->recording().regionSelectorOpen());
    EXPECT_FALSE(pickerShown());
    // Closing the picker as part of the quit must leave the settings window hidden.
    EXPECT_FALSE(settings->isVisible()) << "the settings window is not brought back while quitting";
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("recordingRegion")));
    // Destroying the app tears down its controllers; the settings QPointer then being null shows
    // the window was deleted with them.
    app.reset();
    EXPECT_FALSE(settings);
}

TEST(LifeCycle, SessionInactiveHidesAndStopsThenActiveRebuilds)
{
    FakeDesktop desktop;
    auto app = desktop.launch();
    // The spotlight is started and a click at (5, 5) is handed to the effects, giving willSleep a
    // running timer and drag state to stop and forget.
    app->effects().values.setSpotlight(true);
    app->effects().updatePointerTracking();
    app->effects().handle(
        [] {
            MouseEvent e;
            e.point = QPointF(5, 5);
            return e;
        }(),
        QStringLiteral("Other app"));
    // The log is cleared so that only what willSleep does is compared.
    desktop.log.clear();

    // willSleep marks the session inactive, stops the pointer timer and empties dragPositions. It
    // only orders the one panel out, without clearing it.
    app->willSleep();
    EXPECT_FALSE(app->sessionActive);
    EXPECT_FALSE(app->effects().pointerTimer) << "the spotlight stops";
    EXPECT_TRUE(app->effects().dragPositions.empty());
    EXPECT_EQ(desktop.log, QStringList{"0:orderOut"}) << "hidden, not cleared";

    desktop.log.clear();
    // A second screen is added before didWake, which shows that waking rebuilds the panels from
    // the current screens (two here) and restarts the spotlight's timer.
    desktop.screens = {QRectF(0, 0, 800, 600), QRectF(800, 0, 800, 600)};
    app->didWake();
    EXPECT_TRUE(app->sessionActive);
    EXPECT_EQ(app->effects().panels.size(), 2u);
    EXPECT_TRUE(app->effects().pointerTimer);
}

TEST(LifeCycle, StartingInAnInactiveSessionStartsAsleep)
{
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active ? "active session" : "inactive session");
        // FakeLogind serves on its own bus; an empty address means it failed to start, and the bus
        // error is printed.
        test::FakeLogind logind;
        ASSERT_FALSE(logind.address.isEmpty()) << logind.bus.error().toStdString();
        logind.session.activeValue = active;
        FakeDesktop desktop;
        // sessionMonitor is replaced so the app's SessionMonitor connects to the fake's bus under
        // the connection name "monitor". The fake's active value then decides how the app starts.
        desktop.sessionMonitor = [&] {
            return std::make_unique<SessionMonitor>(
                QDBusConnection::connectToBus(logind.address, QStringLiteral("monitor")));
        };
        auto app = desktop.launch();
        EXPECT_EQ(app->sessionActive, active);
        MouseEvent e;
        e.point = QPointF(5, 5);
        // A click is handled in both passes, but only an active session shows it, so the showClick
        // count is 1 or 0.
        app->effects().handle(e, QStringLiteral("Other app"));
        EXPECT_EQ(desktop.log.filter(QStringLiteral("showClick")).size(), active ? 1 : 0);

        if (!active) {
            // The session becoming active wakes the program as usual.
            logind.setActive(true);
            ASSERT_TRUE(test::waitFor([&] { return app->sessionActive; }));
            desktop.log.clear();
            app->effects().handle(e, QStringLiteral("Other app"));
            EXPECT_EQ(desktop.log.filter(QStringLiteral("showClick")).size(), 1);
        }
        // The app is destroyed explicitly at the end of each pass, before that pass's fake logind
        // and desktop go.
        app.reset();
    }
}

TEST(Spotlight, RunsOnlyWhileEffectsSessionAndSwitchAreOn)
{
    FakeDesktop desktop;
    desktop.screens = {QRectF(0, 0, 800, 600), QRectF(800, 0, 800, 600)};
    // The first screen is 800 wide, so x = 770 lies 30 points inside its right border. A 160-point
    // spotlight (radius 80) therefore reaches 50 points onto the second screen.
    desktop.pointer = QPointF(770, 300); // 30 points from the border
    auto app = desktop.launch();
    EXPECT_FALSE(app->effects().pointerTimer) << "spotlight off by default: no timer";

    app->effects().values.setSpotlight(true);
    app->effects().values.setSpotlightDiameter(160);
    // Effects are turned off first, so the spotlight switch being on is not enough:
    // updatePointerTracking leaves no timer and no spotlight.
    app->effects().toggleEnabled(); // effects off
    app->effects().updatePointerTracking();
    EXPECT_FALSE(app->effects().pointerTimer);
    EXPECT_FALSE(desktop.current[0]->spotlightShown);

    // Turning the effects back on starts the spotlight and its timer without another call to
    // updatePointerTracking.
    app->effects().toggleEnabled(); // on again: spotlight and timer start
    EXPECT_TRUE(app->effects().pointerTimer);
    EXPECT_TRUE(app->effects().pointerTimer->isActive());
    // A 160-point spotlight 30 points from the border shows on both panels.
    EXPECT_TRUE(desktop.current[0]->spotlightShown);
    EXPECT_TRUE(desktop.current[1]->spotlightShown);

    // A change of colour or opacity shows at the next refresh, same timer.
    QTimer *timer = app->effects().pointerTimer.get();
    app->effects().values.setColorIndex(1);
    app->effects().values.setSpotlightOpacity(0.5);
    // At x = 100 the 80-point radius stays well inside the first screen, so the second panel's
    // spotlight goes out at this refresh.
    desktop.pointer = QPointF(100, 300);
    app->effects().refreshPointer();
    EXPECT_EQ(app->effects().pointerTimer.get(), timer);
    // Colour index 1 is expected to reach the panel as exactly this RGB value.
    EXPECT_EQ(desktop.current[0]->spotlightColor, QColor(0, 122, 255));
    EXPECT_DOUBLE_EQ(desktop.current[0]->spotlightOpacity, 0.5);
    EXPECT_FALSE(desktop.current[1]->spotlightShown);

    // Turning the spotlight off and updating tracking removes the timer and hides the spotlight on
    // the first panel.
    app->effects().values.setSpotlight(false);
    app->effects().updatePointerTracking();
    EXPECT_FALSE(app->effects().pointerTimer);
    EXPECT_FALSE(desktop.current[0]->spotlightShown);
}

TEST(EffectsSwitch, TurningOffClearsEveryPanelAndForgetsDrags)
{
    FakeDesktop desktop;
    desktop.screens = {QRectF(0, 0, 800, 600), QRectF(800, 0, 800, 600)};
    auto app = desktop.launch();
    // A click is handled first, so there is drag state to forget when the effects are turned off.
    MouseEvent e;
    e.point = QPointF(5, 5);
    app->effects().handle(e, QStringLiteral("Other app"));
    desktop.log.clear();
    app->effects().toggleEnabled();
    EXPECT_FALSE(app->effects().enabled);
    // Turning off clears each of the two panels once, in panel order, and empties dragPositions.
    EXPECT_EQ(desktop.log, (QStringList{"0:clear", "1:clear"}));
    EXPECT_TRUE(app->effects().dragPositions.empty());
    desktop.log.clear();
    app->effects().toggleEnabled();
    EXPECT_TRUE(app->effects().enabled);
    EXPECT_TRUE(desktop.log.isEmpty()) << "turning on clears nothing";
}

TEST(Reopen, ASecondStartReachesTheRunningCopy)
{
    // The socket path ends with the display key's parts, so ":42" gives a name ending in
    // "_local_42.sock".
    const QString path = SingleInstance::socketPath(QStringLiteral(":42"));
    EXPECT_TRUE(path.endsWith(QStringLiteral("_local_42.sock"))) << path.toStdString();
    SingleInstance second(path);
    // With nobody listening, notifyRunning gives up within its timeout of 200 and returns false.
    EXPECT_FALSE(second.notifyRunning(200)) << "nobody runs yet";

    SingleInstance first(path);
    int reopened = 0;
    // listen's callback counts reopen requests. The other thread's notifyRunning must make the
    // callback run exactly once on this thread, whose events are processed for up to 3000 ms.
    ASSERT_TRUE(first.listen([&] { ++reopened; }));
    bool answered = false;
    std::thread other([&] { answered = SingleInstance(path).notifyRunning(2000); });
    QElapsedTimer timer;
    timer.start();
    while (reopened == 0 && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // join waits for notifyRunning to return; answered being true shows the first copy
    // acknowledged the request.
    other.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(reopened, 1);
}

TEST(Reopen, EveryNameOfOneDisplayIsOneInstance)
{
    struct Case {
        const char *display;
        const char *key;
    };
    const Case cases[] = {
        {":91", "local:91"},
        {":91.0", "local:91"},
        {":91.1", "local:91"},
        {"unix:91", "local:91"},
        {"localhost:91", "local:91"},
        {"LOCALHOST:91.0", "local:91"},
        {"127.0.0.1:91", "local:91"},
        {"[::1]:91", "local:91"},
        {" :91 ", "local:91"},
        {":091", "local:91"},
        {":9", "local:9"},
        {"otherhost:91", "otherhost:91"},
        {"otherhost:91.2", "otherhost:91"},
        {"10.0.0.7:0", "10.0.0.7:0"},
        {"", ""}, // no display name: kept as it stands
        {":", ":"},
        {":abc", ":abc"},
    };
    for (const Case &c : cases) {
        const QString display = QString::fromLatin1(c.display);
        EXPECT_EQ(SingleInstance::displayKey(display), QString::fromLatin1(c.key)) << c.display;
    }
    // The machine's own host name counts as local too; the check is skipped when the host name is
    // empty.
    const QString own = QSysInfo::machineHostName();
    if (!own.isEmpty())
        EXPECT_EQ(SingleInstance::displayKey(own + QStringLiteral(":91.0")), QStringLiteral("local:91"));

    // One path for one display, another for another display.
    const QString path = SingleInstance::socketPath(QStringLiteral(":91"));
    for (const char *same : {":91.0", "unix:91", "localhost:91"})
        EXPECT_EQ(SingleInstance::socketPath(QString::fromLatin1(same)), path) << same;
    for (const char *other : {":92", "otherhost:91"})
        EXPECT_NE(SingleInstance::socketPath(QString::fromLatin1(other)), path) << other;
    // The user id in the path keeps the instances of different users on one display apart.
    EXPECT_TRUE(path.contains(QString::number(::getuid()))) << "one instance per user";
}

// The settings window is shown at launch. A reopen during a recording still returns true but
// leaves the window hidden; with the recorder idle, the same call brings the window back.
TEST(LifeCycle, ShowSettingsAndReopenBringTheWindowOnlyWhileTheRecorderIsIdle)
{
    FakeDesktop desktop;
    auto app = desktop.launch();
    QWidget *window = app->settings().settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible()) << "shown at launch";

    window->hide();
    app->recording().recorder.setPhaseForTesting(Phase::recording);
    EXPECT_TRUE(app->applicationShouldHandleReopen(false)) << "answered also while busy";
    EXPECT_FALSE(window->isVisible());

    app->recording().recorder.setPhaseForTesting(Phase::idle);
    EXPECT_TRUE(app->applicationShouldHandleReopen(false));
    EXPECT_TRUE(window->isVisible());
}

TEST(LifeCycle, EveryWayToShowTheSettingsWindowRestoresItWhenMinimised)
{
    // Three ways of showing the settings window, each tried on a fresh app whose window has been
    // minimised first.
    struct Case {
        const char *name;
        std::function<void(AppDelegate &)> show;
    };
    const Case cases[] = {
        {"showSettings", [](AppDelegate &app) { app.showSettings(); }},
        {"second start", [](AppDelegate &app) { app.applicationShouldHandleReopen(true); }},
        {"menu item", [](AppDelegate &app) { app.settings().statusMenu()->settingsMenuItem->trigger(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desktop;
        auto app = desktop.launch();
        QWidget *window = app->settings().settingsWindow();
        ASSERT_NE(window, nullptr);
        window->showMinimized();
        // Events are processed after minimising and after showing, so the window-state changes are
        // applied before they are checked.
        QCoreApplication::processEvents();
        ASSERT_TRUE(window->isMinimized());
        c.show(*app);
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(window->isVisible());
    }
    // A maximised window comes back maximised.
    FakeDesktop desktop;
    auto app = desktop.launch();
    QWidget *window = app->settings().settingsWindow();
    // Both the maximised and minimised flags are set, and showSettings must clear only the
    // minimised one.
    window->setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    app->showSettings();
    EXPECT_EQ(window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized), Qt::WindowMaximized);
}

TEST(LifeCycle, MenuShortcutsAndTheCloseShortcutWorkInTheSettingsWindow)
{
    // The language is pinned to English for a known starting window; the key is removed at the end
    // of the test.
    UserDefaults::standard().set(QStringLiteral("appLanguage"), QStringLiteral("en"));
    FakeDesktop desktop;
    auto app = desktop.launch();
    // The same shortcut checks run on the first window and on the window rebuilt after a change of
    // language.
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE(build == 0 ? "first window" : "after a change of language");
        QWidget *window = app->settings().settingsWindow();
        ASSERT_NE(window, nullptr);
        app->showSettings();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));

        // QSignalSpy counts triggers of the menu's settings action, which Ctrl+, in the window
        // must fire exactly once.
        QSignalSpy settings(app->settings().statusMenu()->settingsMenuItem.data(), &QAction::triggered);
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        EXPECT_EQ(settings.count(), 1) << "Ctrl+, runs \"Settings…\"";

        QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        EXPECT_FALSE(window->isVisible()) << "Ctrl+W closes the window like its close button";
        EXPECT_FALSE(app->terminated);

        if (build == 0) {
            // A new window for another language carries the same shortcuts.
            SettingsWindow *w = app->settings().window();
            w->languagePicker->setCurrentIndex(5); // Deutsch
            // setCurrentIndex alone does not emit activated, so the signal is emitted by hand, as
            // a user's choice would emit it. The test then waits up to 5000 ms for a new settings
            // window.
            emit w->languagePicker->activated(5);
            QElapsedTimer t;
            t.start();
            while (app->settings().settingsWindow() == window && t.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ASSERT_NE(app->settings().settingsWindow(), window);
        }
    }
    QWidget *window = app->settings().settingsWindow();
    app->showSettings();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // After the loop the rebuilt window must still carry Ctrl+Q, which terminates the program and
    // exits once.
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(app->terminated) << "Ctrl+Q quits";
    EXPECT_EQ(desktop.exits, 1);
    UserDefaults::standard().remove(QStringLiteral("appLanguage"));
}

// Qt's own texts (the file choosers' labels and buttons) are in the display
// language from the launch on, and follow a change of it in the settings
// window.
TEST(LifeCycle, QtsOwnTextsFollowTheDisplayLanguage)
{
    // lookIn translates a label from Qt's own file-dialog context, so its text shows which of Qt's
    // translations is installed.
    const auto lookIn = [] { return QCoreApplication::translate("QFileDialog", "Look in:"); };
    // Korean is stored before launch, so the launch itself must install Qt's translation; a switch
    // in the settings window must then replace it.
    UserDefaults::standard().set(QStringLiteral("appLanguage"), QStringLiteral("ko"));
    FakeDesktop desktop;
    auto app = desktop.launch();
    EXPECT_EQ(lookIn(), QStringLiteral("다음에서 찾기:"));

    SettingsWindow *w = app->settings().window();
    QWidget *window = app->settings().settingsWindow();
    w->languagePicker->setCurrentIndex(5); // Deutsch
    emit w->languagePicker->activated(5);
    ASSERT_TRUE(test::waitFor([&] { return app->settings().settingsWindow() != window; }));
    EXPECT_EQ(lookIn(), QStringLiteral("Suchen in:"));

    UserDefaults::standard().remove(QStringLiteral("appLanguage"));
    // With the stored language removed, applyToQt reinstalls the translations, and the label must
    // read "Look in:" again.
    AppLanguage::applyToQt();
    EXPECT_EQ(lookIn(), QStringLiteral("Look in:"));
}

TEST(LifeCycle, UpdateCheckBringsTheWindowOnlyWhileIdleAndAlwaysStartsACheck)
{
    if (!UpdatesController::checksForReleases())
        GTEST_SKIP() << "this build does not check for releases";
    // The service of test processes is a closed loopback port: every check
    // fails, and the one the user asked for says so in a modal notice, which
    // is closed here as soon as it opens.
    QTimer closer;
    QStringList notices;
    // The timer polls every 5 ms for an active modal QMessageBox, records its informative text and
    // closes it, so no notice blocks the test.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *notice = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            notices << notice->informativeText();
            notice->done(0);
        }
    });
    closer.start(5);
    // finished waits up to 10000 ms for the release check to end and reports whether it did.
    auto finished = [](AppDelegate &app) {
        QElapsedTimer waited;
        waited.start();
        while (app.updates().checkingRelease() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return !app.updates().checkingRelease();
    };

    FakeDesktop desktop;
    auto app = desktop.launch();
    ASSERT_TRUE(finished(*app)) << "the check of the launch ends";
    EXPECT_TRUE(notices.isEmpty()) << "an automatic check fails silently";
    QWidget *window = app->settings().settingsWindow();
    ASSERT_NE(window, nullptr);
    // In each phase showUpdateCheck starts a check that fails with exactly one notice. The window
    // is shown only when the recorder is idle.
    for (Phase phase : {Phase::recording, Phase::idle}) {
        SCOPED_TRACE(int(phase));
        window->hide();
        notices.clear();
        app->recording().recorder.setPhaseForTesting(phase);
        app->updates().showUpdateCheck();
        EXPECT_EQ(window->isVisible(), phase == Phase::idle);
        EXPECT_TRUE(app->updates().checkingRelease());
        ASSERT_TRUE(finished(*app));
        EXPECT_EQ(notices, QStringList{QStringLiteral("Could not check for updates. Try again in a moment.")});
    }
    app->recording().recorder.setPhaseForTesting(Phase::idle);

    // "Update Notifications…" in the menu: test processes have no
    // notification service, and the notice says where to turn them on.
    QAction *notifications = app->settings().statusMenu()->updateNotificationsItem;
    ASSERT_NE(notifications, nullptr);
    EXPECT_TRUE(notifications->isEnabled());
    notices.clear();
    // The notice arrives asynchronously, so the loop waits up to 10000 ms for exactly one. Its
    // text must start with the message about the missing service.
    notifications->trigger();
    QElapsedTimer waited;
    waited.start();
    while (notices.isEmpty() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().startsWith(QStringLiteral("No notification service answered.")))
        << notices.first().toStdString();
}

TEST(LifeCycle, OnlyTheBuildThatChecksOffersUpdatesAndAsksTheService)
{
    // The shared service moved to a local one for this test; every request
    // the program makes arrives there.
    test::LocalHttpServer server([](const test::HttpRequest &) {
        return test::HttpResponse{200, R"({"version":"0.0.1","build":"1"})", {}, false, false};
    });
    // With UpdateService pointed at the local server, the counts read at the end cover every
    // request the app made.
    ASSERT_TRUE(UpdateService::setBaseAddressForTesting(server.base()));
    const bool checks = UpdatesController::checksForReleases();
    {
        FakeDesktop desktop;
        auto app = desktop.launch();
        StatusMenu *menu = app->settings().statusMenu();
        // The update menu items, the update check button, the fourth settings page and the timer
        // exist only in the build that checks.
        EXPECT_EQ(menu->updateMenuItem.isNull(), !checks);
        EXPECT_EQ(menu->updateNotificationsItem.isNull(), !checks);
        EXPECT_EQ(app->settings().window()->updateCheckButton.isNull(), !checks);
        EXPECT_EQ(app->settings().window()->pages.size(), checks ? 4 : 3);
        EXPECT_EQ(app->updates().updateTimer != nullptr, checks);

        // The launch check ends; the timer's next check asks again, or, in
        // the build that does not check, does nothing.
        auto checkEnds = [&app] { return test::waitUntil([&app] { return !app->updates().checkingRelease(); }); };
        ASSERT_TRUE(checkEnds());
        app->updates().releaseCheckTick();
        ASSERT_TRUE(checkEnds());
        // quit is called inside the block, so the app is torn down before the server's counts are
        // read.
        app->quit();
    }
    // The launch check and the tick, or nothing at all.
    QNetworkAccessManager network;
    // A request of the test's own is sent to the same server and waited for before the counts are
    // read.
    QNetworkReply *reply = network.get(QNetworkRequest(server.base().resolved(QUrl(QStringLiteral("settle")))));
    test::waitUntil([reply] { return reply->isFinished(); });
    delete reply;
    // The build that checks makes two release requests, the launch check and the tick; the build
    // that does not makes none.
    EXPECT_EQ(server.count("/v1/mac/release"), checks ? 2 : 0);
    EXPECT_EQ(server.count("/v1/mac/ping"), 0) << "the usage report waits 20 s";
    // An empty URL resets the base address for later tests.
    UpdateService::setBaseAddressForTesting(QUrl());
}
