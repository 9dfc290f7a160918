// The start hot key on a real X server: a combination another program holds
// is refused and the previous one keeps working (with Caps Lock on too),
// a press anywhere calls the start, and the grab follows a change of the
// keyboard mapping.
#include "../../e2e/OwnDisplay.h"
#include "XScreen.h"

#include "recording/RecordingStartHotKey.h"

#include <QTest>

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "WaitFor.h"

#include "XKeys.h"

using namespace veltrim;
using namespace veltrim::e2e;
using namespace veltrim::test;

TEST(StartHotKeyOnX11, CombinationHeldElsewhereKeepsThePreviousOne)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    OtherProgram other;
    ASSERT_TRUE(other.display);
    // Another program holds Ctrl+Alt+R (without lock keys only: one variant
    // held is enough to refuse the combination).
    const KeyCode r = XKeysymToKeycode(other.display, XK_r);
    XGrabKey(other.display, r, ControlMask | Mod1Mask, other.root(), False, GrabModeAsync, GrabModeAsync);
    XSync(other.display, False);

    RecordingStartHotKey hotKey;
    int presses = 0;
    hotKey.pressed = [&] { ++presses; };
    ASSERT_TRUE(hotKey.set(RecordingStartShortcut::commandShiftR));
    const Result<void> refused = hotKey.set(RecordingStartShortcut::controlOptionR);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, GlobalHotKey::heldElsewhere);
    EXPECT_EQ(hotKey.registered(), std::optional(RecordingStartShortcut::commandShiftR));
    // Nothing of the refused combination stays grabbed: a third program
    // can have its Caps Lock variant.
    OtherProgram third;
    EXPECT_TRUE(third.grabKey(r, ControlMask | Mod1Mask | LockMask));
    XUngrabKey(third.display, r, ControlMask | Mod1Mask | LockMask, third.root());
    XSync(third.display, False);

    tap(x.display(), {XK_Super_L, XK_Shift_L}, XK_r);
    ASSERT_TRUE(waitFor([&] { return presses == 1; }, 3000)) << "presses == 1";
    // Held down, the key repeats; that is still one press.
    key(x.display(), XK_Super_L, true);
    key(x.display(), XK_Shift_L, true);
    for (int i = 0; i < 3; ++i)
        key(x.display(), XK_r, true);
    key(x.display(), XK_r, false);
    key(x.display(), XK_Shift_L, false);
    key(x.display(), XK_Super_L, false);
    QTest::qWait(200);
    EXPECT_EQ(presses, 2);

    // With Caps Lock on the combination is the same combination.
    tap(x.display(), {}, XK_Caps_Lock);
    tap(x.display(), {XK_Super_L, XK_Shift_L}, XK_r);
    ASSERT_TRUE(waitFor([&] { return presses == 3; }, 3000)) << "presses == 3";
    tap(x.display(), {}, XK_Caps_Lock);
    // Ctrl+Alt+R belongs to the other program.
    tap(x.display(), {XK_Control_L, XK_Alt_L}, XK_r);
    QTest::qWait(200);
    EXPECT_EQ(presses, 3);

    // The refused attempt left nothing of itself grabbed: once the other
    // program lets go, the change works and the old combination is free.
    XUngrabKey(other.display, r, ControlMask | Mod1Mask, other.root());
    XSync(other.display, False);
    ASSERT_TRUE(hotKey.set(RecordingStartShortcut::controlOptionR));
    tap(x.display(), {XK_Control_L, XK_Alt_L}, XK_r);
    ASSERT_TRUE(waitFor([&] { return presses == 4; }, 3000)) << "presses == 4";
    EXPECT_TRUE(other.grabKey(r, ShiftMask | Mod4Mask)) << "Super+Shift+R is free for others again";
    EXPECT_FALSE(other.grabKey(r, ControlMask | Mod1Mask)) << "Ctrl+Alt+R is ours now";

    hotKey.unregister();
    tap(x.display(), {XK_Control_L, XK_Alt_L}, XK_r);
    QTest::qWait(200);
    EXPECT_EQ(presses, 4);
}

TEST(StartHotKeyOnX11, GrabFollowsTheKeyboardMapping)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    RecordingStartHotKey hotKey;
    int presses = 0;
    hotKey.pressed = [&] { ++presses; };
    ASSERT_TRUE(hotKey.set(RecordingStartShortcut::commandShift9));
    tap(x.display(), {XK_Super_L, XK_Shift_L}, XK_9);
    ASSERT_TRUE(waitFor([&] { return presses == 1; }, 3000)) << "presses == 1";

    // "9" moves to a key code that had nothing; its old key becomes F19.
    Display *d = x.display();
    const KeyCode old = XKeysymToKeycode(d, XK_9);
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    KeyCode spare = 0;
    for (int code = maxCode; code >= minCode && !spare; --code)
        if (XkbKeycodeToKeysym(d, KeyCode(code), 0, 0) == NoSymbol)
            spare = KeyCode(code);
    ASSERT_NE(spare, 0);
    KeySym nine[] = {XK_9, XK_parenleft};
    KeySym f19[] = {XK_F19, XK_F19};
    XChangeKeyboardMapping(d, spare, 2, nine, 1);
    XChangeKeyboardMapping(d, old, 2, f19, 1);
    XSync(d, False);

    // The grab moves once the program has seen the new mapping: pressed
    // until it has.
    const auto pressSpare = [&] {
        key(d, XK_Super_L, true);
        key(d, XK_Shift_L, true);
        XTestFakeKeyEvent(d, spare, True, 0);
        XTestFakeKeyEvent(d, spare, False, 0);
        XSync(d, False);
        key(d, XK_Shift_L, false);
        key(d, XK_Super_L, false);
    };
    EXPECT_TRUE(waitFor(
        [&] {
            if (presses < 2)
                pressSpare();
            return waitFor([&] { return presses == 2; }, 200);
        },
        5000))
        << "the moved key does not start";

    // The old key code is no longer taken.
    key(d, XK_Super_L, true);
    key(d, XK_Shift_L, true);
    XTestFakeKeyEvent(d, old, True, 0);
    XTestFakeKeyEvent(d, old, False, 0);
    XSync(d, False);
    key(d, XK_Shift_L, false);
    key(d, XK_Super_L, false);
    QTest::qWait(200);
    EXPECT_EQ(presses, 2);
}
