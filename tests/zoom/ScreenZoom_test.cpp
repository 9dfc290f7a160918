#include "FakeZoomPlatform.h"
#include "WaitFor.h"

#include "platform/core/Clock.h"
#include "zoom/ScreenZoom.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <variant>

using namespace veltrim;
using veltrim::test::FakeZoomPlatform;
using veltrim::test::FakeZoomState;
using veltrim::test::waitFor;

namespace {

class ScreenZoomTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Clock::setSourceForTesting([this] { return now; });
        zoom = std::make_unique<ScreenZoom>(std::make_unique<FakeZoomPlatform>(state));
        zoom->failed = [this](const ScreenZoom::Failure &f) { failures.push_back(f); };
        zoom->enabled = true;
        zoom->rebuildWindows({0x100, 0x101});
    }
    void TearDown() override
    {
        zoom.reset();
        Clock::setSourceForTesting({});
    }

    // Lets queued follow-up steps run.
    static void settle() { QCoreApplication::processEvents(); }

    // A left press at the pointer held until its timer runs out (the timer's
    // work is done here at once instead of after 0.5 s).
    void hold()
    {
        zoom->observe(MouseEventKind::Press, 0, state.pointer);
        ASSERT_TRUE(zoom->holdToken().has_value());
        now += 0.5;
        zoom->holdTimerFired(*zoom->holdToken());
        EXPECT_FALSE(zoom->holding());
    }
    // A hold, the capture start, and the first frame shown at `now`.
    void zoomIn()
    {
        hold();
        settle();
        ASSERT_TRUE(zoom->hasSession());
        zoom->tick(now);
        ASSERT_TRUE(zoom->presented());
    }

    double now = 1000.0;
    FakeZoomState state;
    std::unique_ptr<ScreenZoom> zoom;
    std::vector<ScreenZoom::Failure> failures;
};

TEST_F(ScreenZoomTest, HoldStartsACaptureOfTheScreenLeavingOwnPanelsOut)
{
    hold();
    ASSERT_TRUE(zoom->request().has_value());
    EXPECT_TRUE(state.tapInstalled);
    EXPECT_EQ(state.captureStarts, 0); // the capture starts after the hold's own turn
    settle();
    EXPECT_EQ(state.captureStarts, 1);
    QSet<quint32> expected{0x100, 0x101};
    for (quint32 id : zoom->overlayWindowIDs())
        expected.insert(id);
    EXPECT_EQ(state.lastExcluded, expected);
    EXPECT_EQ(zoom->overlayWindowIDs().size(), 1);
    EXPECT_TRUE(zoom->ticking());
    EXPECT_TRUE(failures.empty());
}

TEST_F(ScreenZoomTest, StaleCaptureStartAfterResetTouchesNothing)
{
    hold();
    ASSERT_TRUE(zoom->request().has_value());
    zoom->reset();
    settle();
    EXPECT_EQ(state.captureStarts, 0);
    EXPECT_FALSE(zoom->hasSession());
    EXPECT_FALSE(state.tapInstalled);
    EXPECT_TRUE(failures.empty());

    // A stop reported by an earlier capture after a newer zoom began is
    // ignored as well.
    zoomIn();
    auto oldStop = state.lastStopped;
    zoom->reset();
    zoomIn();
    oldStop();
    settle();
    EXPECT_TRUE(zoom->hasSession());
    EXPECT_TRUE(failures.empty());
    // The current capture's own stop ends the zoom with a report.
    state.lastStopped();
    settle();
    EXPECT_FALSE(zoom->hasSession());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ScreenZoom::CaptureUnavailable>(failures[0]));
}

TEST_F(ScreenZoomTest, SwitchedOffIgnoresHoldsAndAsksNothing)
{
    zoom->enabled = false;
    zoom->rebuildWindows({0x7});
    EXPECT_TRUE(zoom->windows().empty());
    zoom->observe(MouseEventKind::Press, 0, state.pointer);
    EXPECT_FALSE(zoom->holding());
    // The effect panels are remembered for when it is switched on.
    zoom->enabled = true;
    zoom->rebuildWindows({0x7});
    hold();
    settle();
    EXPECT_TRUE(state.lastExcluded.contains(0x7));
}

