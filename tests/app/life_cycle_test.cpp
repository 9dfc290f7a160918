// Launch, quit decision, deferred quit, tear-down, session changes, the
// spotlight and the effects switch.
#include "FakePanel.h"
#include "app/SingleInstance.h"
#include "platform/core/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

using namespace veltrim;
using test::FakeDesktop;
using Phase = DemoRecorder::Phase;
using Reply = AppDelegate::TerminateReply;

TEST(LifeCycle, RegistersTheNineteenDefaultsWithoutStoringThem)
{
    const QVariantMap registered = AppDelegate::registeredDefaults();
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
    EXPECT_DOUBLE_EQ(app->effects.diameter(), 110);
    EXPECT_TRUE(app->effects.trails());
    EXPECT_FALSE(app->effects.spotlight());
    EXPECT_EQ(app->panels.size(), 1u);
}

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
        EXPECT_DOUBLE_EQ(app->screenZoom.magnification, c.magnification) << c.stored.toString().toStdString();
    }
    UserDefaults::standard().remove(QStringLiteral("screenZoomMagnification"));
}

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
    for (int p = 0; p <= 9; ++p)
        cases.push_back({Phase(p), true, Reply::cancel});

    for (const Case &c : cases) {
        FakeDesktop desktop;
        auto app = desktop.launch();
        app->recorder.setPhaseForTesting(c.phase);
        if (c.exporting) {
            app->recordingEditor = std::make_unique<RecordingEditor>();
            app->recordingEditor->exportTask = QFuture<void>();
        }
        app->quit();
        const std::string name = "phase " + std::to_string(int(c.phase)) + (c.exporting ? " exporting" : "");
        EXPECT_EQ(app->pendingQuit, c.reply == Reply::later) << name;
        EXPECT_EQ(app->terminated, c.reply == Reply::now) << name;
        EXPECT_EQ(desktop.exits, c.reply == Reply::now ? 1 : 0) << name;
    }

    // An editor without a running export does not hold the quit.
    FakeDesktop desktop;
    auto app = desktop.launch();
    app->recordingEditor = std::make_unique<RecordingEditor>();
    EXPECT_EQ(app->applicationShouldTerminate(), Reply::now);
}

