#include "platform/x11/GlobalMouseMonitor.h"
#include "platform/x11/OverlayWindow.h"

#include <QWidget>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>

#include <vector>

#include "XHelpers.h"

#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

using namespace veltrim;
using namespace veltrim::test;

namespace {

struct Recorder {
    GlobalMouseMonitor monitor;
    std::vector<MouseEvent> events;
    Recorder()
    {
        QObject::connect(&monitor, &GlobalMouseMonitor::mouseEvent,
                         [this](const MouseEvent &e) { events.push_back(e); });
        const Result<void> installed = monitor.install();
        EXPECT_TRUE(installed) << (installed ? "" : qPrintable(installed.error().message));
        pump(30);
    }
    std::vector<MouseEvent> of(MouseEventKind kind) const
    {
        std::vector<MouseEvent> out;
        for (const MouseEvent &e : events)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
};

// Restores the core pointer map when a test that changed it ends.
struct PointerMap {
    XClient &x;
    unsigned char saved[64];
    int count;
    explicit PointerMap(XClient &client)
        : x(client)
        , count(XGetPointerMapping(client.display, saved, sizeof saved))
    {}
    void swapLeftAndRight()
    {
        unsigned char map[64];
        std::copy(saved, saved + count, map);
        std::swap(map[0], map[2]);
        while (XSetPointerMapping(x.display, map, count) == MappingBusy)
            pump(10);
        XSync(x.display, False);
    }
    ~PointerMap()
    {
        while (XSetPointerMapping(x.display, saved, count) == MappingBusy)
            pump(10);
        XSync(x.display, False);
    }
};

// The same for the button map of the device XTest presses come from.
struct DeviceMap {
    XClient &x;
    XDevice *device = nullptr;
    unsigned char saved[64];
    int count = 0;
    explicit DeviceMap(XClient &client)
        : x(client)
    {
        int n = 0;
        XIDeviceInfo *info = XIQueryDevice(x.display, XIAllDevices, &n);
        for (int i = 0; i < n; ++i)
            if (info[i].use == XISlavePointer && QByteArray(info[i].name).contains("XTEST"))
                device = XOpenDevice(x.display, XID(info[i].deviceid));
        XIFreeDeviceInfo(info);
        if (device)
            count = XGetDeviceButtonMapping(x.display, device, saved, sizeof saved);
    }
    void swapLeftAndRight()
    {
        unsigned char map[64];
        std::copy(saved, saved + count, map);
        std::swap(map[0], map[2]);
        XSetDeviceButtonMapping(x.display, device, map, count);
        XSync(x.display, False);
    }
    ~DeviceMap()
    {
        if (!device)
            return;
        XSetDeviceButtonMapping(x.display, device, saved, count);
        XCloseDevice(x.display, device);
        XSync(x.display, False);
    }
};

} // namespace

TEST(GlobalMouseMonitor, PressDragAndReleaseOfLeftAndRightButtons)
{
    struct Case {
        unsigned int xButton;
        int button;
    };
    for (const Case c : {Case{1, 0}, Case{3, 1}}) {
        SCOPED_TRACE(c.xButton);
        XClient x;
        Recorder r;
        x.warp(400, 300);
        pump(20);
        x.button(c.xButton, true);
        ASSERT_TRUE(waitFor([&] { return !r.events.empty(); }));
        for (int i = 0; i < 5; ++i) {
            x.moveBy(10, 4);
            pump(15);
        }
        x.button(c.xButton, false);
        ASSERT_TRUE(waitFor([&] { return r.events.back().kind == MouseEventKind::Release; }));

        const MouseEvent &press = r.events.front();
        EXPECT_EQ(press.kind, MouseEventKind::Press);
        EXPECT_EQ(press.button, c.button);
        EXPECT_EQ(press.point, QPointF(400, 300));
        EXPECT_EQ(press.source, MouseEventSource::Global);
        EXPECT_EQ(r.of(MouseEventKind::Press).size(), 1u);

        const auto drags = r.of(MouseEventKind::Drag);
        ASSERT_FALSE(drags.empty());
        for (const MouseEvent &d : drags)
            EXPECT_EQ(d.button, c.button);
        EXPECT_EQ(drags.back().point, QPointF(450, 320));

        const MouseEvent &release = r.events.back();
        EXPECT_EQ(release.button, c.button);
        EXPECT_EQ(release.point, QPointF(450, 320));
        EXPECT_EQ(r.of(MouseEventKind::Release).size(), 1u);
    }
}

TEST(GlobalMouseMonitor, OtherButtonsAndPlainMotionAreIgnored)
{
    XClient x;
    Recorder r;
    x.warp(500, 500);
    x.button(2, true);
    x.moveBy(20, 0);
    x.button(2, false);
    x.click(4); // wheel
    x.moveBy(0, 20);
    pump(150);
    EXPECT_TRUE(r.events.empty()) << r.events.size() << " events";
}

TEST(GlobalMouseMonitor, RemappedButtonsFollowTheDeviceAndCoreMaps)
{
    // Left-handed set-ups swap 1 and 3 in the core pointer map (xmodmap) or
    // in the device's own map (xinput set-button-map); both at once cancel.
    struct Case {
        const char *name;
        bool core;
        bool device;
        int physical1;
    };
    for (const Case c :
         {Case{"core map", true, false, 1}, Case{"device map", false, true, 1}, Case{"both maps", true, true, 0}}) {
        SCOPED_TRACE(c.name);
        XClient x;
        PointerMap core(x);
        DeviceMap device(x);
        ASSERT_TRUE(device.device);
        if (c.core)
            core.swapLeftAndRight();
        if (c.device)
            device.swapLeftAndRight();
        Recorder r;
        x.warp(600, 400);
        x.click(1);
        x.click(3);
        ASSERT_TRUE(waitFor([&] { return r.events.size() >= 4; }));
        EXPECT_EQ(r.events[0].button, c.physical1);
        EXPECT_EQ(r.events[1].button, c.physical1);
        EXPECT_EQ(r.events[2].button, 1 - c.physical1);
        EXPECT_EQ(r.events[3].button, 1 - c.physical1);
    }
}

TEST(GlobalMouseMonitor, RemapsAfterInstallAreFollowed)
{
    // The maps are kept between presses; a change to either, made while the
    // monitor runs, applies from the next press on.
    XClient x;
    PointerMap core(x);
    DeviceMap device(x);
    ASSERT_TRUE(device.device);
    Recorder r;
    x.warp(600, 400);
    struct Step {
        const char *name;
        std::function<void()> change;
        int button1; // what physical button 1 reports
    };
    const Step steps[] = {
        {"as set up", [] {}, 0},
        {"core map swapped", [&] { core.swapLeftAndRight(); }, 1},
        {"device map swapped too", [&] { device.swapLeftAndRight(); }, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        r.events.clear();
        x.click(1);
        ASSERT_TRUE(waitFor([&] { return r.events.size() >= 2; }));
        EXPECT_EQ(r.events[0].button, step.button1);
    }
}

TEST(GlobalMouseMonitor, MotionIsCoalescedToOneDragPerTurn)
{
    XClient x;
    Recorder r;
    x.warp(300, 300);
    x.button(1, true);
    ASSERT_TRUE(waitFor([&] { return r.events.size() == 1; }));

    // Twenty moves reach the monitor's socket while the event loop is busy.
    for (int i = 0; i < 20; ++i)
        x.moveBy(2, 1, false);
    XSync(x.display, False);
    QThread::msleep(100);
    pump(60);
    const auto drags = r.of(MouseEventKind::Drag);
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0].point, QPointF(340, 320));

