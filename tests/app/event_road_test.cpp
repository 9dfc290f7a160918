// The mouse-event road: which panel calls each press, drag and release
// leads to, and the event read-out.
#include "FakePanel.h"
#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

using namespace veltrim;
using test::FakeDesktop;

namespace {

// Builds a bare mouse event from kind, button and point; in the expected calls below, button 0 is
// read out as left and 1 as right.
MouseEvent event(MouseEventKind kind, int button, double x, double y)
{
    MouseEvent e;
    e.kind = kind;
    e.button = button;
    e.point = QPointF(x, y);
    return e;
}
MouseEvent press(int button, double x, double y)
{
    return event(MouseEventKind::Press, button, x, y);
}
MouseEvent drag(int button, double x, double y)
{
    return event(MouseEventKind::Drag, button, x, y);
}
MouseEvent release(int button, double x, double y)
{
    return event(MouseEventKind::Release, button, x, y);
}

// One row of the road table: the screens the fake desktop offers, a change made to the effect
// settings after launch, the events fed in order, the exact panel calls expected (each prefixed
// with the panel's index) and the event count expected afterwards.
struct RoadCase {
    const char *name;
    QList<QRectF> screens;
    std::function<void(EffectSettings &)> settings;
    std::vector<MouseEvent> events;
    QStringList calls;
    qint64 count;
};

} // namespace

TEST(EventRoad, PanelCallsFollowTheEvents)
{
    const QList<QRectF> one{QRectF(0, 0, 1920, 1080)};
    // Two screens of different heights side by side: below the smaller one
    // is a gap that no panel covers.
    const QList<QRectF> two{QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 720)};
    // Leaves the settings as launched, so trails are on and the launch colour, diameter and
    // duration appear in the calls.
    const auto defaults = [](EffectSettings &) {};
    // With trails off, only showClick and endTrail calls are expected.
    const auto noTrails = [](EffectSettings &s) { s.setTrails(false); };

    // Worked distances: in the 1.4-point case, 101.4 is 1.4 from the stored 100 and logs nothing,
    // while 101.6 is 1.6 from that same stored point and extends. In the unmatched-drag case, 11
    // is 1 from the stored 10 and logs nothing, while 12 is 2 from it and extends. In the gap
    // case, x 2000 falls within the second screen's 1920 to 3200, but y 900 is below its 720
    // height, so no panel is hit and nothing is counted.
    const std::vector<RoadCase> cases = {
        {"press draws on the hit panel, trails start on every panel",
         two,
         defaults,
         {press(0, 2000, 100)},
         {"0:beginTrail(2000,100,#34c759,w=4,life=0.9,fade,b=0)",
          "1:beginTrail(2000,100,#34c759,w=4,life=0.9,fade,b=0)",
          "1:showClick(2000,100,#34c759,d=110,T=0.9,left,effect=0)"},
         1},
        {"press in the gap between screens is not counted", two, defaults, {press(0, 2000, 900)}, {}, 0},
        {"1.4-point drag does not extend, a further 0.2 does",
         one,
         defaults,
         {press(0, 100, 100), drag(0, 101.4, 100), drag(0, 101.6, 100), release(0, 101.6, 100)},
         {"0:beginTrail(100,100,#34c759,w=4,life=0.9,fade,b=0)",
          "0:showClick(100,100,#34c759,d=110,T=0.9,left,effect=0)", "0:extendTrail(101.6,100,b=0)", "0:endTrail(b=0)"},
         1},
        {"release 3 points away extends before ending",
         one,
         defaults,
         {press(1, 100, 100), release(1, 100, 103)},
         {"0:beginTrail(100,100,#34c759,w=4,life=0.9,fade,b=1)",
          "0:showClick(100,100,#34c759,d=110,T=0.9,right,effect=0)", "0:extendTrail(100,103,b=1)", "0:endTrail(b=1)"},
         1},
        {"release with nothing stored still ends the trails",
         two,
         defaults,
         {release(0, 10, 10)},
         {"0:endTrail(b=0)", "1:endTrail(b=0)"},
         0},
        {"an unmatched drag stores its point; the next step measures from it",
         one,
         defaults,
         {drag(0, 10, 10), drag(0, 11, 10), drag(0, 12, 10)},
         {"0:extendTrail(12,10,b=0)"},
         0},
        {"left and right are tracked apart",
         one,
         defaults,
         {press(0, 100, 100), press(1, 500, 500), drag(0, 110, 100), drag(1, 501, 500), drag(1, 502, 500)},
         {"0:beginTrail(100,100,#34c759,w=4,life=0.9,fade,b=0)",
          "0:showClick(100,100,#34c759,d=110,T=0.9,left,effect=0)",
          "0:beginTrail(500,500,#34c759,w=4,life=0.9,fade,b=1)",
          "0:showClick(500,500,#34c759,d=110,T=0.9,right,effect=0)", "0:extendTrail(110,100,b=0)",
          "0:extendTrail(502,500,b=1)"},
         2},
        {"without trails presses still draw and count, drags draw nothing",
         one,
         noTrails,
         {press(0, 50, 60), drag(0, 80, 60), release(0, 80, 60)},
         {"0:showClick(50,60,#34c759,d=110,T=0.9,left,effect=0)", "0:endTrail(b=0)"},
         1},
        {"effect values are read at the event",
         one,
         [](EffectSettings &s) {
             // Each setter here changes a value that shows up in the expected calls: colour,
             // diameter d, duration T and life, the per-button effect, width w, and keep in place
             // of fade.
             s.setColorIndex(2);
             s.setDiameter(75.5);
             s.setDuration(1.5);
             s.setLeftEffectIndex(3);
             s.setRightEffectIndex(2);
             s.setTrailWidth(7);
             s.setKeepTrails(true);
         },
         {press(0, 5, 5), release(0, 5, 5), press(1, 6, 6)},
         {"0:beginTrail(5,5,#ff3b30,w=7,life=1.5,keep,b=0)", "0:showClick(5,5,#ff3b30,d=75.5,T=1.5,left,effect=3)",
          "0:endTrail(b=0)", "0:beginTrail(6,6,#ff3b30,w=7,life=1.5,keep,b=1)",
          "0:showClick(6,6,#ff3b30,d=75.5,T=1.5,right,effect=2)"},
         2},
        {"nothing selected reads as the ripple",
         one,
         [](EffectSettings &s) {
             // An index of -1 is expected to come out as effect=0 in the showClick call.
             s.setLeftEffectIndex(-1);
             s.setTrails(false);
         },
         {press(0, 5, 5)},
         {"0:showClick(5,5,#34c759,d=110,T=0.9,left,effect=0)"},
         1},
        {"the shared edge of stacked screens belongs to the lower one",
         QList<QRectF>{QRectF(0, 0, 1920, 1080), QRectF(0, 1080, 1920, 1080)},
         noTrails,
         {press(0, 10, 1080)},
         {"1:showClick(10,1080,#34c759,d=110,T=0.9,left,effect=0)"},
         1},
    };

    // Each case gets a fresh desktop and app, so logs, drag points and counts never carry over
    // from one case to the next.
    for (const RoadCase &c : cases) {
        FakeDesktop desktop;
        desktop.screens = c.screens;
        auto app = desktop.launch();
        // Settings are changed after launch and before any event, so the values used are those in
        // force when each event is handled.
        c.settings(app->effects().values);
        for (const MouseEvent &e : c.events)
            app->effects().handle(e, QStringLiteral("Other app"));
        // The whole log is compared as a list, so the order of calls across panels matters as well
        // as their content.
        EXPECT_EQ(desktop.log, c.calls) << c.name;
        EXPECT_EQ(app->effects().eventCount, c.count) << c.name;
    }
}

