/*
 * Table tests for the zoom's pure decision functions, each fed fixed inputs and compared with
 * expected outputs. The hold gesture is played through a simulated clock: play() keeps pending 0.5
 * s timers, fires those that are due before each step, and records the times at which a zoom
 * starts. The other tables check eased motion and the picture position, the capture pixel size
 * limit, the right-button decisions, where failures are routed, the English failure texts, and the
 * list of offered levels.
 */
#include "common/AppLanguage.h"
#include "zoom/ZoomLogic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

using namespace veltrim;

namespace {

// ----- The hold gesture, driven by a simulated clock and pointer -----

enum class Input { LeftPress, LeftDrag, LeftRelease, RightPress, Move, LeftUp };
// One input at a given time; clickCount and modifiers are passed on only for LeftPress.
struct Step {
    double time;
    Input input;
    QPointF at;
    int clickCount = 1;
    Qt::KeyboardModifiers modifiers = {};
};
struct HoldCase {
    const char *name;
    std::vector<Step> steps;
    std::vector<double> activations; // times at which a zoom starts
};

// Plays the steps in time order; every hold's 0.5 s timer fires at its time
// with the pointer and button state of that moment.
std::vector<double> play(const std::vector<Step> &steps)
{
    // A fresh gesture per play, so no case sees the state of another.
    HoldGesture gesture;
    QPointF pointer;
    bool leftDown = false;
    // A pending hold timer: when it is due and the token its press returned.
    struct Timer {
        double at;
        std::uint64_t token;
    };
    std::vector<Timer> timers;
    std::vector<double> activations;
    // Fires every timer due at or before t, earliest first, before the step at t is applied; a
    // step at exactly a timer's time therefore sees that timer fire first.
    auto fireUntil = [&](double t) {
        std::sort(timers.begin(), timers.end(), [](const Timer &a, const Timer &b) { return a.at < b.at; });
        while (!timers.empty() && timers.front().at <= t) {
            const Timer timer = timers.front();
            timers.erase(timers.begin());
            // The timer sees the pointer and button of this moment, which is how unreported moves
            // and missed releases are caught. Once any activation has happened a zoom counts as
            // existing for the rest of the play, since activations is never cleared.
            if (gesture.fire(timer.token, pointer, leftDown, !activations.empty(), true))
                activations.push_back(timer.at);
        }
    };
    for (const Step &step : steps) {
        fireUntil(step.time);
        switch (step.input) {
        case Input::LeftPress:
            pointer = step.at;
            leftDown = true;
            // Only an accepted press yields a token; its timer is due delay seconds later, e.g. a
            // press at 0.4 gives a timer at 0.9.
            if (auto token = gesture.press(step.at, step.clickCount, step.modifiers, !activations.empty()))
                timers.push_back({step.time + HoldGesture::delay, *token});
            break;
        case Input::LeftDrag:
            pointer = step.at;
            gesture.drag(step.at);
            break;
        // A reported release both clears the button state and cancels the hold, unlike LeftUp,
        // which only clears the button.
        case Input::LeftRelease:
            leftDown = false;
            gesture.cancel();
            break;
        case Input::RightPress:
            gesture.cancel();
            break;
        case Input::Move: // a move the monitors did not report
            pointer = step.at;
            break;
        case Input::LeftUp: // a release the monitors missed
            leftDown = false;
            break;
        }
    }
    // Flushes the timers still pending after the last step, so a lone press at 0.0 still fires at
    // 0.5.
    fireUntil(1e9);
    return activations;
}

const QPointF origin(100, 100);

TEST(HoldGesture, FollowsTheHoldRules)
{
    // Worked cases: a drag of (3, 4) has length exactly 5 and keeps the hold, while (5.0001, 0)
    // ends it. In the restart case the first timer is still due at 0.5 but its press was cancelled
    // at 0.3, so only the new press at 0.4 zooms, at 0.9. An unreported move of 5.5 is seen by the
    // timer at 0.5 and stops the zoom.
    const std::vector<HoldCase> cases{
        {"a still hold zooms after 0.5 s", {{0.0, Input::LeftPress, origin}}, {0.5}},
        {"the second press of a double click", {{0.0, Input::LeftPress, origin, 2}}, {}},
        {"Shift held", {{0.0, Input::LeftPress, origin, 1, Qt::ShiftModifier}}, {}},
        {"Control held", {{0.0, Input::LeftPress, origin, 1, Qt::ControlModifier}}, {}},
        {"Alt held", {{0.0, Input::LeftPress, origin, 1, Qt::AltModifier}}, {}},
        {"Super held", {{0.0, Input::LeftPress, origin, 1, Qt::MetaModifier}}, {}},
        {"a keypad key does not count as a modifier", {{0.0, Input::LeftPress, origin, 1, Qt::KeypadModifier}}, {0.5}},
        {"a drag of exactly 5 keeps the hold",
         {{0.0, Input::LeftPress, origin}, {0.2, Input::LeftDrag, origin + QPointF(3, 4)}},
         {0.5}},
        {"a drag of 5.0001 cancels",
         {{0.0, Input::LeftPress, origin}, {0.2, Input::LeftDrag, origin + QPointF(5.0001, 0)}},
         {}},
        {"coming back after leaving the radius does not revive the hold",
         {{0.0, Input::LeftPress, origin},
          {0.1, Input::LeftDrag, origin + QPointF(0, 8)},
          {0.2, Input::LeftDrag, origin}},
         {}},
        {"release and press again within 0.5 s restarts the wait",
         {{0.0, Input::LeftPress, origin}, {0.3, Input::LeftRelease, origin}, {0.4, Input::LeftPress, origin}},
         {0.9}},
        {"a right press cancels", {{0.0, Input::LeftPress, origin}, {0.2, Input::RightPress, origin}}, {}},
        {"a pointer that moved away unreported is checked when the timer fires",
         {{0.0, Input::LeftPress, origin}, {0.3, Input::Move, origin + QPointF(0, 5.5)}},
         {}},
        {"a missed release is caught by the button state",
         {{0.0, Input::LeftPress, origin}, {0.3, Input::LeftUp, origin}},
         {}},
        {"no second hold while a zoom exists",
         {{0.0, Input::LeftPress, origin}, {0.6, Input::LeftRelease, origin}, {0.7, Input::LeftPress, origin}},
         {0.5}},
    };
    for (const HoldCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> got = play(c.steps);
        // Sizes are compared first so the indexing below stays within both lists.
        ASSERT_EQ(got.size(), c.activations.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_DOUBLE_EQ(got[i], c.activations[i]);
    }
}

// ----- Motion -----

TEST(ZoomMotion, SmoothstepEasesBetweenTheLevels)
{
    // A motion from level 1 to 2 that starts at time 10 and lasts 0.3 s.
    const ScreenZoomMotion in{1.0, 2.0, 10.0, 0.3};
    struct Row {
        double t;
        double scale;
        bool finished;
    };
    // Worked row: at 10.075 the progress p is 0.25, and the smoothstep p²(3 − 2p) gives 0.0625 ·
    // 2.5 = 0.15625, so the scale is 1.15625. At 10.15, p = 0.5 gives the midpoint 1.5.
    const std::vector<Row> rows{
        {9.9, 1.0, false}, // before the start: p clamps to 0
        {10.0, 1.0, false}, {10.15, 1.5, false}, {10.075, 1.0 + 0.25 * 0.25 * (3 - 0.5), false},
        {10.3, 2.0, true},  {11.0, 2.0, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.t);
        const MotionSample s = sampleMotion(in, row.t);
        EXPECT_NEAR(s.scale, row.scale, 1e-12);
        EXPECT_EQ(s.finished, row.finished);
    }
    // Exact equality, not a tolerance: the end sample must equal the target level.
    EXPECT_DOUBLE_EQ(sampleMotion(in, 10.3).scale, 2.0); // exactly the level at the end
}

TEST(ZoomMotion, FocusStaysPutAndThePictureCoversThePanel)
{
    const QSizeF panel(1920, 1080);
    // A focus at the origin gives position 0 at any scale, since P = f(1 − k).
    EXPECT_EQ(zoomPosition(QPointF(0, 0), 3.0), QPointF(0, 0));
    const QPointF centre(960, 540);
    for (double k : {1.0, 1.5, 2.0, 4.0}) {
        // The focus shows the picture point under it: P + k·f = f.
        const QPointF p = zoomPosition(centre, k);
        EXPECT_NEAR(p.x() + k * centre.x(), centre.x(), 1e-9);
        EXPECT_NEAR(p.y() + k * centre.y(), centre.y(), 1e-9);
    }
    // Wherever the focus is inside the panel and whatever the scale (never
    // below 1), the part of the picture shown lies inside the picture, so
    // the panel is covered edge to edge.
    for (double k : {1.0, 1.0001, 1.3, 2.0, 2.5, 3.0, 4.0}) {
        for (double fx : {0.0, 0.5, 333.3, 960.0, 1919.0, 1919.999}) {
            for (double fy : {0.0, 1.0, 540.0, 1079.5, 1079.999}) {
                // The bounds allow 1e-9 of rounding; focus values just under the panel edge, such
                // as 1919.999, test the corners hardest.
                const QRectF shown = zoomSourceRect(panel, zoomPosition(QPointF(fx, fy), k), k);
                SCOPED_TRACE(testing::Message() << "k=" << k << " f=" << fx << "," << fy);
                EXPECT_GE(shown.left(), -1e-9);
                EXPECT_GE(shown.top(), -1e-9);
                EXPECT_LE(shown.right(), panel.width() + 1e-9);
                EXPECT_LE(shown.bottom(), panel.height() + 1e-9);
            }
        }
    }
}

// ----- Capture size -----

TEST(CaptureSize, NeverLargerThan3840NorFinerThanThePixels)
{
    // Size in points, the screen's scale, and the pixel size expected from captureSize.
    struct Row {
        QSizeF points;
        double scale;
        QSize pixels;
    };
    // 2560 by 1440 at scale 2 would be 5120 by 2880, so it is brought down to 3840 by 2160. 1440
    // by 900 at scale 2 gives 2880 by 1800, which is under the limit and kept. An empty size gives
    // an empty QSize.
    const std::vector<Row> rows{
        {{2560, 1440}, 2.0, {3840, 2160}},
        {{1440, 900}, 2.0, {2880, 1800}},
        {{1920, 1080}, 1.0, {1920, 1080}},
        {{3840, 2160}, 1.0, {3840, 2160}},
        {{5120, 2880}, 1.0, {3840, 2160}},
        {{1001, 3}, 1.5, {1502, 5}}, // 1501.5 and 4.5 round away from zero
        {{0, 0}, 2.0, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.points.width() << "x" << row.points.height() << " @" << row.scale);
        EXPECT_EQ(captureSize(row.points, row.scale), row.pixels);
    }
}

// ----- Right button -----

TEST(RightButton, DecisionTable)
{
    // Inputs are the event, whether a zoom request exists, and whether a right press is being
    // swallowed; outputs are whether to swallow it, the swallowing state after it, and the
    // follow-up.
    struct Row {
        RightEvent event;
        bool request;
        bool swallowing;
        bool swallow;
        bool swallowingAfter;
        RightFollowUp followUp;
    };
    using F = RightFollowUp;
    // Worked rows: a press with a request is swallowed, starts swallowing, and zooms out. A press
    // without a request passes and asks for the tap to be removed if idle. A release is swallowed
    // only when a press was being swallowed. Either disable event asks for a Reset and stops
    // swallowing, and Other changes nothing.
    const std::vector<Row> rows{
        {RightEvent::Press, false, false, false, false, F::RemoveTapIfIdle},
        {RightEvent::Press, false, true, false, false, F::RemoveTapIfIdle},
        {RightEvent::Press, true, false, true, true, F::ZoomOut},
        {RightEvent::Press, true, true, true, true, F::ZoomOut},
        {RightEvent::Release, true, true, true, false, F::RemoveTapIfIdle},
        {RightEvent::Release, false, true, true, false, F::RemoveTapIfIdle},
        {RightEvent::Release, true, false, false, false, F::None},
        {RightEvent::Release, false, false, false, false, F::None},
        {RightEvent::Drag, true, true, true, true, F::None},
        {RightEvent::Drag, false, true, true, true, F::None},
        {RightEvent::Drag, true, false, false, false, F::None},
        {RightEvent::DisabledByTimeout, true, true, false, false, F::Reset},
        {RightEvent::DisabledByUserInput, false, false, false, false, F::Reset},
        {RightEvent::Other, true, true, false, true, F::None},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const Row &row = rows[i];
        const RightDecision d = decideRightEvent(row.event, row.request, row.swallowing);
        EXPECT_EQ(d.swallow, row.swallow);
        EXPECT_EQ(d.swallowing, row.swallowingAfter);
        EXPECT_EQ(d.followUp, row.followUp);
    }
}

// ----- Where failures go and what they say -----

TEST(ZoomFailures, RouteOverRecorderPhaseAndOpenSheet)
{
    struct Row {
        bool recorderIdle;
        bool sheetOpen;
        ZoomAlertRoute route;
    };
    // An idle recorder shows an alert unless a sheet is open, in which case the failure is
    // dropped; while the recorder is not idle, the failure goes to the event label whether or not
    // a sheet is open.
    const std::vector<Row> rows{
        {true, false, ZoomAlertRoute::Alert},
        {true, true, ZoomAlertRoute::Dropped},
        {false, false, ZoomAlertRoute::EventLabel},
        {false, true, ZoomAlertRoute::EventLabel},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.recorderIdle << row.sheetOpen);
        EXPECT_EQ(routeZoomFailure(row.recorderIdle, row.sheetOpen), row.route);
    }
}

TEST(ZoomFailures, MessageNamesWhatIsMissing)
{
    // Fixes the language to English so that the expected strings below match.
    AppLanguage::setPreferredLanguagesForTesting({QStringLiteral("en")});
    using P = ZoomPermission;
    struct Row {
        ZoomFailure failure;
        QString message;
    };
    // A single missing permission is named in its own sentence, while both together use a
    // different sentence that names the two and the zoom.
    const std::vector<Row> rows{
        {ZoomPermissionRequired{{P::screenRecording}},
         QStringLiteral("Allow Screen Recording for Veltrim in your desktop's settings.")},
        {ZoomPermissionRequired{{P::accessibility}},
         QStringLiteral("Allow Accessibility for Veltrim in your desktop's settings.")},
        {ZoomPermissionRequired{{P::screenRecording, P::accessibility}},
         QStringLiteral("Allow Screen Recording and Accessibility in your desktop's settings to use screen zoom.")},
        {ZoomCaptureUnavailable{}, QStringLiteral("Could not start screen zoom.")},
    };
    for (const Row &row : rows)
        EXPECT_EQ(zoomFailureMessage(row.failure), row.message);
}

TEST(ZoomLevels, OfferedInMenuOrder)
{
    // Levels in menu order; 3.0 is at index 3, and 1.75 is not offered, so its index is −1.
    EXPECT_EQ(zoomMagnifications(), (QList<double>{1.5, 2.0, 2.5, 3.0, 4.0}));
    EXPECT_EQ(zoomMagnificationIndex(3.0), 3);
    EXPECT_EQ(zoomMagnificationIndex(1.75), -1);
}

} // namespace