TEST_F(ScreenZoomTest, ReportsWhatBlocksTheZoom)
{
    using P = ScreenZoom::Permission;
    struct Row {
        const char *name;
        QList<P> missing;
        QString unavailable;
        QString tapRefusal;
        ScreenZoom::Failure expected;
    };
    const std::vector<Row> rows{
        {"both permissions",
         {P::screenRecording, P::accessibility},
         {},
         {},
         ScreenZoom::PermissionRequired{{P::screenRecording, P::accessibility}}},
        {"accessibility only", {P::accessibility}, {}, {}, ScreenZoom::PermissionRequired{{P::accessibility}}},
        {"an X extension missing", {}, QStringLiteral("no Damage"), {}, ScreenZoom::CaptureUnavailable{"no Damage"}},
        {"the right button grabbed by another program",
         {},
         {},
         QStringLiteral("taken"),
         ScreenZoom::CaptureUnavailable{"taken"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        failures.clear();
        state.missing = row.missing;
        state.unavailable = row.unavailable;
        state.tapRefusal = row.tapRefusal;
        hold();
        settle();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0], row.expected);
        EXPECT_FALSE(zoom->request().has_value());
        EXPECT_EQ(state.captureStarts, 0);
        EXPECT_FALSE(state.tapInstalled);
    }
}

// Collects what is logged in one category while it lives.
class LogCapture
{
public:
    explicit LogCapture(const char *category)
        : m_category(category)
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList messages;

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (s_current && context.category && QByteArray(context.category) == s_current->m_category)
            s_current->messages << message;
    }
    static inline LogCapture *s_current = nullptr;
    QByteArray m_category;
    QtMessageHandler m_previous = nullptr;
};

TEST_F(ScreenZoomTest, CaptureFailureReportsPermissionsOfThatMoment)
{
    state.captureFails = true;
    {
        // Why the capture did not start is in the zoom's log (the user is
        // only told that it could not).
        LogCapture log("veltrim.zoom");
        hold();
        settle();
        ASSERT_EQ(log.messages.size(), 1) << log.messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(log.messages[0].contains(QStringLiteral("refused"))) << log.messages[0].toStdString();
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], ScreenZoom::Failure(ScreenZoom::CaptureUnavailable{}));
    EXPECT_FALSE(zoom->request().has_value());
    EXPECT_FALSE(state.tapInstalled);

    // A capture that never shows a frame ends 2 s after it started; by then a
    // permission is gone, and that is what the user is told.
    state.captureFails = false;
    state.captureReady = false;
    failures.clear();
    hold();
    settle();
    ASSERT_TRUE(zoom->hasSession());
    now += 1.9;
    zoom->tick(now);
    EXPECT_TRUE(failures.empty());
    state.missing = {ScreenZoom::Permission::screenRecording};
    now += 0.2;
    zoom->tick(now);
    EXPECT_FALSE(zoom->hasSession());
    EXPECT_EQ(state.livingCaptures, 0);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0],
              ScreenZoom::Failure(ScreenZoom::PermissionRequired{{ScreenZoom::Permission::screenRecording}}));
}

TEST_F(ScreenZoomTest, ZoomInFollowsTheMotionTable)
{
    state.pointer = QPointF(400, 300);
    zoomIn();
    const double start = now;
    EXPECT_TRUE(state.visible);
    EXPECT_DOUBLE_EQ(zoom->scale(), 1.0);
    zoom->tick(start + 0.15);
    EXPECT_NEAR(zoom->scale(), 1.5, 1e-12);
    // The focus stays put: P = f(1 − k).
    EXPECT_NEAR(state.shownPosition.x(), 400 * (1 - 1.5), 1e-9);
    EXPECT_NEAR(state.shownPosition.y(), 300 * (1 - 1.5), 1e-9);
    zoom->tick(start + 0.3);
    EXPECT_EQ(zoom->scale(), 2.0);
    EXPECT_FALSE(zoom->motion().has_value());

    // A settled zoom over a still pointer does not touch the picture.
    const int transforms = state.transforms;
    zoom->tick(start + 0.4);
    zoom->tick(start + 0.5);
    EXPECT_EQ(state.transforms, transforms);
    // Moving the pointer moves the focus.
    state.pointer = QPointF(500, 300);
    zoom->tick(start + 0.6);
    EXPECT_EQ(zoom->focus(), QPointF(500, 300));
    EXPECT_NEAR(state.shownPosition.x(), -500.0, 1e-9);
    // Off the panel, the focus stays at its last point.
    state.pointer = QPointF(2500, 300);
    zoom->tick(start + 0.7);
    EXPECT_EQ(zoom->focus(), QPointF(500, 300));
}