TEST(EventRoad, GatesStopEventsBeforeThePanels)
{
    FakeDesktop desktop;
    auto app = desktop.launch();

    // First gate: effects switched off. The log is cleared after the toggle so that only what the
    // press causes is checked.
    app->effects().toggleEnabled();
    desktop.log.clear();
    app->effects().handle(press(0, 10, 10), QStringLiteral("Other app"));
    EXPECT_TRUE(desktop.log.isEmpty());
    EXPECT_EQ(app->effects().eventCount, 0);
    // Switched back on so that, below, only the sleep gate is in force.
    app->effects().toggleEnabled();

    app->willSleep();
    desktop.log.clear();
    app->effects().handle(press(0, 10, 10), QStringLiteral("Other app"));
    EXPECT_TRUE(desktop.log.isEmpty());
    EXPECT_EQ(app->effects().eventCount, 0);

    // After waking, a press counts again. Only the count is checked here, not the panel calls.
    app->didWake();
    desktop.log.clear();
    app->effects().handle(press(0, 10, 10), QStringLiteral("Other app"));
    EXPECT_EQ(app->effects().eventCount, 1);
}

// Both position coordinates lose their fraction toward zero: 640.4 becomes 640, -37.9 becomes -37,
// -0.7 becomes 0 and 3.99 becomes 3. The count is printed in full, even at nine digits.
TEST(EventRoad, ReadoutNamesTheClickTheApplicationAndThePosition)
{
    struct Case {
        qint64 count;
        bool right;
        QString application;
        QPointF point;
        int displays;
        QString text;
    };
    const Case cases[] = {
        {12,
         false,
         QStringLiteral("Firefox"),
         {640.4, -37.9},
         2,
         QStringLiteral("#12 · Left click · Firefox\nPosition (640, -37) · Displays: 2")},
        {1,
         true,
         QStringLiteral("Other app"),
         {-0.7, 3.99},
         1,
         QStringLiteral("#1 · Right click · Other app\nPosition (0, 3) · Displays: 1")},
        {123456789,
         false,
         QStringLiteral("Veltrim"),
         {12345.6, 0},
         3,
         QStringLiteral("#123456789 · Left click · Veltrim\nPosition (12345, 0) · Displays: 3")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EffectsController::eventReadout(c.count, c.right, c.application, c.point, c.displays), c.text);
}

// The readout names the source passed to handle until the desktop reports a frontmost application;
// then it names that application instead.
TEST(EventRoad, PressWritesTheReadoutWithTheFrontmostApplicationOrTheSource)
{
    FakeDesktop desktop;
    desktop.screens = {QRectF(0, 0, 800, 600), QRectF(800, 0, 800, 600)};
    auto app = desktop.launch();
    app->effects().handle(press(0, 10.9, 20.2), QStringLiteral("Other app"));
    EXPECT_EQ(app->effects().eventText, QStringLiteral("#1 · Left click · Other app\nPosition (10, 20) · Displays: 2"));
    desktop.frontmost = QStringLiteral("Gimp");
    app->effects().handle(press(1, 900, 20), QStringLiteral("Other app"));
    EXPECT_EQ(app->effects().eventText, QStringLiteral("#2 · Right click · Gimp\nPosition (900, 20) · Displays: 2"));

    // After a screen is added and the panels rebuilt, the count of displays follows.
    desktop.screens.push_back(QRectF(1600, 0, 800, 600));
    // The new screen is counted only once the panels are rebuilt from the desktop's screens.
    app->effects().rebuildPanels();
    app->effects().handle(press(0, 1700, 20), QStringLiteral("Other app"));
    EXPECT_TRUE(app->effects().eventText.endsWith(QStringLiteral("Displays: 3")));
}

// Sets English explicitly so that the first readout's text is known before the language switch.
TEST(EventRoad, ReadoutStartsAfreshInTheNewLanguage)
{
    UserDefaults::standard().set(QStringLiteral("appLanguage"), QStringLiteral("en"));
    FakeDesktop desktop;
    auto app = desktop.launch();
    SettingsWindow *w = app->settings().window();
    app->effects().handle(press(0, 10, 20), QStringLiteral("Other app"));
    ASSERT_TRUE(w->eventLabel->text().startsWith(QStringLiteral("#1 · Left click")));

    QWidget *old = w->settingsWindow;
    w->languagePicker->setCurrentIndex(5); // Deutsch
    // setCurrentIndex on its own does not emit activated in Qt, so the signal is emitted by hand
    // to run the language change.
    emit w->languagePicker->activated(5);
    QElapsedTimer t;
    t.start();
    // Processes events until the settings window has been replaced, giving up after 5 seconds, so
    // the check after it can fail instead of hanging.
    while (w->settingsWindow.data() == old && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_NE(w->settingsWindow.data(), old);
    const QString placeholder = AppLanguage::text("Click in another app to see the detected event here.");
    // Guards the check below: if the translation equalled the English text, the placeholder check
    // would pass without a change of language.
    EXPECT_NE(placeholder, QStringLiteral("Click in another app to see the detected event here."));
    EXPECT_EQ(w->eventLabel->text(), placeholder);

    // The next press is read out in the new language.
    app->effects().handle(press(0, 10, 20), QStringLiteral("Other app"));
    EXPECT_TRUE(w->eventLabel->text().contains(AppLanguage::text("Left click"))) << w->eventLabel->text().toStdString();
    // Removes the stored language so that later tests start from the default.
    UserDefaults::standard().remove(QStringLiteral("appLanguage"));
}

TEST(EventRoad, RebuildReplacesThePanelsAndForgetsDrags)
{
    FakeDesktop desktop;
    desktop.screens = {QRectF(0, 0, 800, 600), QRectF(800, 0, 800, 600)};
    auto app = desktop.launch();
    app->effects().handle(press(0, 10, 10), QStringLiteral("Other app"));
    // The press stores one drag position, for button 0, which the rebuild below must drop.
    ASSERT_EQ(app->effects().dragPositions.size(), 1u);
    desktop.log.clear();
    desktop.screens = {QRectF(0, 0, 1024, 768)};
    app->effects().rebuildPanels();
    // Each old panel is cleared before it is closed, in screen order; only then does the single
    // new panel exist.
    EXPECT_EQ(desktop.log, (QStringList{"0:clear", "0:close", "1:clear", "1:close"}));
    EXPECT_EQ(app->effects().panels.size(), 1u);
    EXPECT_TRUE(app->effects().dragPositions.empty());
    // A drag after the rebuild starts from nothing.
    desktop.log.clear();
    // With the stored point gone, this drag is handled as unmatched, which stores its point and
    // draws nothing.
    app->effects().handle(drag(0, 100, 100), QStringLiteral("Other app"));
    EXPECT_TRUE(desktop.log.isEmpty());

    // While the session is inactive new panels are made hidden.
    app->willSleep();
    desktop.log.clear();
    app->effects().rebuildPanels();
    // While asleep, the old panel is cleared and closed and the replacement is ordered out
    // straight away.
    EXPECT_EQ(desktop.log, (QStringList{"0:clear", "0:close", "0:orderOut"}));
}