    x.button(1, false);
    ASSERT_TRUE(waitFor([&] { return r.events.back().kind == MouseEventKind::Release; }));
}

TEST(GlobalMouseMonitor, SourceIsLocalOnlyOverTheProgramsOwnInputWindows)
{
    XClient x;
    Recorder r;
    QWidget own;
    own.setGeometry(1000, 200, 300, 200);
    own.show();
    ASSERT_TRUE(waitFor([&] { return own.isVisible() && own.windowHandle()->isExposed(); }));
    // An overlay over everything takes no input and does not count.
    OverlayWindow overlay;
    overlay.setGeometry(0, 0, 1920, 1080);
    overlay.show();
    pump(100);

    QPointF at(1100, 300);
    x.warp(int(at.x()), int(at.y()));
    x.click(1);
    ASSERT_TRUE(waitFor([&] { return r.events.size() >= 2; }));
    pump(100);
    ASSERT_EQ(r.events.size(), 2u) << "one press and one release, nothing twice";
    EXPECT_EQ(r.events[0].source, MouseEventSource::Local);
    EXPECT_EQ(r.events[0].point, at);

    x.warp(200, 900);
    x.click(3);
    ASSERT_TRUE(waitFor([&] { return r.events.size() >= 4; }));
    EXPECT_EQ(r.events[2].source, MouseEventSource::Global);

    // A drag keeps the source of its press on either side of the window's
    // edge, as its events go to the window that took the press.
    struct Drag {
        const char *name;
        QPoint from;
        QPoint by;
        MouseEventSource source;
    };
    for (const Drag &d : {Drag{"out of the window", {1250, 300}, {20, 0}, MouseEventSource::Local},
                          Drag{"into the window", {960, 300}, {20, 0}, MouseEventSource::Global}}) {
        SCOPED_TRACE(d.name);
        r.events.clear();
        x.warp(d.from.x(), d.from.y());
        pump(20);
        x.button(1, true);
        ASSERT_TRUE(waitFor([&] { return !r.events.empty(); }));
        for (int i = 0; i < 5; ++i) {
            x.moveBy(d.by.x(), d.by.y());
            pump(15);
        }
        x.button(1, false);
        ASSERT_TRUE(waitFor([&] { return r.events.back().kind == MouseEventKind::Release; }));
        ASSERT_FALSE(r.of(MouseEventKind::Drag).empty());
        EXPECT_TRUE(QRect(1000, 200, 300, 200).contains(r.events.front().point.toPoint()) !=
                    QRect(1000, 200, 300, 200).contains(r.events.back().point.toPoint()))
            << "the drag crossed the window's edge";
        for (const MouseEvent &e : r.events)
            EXPECT_EQ(e.source, d.source) << int(e.kind);
    }
}