// Each display refresh draws the panel once: the transform of that
// refresh first, then one present() that draws it with any new frames.
TEST_F(ScreenZoomTest, EachRefreshPresentsOnceAfterItsMove)
{
    state.pointer = QPointF(400, 300);
    zoomIn();
    for (int refresh = 0; refresh < 40; ++refresh) {
        SCOPED_TRACE(refresh);
        const int presents = state.presents, transforms = state.transforms;
        if (refresh % 3 == 0)
            state.pointer += QPointF(3, 1); // moving now and then
        now += 1.0 / 60;
        zoom->tick(now);
        EXPECT_EQ(state.presents, presents + 1);
        EXPECT_LE(state.transforms, transforms + 1);
    }
    // Once settled with a still pointer the picture is not moved again, but
    // each refresh still draws what new frames brought.
    ASSERT_FALSE(zoom->motion().has_value());
    const int transforms = state.transforms, presents = state.presents;
    now += 1.0 / 60;
    zoom->tick(now);
    EXPECT_EQ(state.transforms, transforms);
    EXPECT_EQ(state.presents, presents + 1);
}

TEST_F(ScreenZoomTest, LevelChangeMidZoomInContinuesWithoutAJump)
{
    zoomIn();
    const double start = now;
    zoom->tick(start + 0.15);
    const double reached = zoom->scale();
    EXPECT_NEAR(reached, 1.5, 1e-12);
    now = start + 0.15;
    zoom->magnification = 4.0;
    ASSERT_TRUE(zoom->motion().has_value());
    EXPECT_DOUBLE_EQ(zoom->motion()->from, reached);
    EXPECT_DOUBLE_EQ(zoom->motion()->to, 4.0);
    zoom->tick(now);
    EXPECT_DOUBLE_EQ(zoom->scale(), reached);
    zoom->tick(now + 0.3);
    EXPECT_EQ(zoom->scale(), 4.0);
    EXPECT_FALSE(zoom->motion().has_value());
}

TEST_F(ScreenZoomTest, RightClickEasesOutSwallowedAndIgnoresLevelChanges)
{
    zoomIn();
    zoom->tick(now + 0.3);
    now += 1.0;
    ASSERT_TRUE(state.tapFilter);
    EXPECT_TRUE(zoom->swallowsRightButton());

    EXPECT_TRUE(state.tapFilter(RightEvent::Press)); // swallowed
    zoom->observe(MouseEventKind::Press, 1, state.pointer);
    settle();
    ASSERT_TRUE(zoom->motion().has_value());
    EXPECT_DOUBLE_EQ(zoom->motion()->to, 1.0);
    EXPECT_DOUBLE_EQ(zoom->motion()->duration, 0.24);
    // A level change while going out changes nothing now...
    zoom->magnification = 3.0;
    EXPECT_DOUBLE_EQ(zoom->motion()->to, 1.0);
    // ...and a second right press does not restart the zoom-out.
    const double outStart = zoom->motion()->start;
    now += 0.05;
    EXPECT_TRUE(state.tapFilter(RightEvent::Drag));
    EXPECT_TRUE(state.tapFilter(RightEvent::Press));
    settle();
    EXPECT_DOUBLE_EQ(zoom->motion()->start, outStart);

    zoom->tick(outStart + 0.12);
    EXPECT_NEAR(zoom->scale(), 2.0 - 0.5, 1e-12);
    zoom->tick(outStart + 0.24);
    EXPECT_FALSE(zoom->hasSession());
    EXPECT_FALSE(state.visible);
    EXPECT_EQ(state.livingCaptures, 0);
    // The press is still held: the tap stays for its release.
    EXPECT_TRUE(state.tapInstalled);
    EXPECT_TRUE(zoom->swallowsRightButton());
    EXPECT_TRUE(state.tapFilter(RightEvent::Drag));
    EXPECT_TRUE(state.tapFilter(RightEvent::Release));
    settle();
    EXPECT_FALSE(state.tapInstalled);
    EXPECT_FALSE(zoom->swallowsRightButton());
    EXPECT_TRUE(failures.empty());

    // The next zoom uses the level chosen while going out.
    now += 1;
    zoomIn();
    EXPECT_DOUBLE_EQ(zoom->motion()->to, 3.0);
}