TEST(LifeCycle, DeferredQuitEndsWhenTheRecorderReportsItsResult)
{
    for (const bool saved : {true, false}) {
        FakeDesktop desktop;
        auto app = desktop.launch();
        app->recorder.setPhaseForTesting(Phase::recording);
        app->quit();
        ASSERT_TRUE(app->pendingQuit);
        EXPECT_EQ(desktop.exits, 0);
        EXPECT_FALSE(app->terminated);

        // The recorder reports its result through the callback set at launch.
        ASSERT_TRUE(app->recorder.completed);
        if (saved)
            app->recorder.completed(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp4")), std::nullopt);
        else
            app->recorder.completed(std::nullopt, QStringLiteral("The disk is full."));
        EXPECT_TRUE(app->terminated);
        EXPECT_EQ(desktop.exits, 1);
    }
}

TEST(LifeCycle, TearDownClearsAndClosesEveryPanelOnce)
{
    FakeDesktop desktop;
    desktop.screens = {QRectF(0, 0, 800, 600), QRectF(800, 0, 800, 600)};
    auto app = desktop.launch();
    app->effects.setSpotlight(true);
    app->updatePointerTracking();
    ASSERT_TRUE(app->pointerTimer);
    app->quit();
    EXPECT_EQ(desktop.log, (QStringList{"0:clear", "0:close", "1:clear", "1:close"}));
    EXPECT_FALSE(app->pointerTimer);
    EXPECT_FALSE(app->updateTimer);
    EXPECT_EQ(desktop.exits, 1);
    // A second request (another signal) does nothing more.
    app->quit();
    EXPECT_EQ(desktop.exits, 1);
}

TEST(LifeCycle, SessionInactiveHidesAndStopsThenActiveRebuilds)
{
    FakeDesktop desktop;
    auto app = desktop.launch();
    app->effects.setSpotlight(true);
    app->updatePointerTracking();
    app->handle(
        [] {
            MouseEvent e;
            e.point = QPointF(5, 5);
            return e;
        }(),
        QStringLiteral("Other app"));
    desktop.log.clear();

    app->willSleep();
    EXPECT_FALSE(app->sessionActive);
    EXPECT_FALSE(app->pointerTimer) << "the spotlight stops";
    EXPECT_TRUE(app->dragPositions.empty());
    EXPECT_EQ(desktop.log, QStringList{"0:orderOut"}) << "hidden, not cleared";

    desktop.log.clear();
    desktop.screens = {QRectF(0, 0, 800, 600), QRectF(800, 0, 800, 600)};
    app->didWake();
    EXPECT_TRUE(app->sessionActive);
    EXPECT_EQ(app->panels.size(), 2u);
    EXPECT_TRUE(app->pointerTimer);
}

TEST(Spotlight, RunsOnlyWhileEffectsSessionAndSwitchAreOn)
{
    FakeDesktop desktop;
    desktop.screens = {QRectF(0, 0, 800, 600), QRectF(800, 0, 800, 600)};
    desktop.pointer = QPointF(770, 300); // 30 points from the border
    auto app = desktop.launch();
    EXPECT_FALSE(app->pointerTimer) << "spotlight off by default: no timer";

    app->effects.setSpotlight(true);
    app->effects.setSpotlightDiameter(160);
    app->toggleEnabled(); // effects off
    app->updatePointerTracking();
    EXPECT_FALSE(app->pointerTimer);
    EXPECT_FALSE(desktop.current[0]->spotlightShown);

    app->toggleEnabled(); // on again: spotlight and timer start
    EXPECT_TRUE(app->pointerTimer);
    EXPECT_TRUE(app->pointerTimer->isActive());
    // A 160-point spotlight 30 points from the border shows on both panels.
    EXPECT_TRUE(desktop.current[0]->spotlightShown);
    EXPECT_TRUE(desktop.current[1]->spotlightShown);

    // A change of colour or opacity shows at the next refresh, same timer.
    QTimer *timer = app->pointerTimer.get();
    app->effects.setColorIndex(1);
    app->effects.setSpotlightOpacity(0.5);
    desktop.pointer = QPointF(100, 300);
    app->refreshPointer();
    EXPECT_EQ(app->pointerTimer.get(), timer);
    EXPECT_EQ(desktop.current[0]->spotlightColor, QColor(0, 122, 255));
    EXPECT_DOUBLE_EQ(desktop.current[0]->spotlightOpacity, 0.5);
    EXPECT_FALSE(desktop.current[1]->spotlightShown);

    app->effects.setSpotlight(false);
    app->updatePointerTracking();
    EXPECT_FALSE(app->pointerTimer);
    EXPECT_FALSE(desktop.current[0]->spotlightShown);
}

TEST(EffectsSwitch, TurningOffClearsEveryPanelAndForgetsDrags)
{
    FakeDesktop desktop;
    desktop.screens = {QRectF(0, 0, 800, 600), QRectF(800, 0, 800, 600)};
    auto app = desktop.launch();
    MouseEvent e;
    e.point = QPointF(5, 5);
    app->handle(e, QStringLiteral("Other app"));
    desktop.log.clear();
    app->toggleEnabled();
    EXPECT_FALSE(app->enabled);
    EXPECT_EQ(desktop.log, (QStringList{"0:clear", "1:clear"}));
    EXPECT_TRUE(app->dragPositions.empty());
    desktop.log.clear();
    app->toggleEnabled();
    EXPECT_TRUE(app->enabled);
    EXPECT_TRUE(desktop.log.isEmpty()) << "turning on clears nothing";
}

TEST(Reopen, ASecondStartReachesTheRunningCopy)
{
    const QString path = SingleInstance::socketPath(QStringLiteral(":42"));
    EXPECT_TRUE(path.endsWith(QStringLiteral("instance_42.sock")));
    SingleInstance second(path);
    EXPECT_FALSE(second.notifyRunning(200)) << "nobody runs yet";

    SingleInstance first(path);
    int reopened = 0;
    ASSERT_TRUE(first.listen([&] { ++reopened; }));
    bool answered = false;
    std::thread other([&] { answered = SingleInstance(path).notifyRunning(2000); });
    QElapsedTimer timer;
    timer.start();
    while (reopened == 0 && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    other.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(reopened, 1);
}

TEST(LifeCycle, ShowSettingsAndReopenBringTheWindowOnlyWhileTheRecorderIsIdle)
{
    FakeDesktop desktop;
    auto app = desktop.launch();
    EXPECT_TRUE(app->applicationShouldHandleReopen(false)) << "answered also without a window";

    QWidget window;
    app->settingsWindow = &window;
    app->recorder.setPhaseForTesting(Phase::recording);
    EXPECT_TRUE(app->applicationShouldHandleReopen(false));
    EXPECT_FALSE(window.isVisible());

    app->recorder.setPhaseForTesting(Phase::idle);
    EXPECT_TRUE(app->applicationShouldHandleReopen(false));
    EXPECT_TRUE(window.isVisible());
}

TEST(LifeCycle, UpdateCheckBringsTheWindowOnlyWhileIdleAndAlwaysStartsACheck)
{
    if (!AppDelegate::checksForReleases())
        GTEST_SKIP() << "this build does not check for releases";
    FakeDesktop desktop;
    auto app = desktop.launch();
    QCoreApplication::processEvents(); // the check of the launch ends
    for (Phase phase : {Phase::recording, Phase::idle}) {
        SCOPED_TRACE(int(phase));
        QWidget window;
        app->settingsWindow = &window;
        app->checkingRelease = false;
        app->recorder.setPhaseForTesting(phase);
        app->showUpdateCheck();
        EXPECT_EQ(window.isVisible(), phase == Phase::idle);
        EXPECT_TRUE(app->checkingRelease);
        QCoreApplication::processEvents();
    }
    app->recorder.setPhaseForTesting(Phase::idle);
}