TEST(GlobalMouseMonitor, ClickCountsAndModifiers)
{
    XClient x;
    Recorder r;
    x.warp(700, 700);
    x.click(1);
    x.click(1);
    ASSERT_TRUE(waitFor([&] { return r.of(MouseEventKind::Press).size() == 2; }));
    x.key(XK_Shift_L, true);
    x.key(XK_Caps_Lock, true);
    x.key(XK_Caps_Lock, false);
    x.click(3);
    EXPECT_EQ(GlobalMouseMonitor::pressedModifiers(), Qt::ShiftModifier);
    // Raw events carry no modifiers: they are read when the press is handled,
    // so Shift stays down until then.
    ASSERT_TRUE(waitFor([&] { return r.of(MouseEventKind::Press).size() == 3; }));
    x.key(XK_Shift_L, false);
    x.key(XK_Caps_Lock, true);
    x.key(XK_Caps_Lock, false);

    const auto presses = r.of(MouseEventKind::Press);
    EXPECT_EQ(presses[0].clickCount, 1);
    EXPECT_EQ(presses[1].clickCount, 2);
    EXPECT_EQ(presses[0].modifiers, Qt::NoModifier);
    EXPECT_EQ(presses[2].clickCount, 1) << "another button starts a new count";
    EXPECT_EQ(presses[2].modifiers, Qt::ShiftModifier) << "Caps Lock does not count";
    EXPECT_EQ(GlobalMouseMonitor::pressedModifiers(), Qt::NoModifier);
    EXPECT_EQ(GlobalMouseMonitor::currentPointerLocation(), QPointF(700, 700));
}

