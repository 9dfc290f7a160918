#include "platform/core/Clock.h"
#include "platform/x11/GlobalKeyMonitor.h"

#include <gtest/gtest.h>

#include <vector>

#include "XHelpers.h"

#include <X11/keysym.h>

using namespace veltrim;
using namespace veltrim::test;

namespace {

TEST(GlobalKeyMonitorTime, ServerTimestampsBecomeSystemUptime)
{
    const qint64 wrap = qint64(1) << 32;
    struct Row {
        const char *name;
        quint32 serverTime;
        qint64 offsetMs;
        double now;
        double expected;
    };
    const std::vector<Row> rows{
        {"server on the same clock", 1000400, 0, 1000.5, 1000.4},
        {"server clock 5 s behind", 995400, 5000, 1000.5, 1000.4},
        {"just after the server clock wrapped", quint32(wrap - 20), 970, 1.0, 0.95},
        {"a timestamp from the future is now", 1000600, 0, 1000.5, 1000.5},
        {"older than a minute is now", 900000, 0, 1000.5, 1000.5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(GlobalKeyMonitor::uptimeOfServerTime(row.serverTime, row.offsetMs, row.now), row.expected);
    }
    // Presses keep the server's whole milliseconds between them, whenever
    // they are read: 450 ms apart stays 450 ms apart.
    const double first = GlobalKeyMonitor::uptimeOfServerTime(2000000, 7, 2000.1234);
    const double second = GlobalKeyMonitor::uptimeOfServerTime(2000450, 7, 2000.6019);
    EXPECT_EQ(std::llround((second - first) * 1000), 450);
}

struct KeyRecorder {
    GlobalKeyMonitor monitor;
    std::vector<KeyDown> presses;
    bool install()
    {
        QString why;
        const bool ok = monitor.install([this](const KeyDown &k) { presses.push_back(k); }, &why);
        EXPECT_TRUE(ok) << qPrintable(why);
        return ok;
    }
    bool waitFor(size_t count)
    {
        return veltrim::test::waitFor([&] { return presses.size() >= count; });
    }
};

class GlobalKeys : public ::testing::Test
{
protected:
    void tap(KeySym key)
    {
        x.key(key, true);
        x.key(key, false);
    }
    void chord(KeySym modifier, KeySym key)
    {
        x.key(modifier, true);
        tap(key);
        x.key(modifier, false);
    }
    XClient x;
};

TEST_F(GlobalKeys, RecognisesTheStopKeysWithTheirModifiersAndTimes)
{
    KeyRecorder keys;
    ASSERT_TRUE(keys.install());
    EXPECT_TRUE(keys.monitor.isInstalled());
    const double before = Clock::systemUptime();
    tap(XK_Escape);
    tap(XK_F8);
    chord(XK_Super_L, XK_Escape);
    chord(XK_Shift_L, XK_Escape);
    chord(XK_Control_L, XK_F8);
    chord(XK_Alt_L, XK_Escape);
    ASSERT_TRUE(keys.waitFor(6));
    const double after = Clock::systemUptime();
    pump(50);

    struct Expected {
        KeySym keysym;
        Qt::KeyboardModifiers modifiers;
    };
    const std::vector<Expected> expected{{XK_Escape, {}},
                                         {XK_F8, {}},
                                         {XK_Escape, Qt::MetaModifier},
                                         {XK_Escape, Qt::ShiftModifier},
                                         {XK_F8, Qt::ControlModifier},
                                         {XK_Escape, Qt::AltModifier}};
    ASSERT_EQ(keys.presses.size(), expected.size()) << "modifier keys themselves are not delivered";
    double previous = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const KeyDown &k = keys.presses[i];
        EXPECT_EQ(k.keysym, expected[i].keysym);
        EXPECT_EQ(k.modifiers, expected[i].modifiers);
        EXPECT_FALSE(k.isRepeat);
        EXPECT_NE(k.keycode, 0u);
        // The moment the key went down, on the recorder's clock.
        EXPECT_GE(k.time, before - 0.01);
        EXPECT_LE(k.time, after + 0.01);
        EXPECT_GE(k.time, previous);
        previous = k.time;
    }
}

TEST_F(GlobalKeys, CapsLockAndNumLockAreNotModifiers)
{
    KeyRecorder keys;
    ASSERT_TRUE(keys.install());
    tap(XK_Caps_Lock); // locked on
    tap(XK_Num_Lock);
    chord(XK_Super_L, XK_Escape);
    tap(XK_Caps_Lock); // and off again
    tap(XK_Num_Lock);
    tap(XK_F8);
    ASSERT_TRUE(keys.waitFor(2));
    pump(50);
    ASSERT_EQ(keys.presses.size(), 2u);
    EXPECT_EQ(keys.presses[0].modifiers, Qt::MetaModifier);
    EXPECT_EQ(keys.presses[1].modifiers, Qt::KeyboardModifiers());
}

TEST_F(GlobalKeys, APressOfAKeyAlreadyDownIsARepeat)
{
    // F8 held before the monitor exists: its next press is a repeat too.
    x.key(XK_F8, true);
    KeyRecorder keys;
    ASSERT_TRUE(keys.install());
    x.key(XK_F8, true);
    x.key(XK_F8, false);
    // Esc held down: the server's repeats come as presses without releases.
    x.key(XK_Escape, true);
    x.key(XK_Escape, true);
    x.key(XK_Escape, true);
    x.key(XK_Escape, false);
    tap(XK_Escape);
    ASSERT_TRUE(keys.waitFor(5));
    pump(50);
    std::vector<std::pair<quint32, bool>> got;
    for (const KeyDown &k : keys.presses)
        got.emplace_back(k.keysym, k.isRepeat);
    const std::vector<std::pair<quint32, bool>> expected{
        {XK_F8, true}, {XK_Escape, false}, {XK_Escape, true}, {XK_Escape, true}, {XK_Escape, false}};
    EXPECT_EQ(got, expected);
}

TEST_F(GlobalKeys, NothingArrivesOnceRemoved)
{
    KeyRecorder keys;
    ASSERT_TRUE(keys.install());
    tap(XK_Escape);
    ASSERT_TRUE(keys.waitFor(1));
    keys.monitor.remove();
    EXPECT_FALSE(keys.monitor.isInstalled());
    tap(XK_Escape);
    tap(XK_F8);
    pump(150);
    EXPECT_EQ(keys.presses.size(), 1u);

    // Removed from inside its own handler (a stop key ends the watching):
    // the presses already on their way are not delivered.
    GlobalKeyMonitor monitor;
    int calls = 0;
    ASSERT_TRUE(monitor.install([&](const KeyDown &) {
        ++calls;
        monitor.remove();
    }));
    tap(XK_Escape);
    tap(XK_Escape);
    tap(XK_F8);
    ASSERT_TRUE(waitFor([&] { return calls >= 1; }));
    pump(150);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(monitor.isInstalled());

    // And installed again, it hears keys again.
    KeyRecorder again;
    ASSERT_TRUE(again.install());
    tap(XK_F8);
    EXPECT_TRUE(again.waitFor(1));
}

} // namespace