TEST_F(ScreenZoomTest, RightPressBeforeTheFirstFrameEndsAtOnce)
{
    state.captureReady = false;
    hold();
    settle();
    ASSERT_TRUE(zoom->hasSession());
    EXPECT_TRUE(state.tapFilter(RightEvent::Press));
    settle();
    EXPECT_FALSE(zoom->hasSession());
    EXPECT_FALSE(zoom->request().has_value());
    EXPECT_TRUE(state.tapInstalled); // until the release
    EXPECT_TRUE(state.tapFilter(RightEvent::Release));
    settle();
    EXPECT_FALSE(state.tapInstalled);
    EXPECT_TRUE(failures.empty());
}

TEST_F(ScreenZoomTest, RightPressWithoutAZoomPassesAndRemovesTheTap)
{
    zoomIn();
    zoom->reset();
    // A press that reached the tap just before it was removed.
    state.tapInstalled = true;
    EXPECT_FALSE(zoom->filterRightClick(RightEvent::Press));
    settle();
    EXPECT_FALSE(state.tapInstalled);
    // A release without a swallowed press always passes.
    EXPECT_FALSE(zoom->filterRightClick(RightEvent::Release));
}

TEST_F(ScreenZoomTest, HoldTimerRunsAfterHalfASecond)
{
    zoom->observe(MouseEventKind::Press, 0, state.pointer);
    ASSERT_TRUE(zoom->holding());
    ASSERT_TRUE(waitFor([&] { return zoom->request().has_value(); }, 10000)) << "the hold timer never asked for a zoom";
    EXPECT_FALSE(zoom->holding());
}

TEST_F(ScreenZoomTest, LeftPressDuringAZoomLeavesItAlone)
{
    zoomIn();
    zoom->observe(MouseEventKind::Press, 0, state.pointer);
    EXPECT_FALSE(zoom->holding());
    EXPECT_TRUE(zoom->presented());
}

TEST_F(ScreenZoomTest, HoldOutsideEveryPanelEndsSilently)
{
    state.pointer = QPointF(5000, 5000);
    hold();
    settle();
    EXPECT_FALSE(zoom->request().has_value());
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(state.tapInstalled);
}

TEST_F(ScreenZoomTest, PanelsFollowTheScreens)
{
    state.screens = {ZoomScreen{QRect(0, 0, 1920, 1080), 1.0, 1, 60.0},
                     ZoomScreen{QRect(1920, 0, 1280, 1024), 2.0, 2, 75.0}};
    zoom->rebuildWindows({});
    ASSERT_EQ(zoom->windows().size(), 2u);
    // A hold on the second screen zooms there, with the focus in its panel.
    state.pointer = QPointF(2000, 100);
    zoomIn();
    EXPECT_EQ(zoom->focus(), QPointF(80, 100));

    state.screens.clear();
    zoom->rebuildWindows({});
    EXPECT_TRUE(zoom->windows().empty());
    EXPECT_FALSE(zoom->hasSession());
    zoom->observe(MouseEventKind::Press, 0, state.pointer);
    zoom->holdTimerFired(*zoom->holdToken());
    settle();
    EXPECT_FALSE(zoom->request().has_value());
    EXPECT_TRUE(failures.empty());
}

TEST_F(ScreenZoomTest, ClosingWindowsEndsTheZoomAndThePanels)
{
    zoomIn();
    zoom->closeWindows();
    EXPECT_FALSE(zoom->hasSession());
    EXPECT_TRUE(zoom->windows().empty());
    EXPECT_TRUE(zoom->overlayWindowIDs().isEmpty());
    EXPECT_EQ(state.livingCaptures, 0);
    EXPECT_FALSE(state.tapInstalled);
}

} // namespace