TEST(GlobalMouseMonitor, EventsKeepComingWhileAHandlerRunsANestedLoop)
{
    // A click may open a modal dialog; clicks inside it must still arrive.
    XClient x;
    GlobalMouseMonitor monitor;
    ASSERT_TRUE(monitor.install().ok());
    int presses = 0;
    bool sawSecondInside = false;
    QObject::connect(&monitor, &GlobalMouseMonitor::mouseEvent, [&](const MouseEvent &e) {
        if (e.kind != MouseEventKind::Press || ++presses != 1)
            return;
        x.click(3);
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (presses >= 2) {
                sawSecondInside = true;
                loop.quit();
            }
        });
        poll.start(5);
        loop.exec();
    });
    pump(20);
    x.warp(800, 500);
    x.click(1);
    ASSERT_TRUE(waitFor([&] { return presses >= 2; }));
    EXPECT_TRUE(sawSecondInside);
}

TEST(GlobalMouseMonitor, WithoutGlobalWatchingTheProgramsOwnWindowsStillReport)
{
    XClient x;
    GlobalMouseMonitor::setGlobalUnavailableForTesting(true);
    GlobalMouseMonitor monitor;
    std::vector<MouseEvent> events;
    QObject::connect(&monitor, &GlobalMouseMonitor::mouseEvent, [&](const MouseEvent &e) { events.push_back(e); });
    const Result<void> installed = monitor.install();
    GlobalMouseMonitor::setGlobalUnavailableForTesting(false);
    ASSERT_FALSE(installed);
    EXPECT_FALSE(installed.error().message.isEmpty());
    EXPECT_FALSE(monitor.isInstalled());
    EXPECT_TRUE(monitor.isLocalFallback());

    QWidget own;
    own.setGeometry(1000, 200, 300, 200);
    own.show();
    ASSERT_TRUE(waitFor([&] { return own.windowHandle()->isExposed(); }));
    pump(50);

    x.warp(200, 900); // another program's place: not seen
    x.click(1);
    pump(100);
    EXPECT_TRUE(events.empty());

    x.warp(1100, 300);
    x.button(3, true);
    x.moveBy(5, 5);
    pump(50);
    x.button(3, false);
    ASSERT_TRUE(waitFor([&] { return !events.empty() && events.back().kind == MouseEventKind::Release; }));
    pump(50);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().kind, MouseEventKind::Press);
    EXPECT_EQ(events.front().button, 1);
    EXPECT_EQ(events.front().point, QPointF(1100, 300));
    EXPECT_EQ(events.front().source, MouseEventSource::Local);
    int presses = 0;
    for (const MouseEvent &e : events)
        presses += e.kind == MouseEventKind::Press;
    EXPECT_EQ(presses, 1) << "one press, once";
    EXPECT_EQ(events.back().point, QPointF(1105, 305));

    monitor.remove();
    EXPECT_FALSE(monitor.isLocalFallback());
}

TEST(GlobalMouseMonitor, PressesArriveWhileAnotherProgramGrabsThePointer)
{
    // An open menu or a drag in another program holds a pointer grab.
    XClient x;
    Recorder r;
    const Window menu = x.createWindow(QRect(100, 100, 200, 300), Qt::white);
    x.map(menu);
    ASSERT_EQ(XGrabPointer(x.display, menu, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                           GrabModeAsync, GrabModeAsync, None, None, CurrentTime),
              GrabSuccess);
    XSync(x.display, False);
    x.warp(900, 600);
    x.button(1, true);
    x.moveBy(10, 0);
    pump(30);
    x.button(1, false);
    ASSERT_TRUE(waitFor([&] { return r.of(MouseEventKind::Release).size() == 1; }));
    EXPECT_EQ(r.of(MouseEventKind::Press).size(), 1u);
    EXPECT_EQ(r.of(MouseEventKind::Drag).back().point, QPointF(910, 600));
    EXPECT_TRUE(x.waitForEvent(menu, ButtonPress)) << "the grabbing program still gets its click";
    XUngrabPointer(x.display, CurrentTime);
    x.destroy(menu);
}
