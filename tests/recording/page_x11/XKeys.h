#pragma once

// Key presses through XTest, and a second client standing for another
// program, for the tests of this folder.

#include <QThread>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <initializer_list>

namespace veltrim::test {

inline void key(Display *display, KeySym symbol, bool down)
{
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), down ? True : False, 0);
    XSync(display, False);
}

// Holds the modifiers, taps the key, lets go in reverse order.
inline void tap(Display *display, std::initializer_list<KeySym> modifiers, KeySym symbol)
{
    for (KeySym m : modifiers)
        key(display, m, true);
    key(display, symbol, true);
    key(display, symbol, false);
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
        key(display, *it, false);
    QThread::msleep(20);
}

// A connection of its own: grabs made on it are another program's.
class OtherProgram
{
public:
    OtherProgram()
        : display(XOpenDisplay(nullptr))
    {}
    ~OtherProgram()
    {
        if (display)
            XCloseDisplay(display);
    }
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;
    Window root() const { return DefaultRootWindow(display); }
    // Grabs the key as a checked request: false when someone else holds it.
    bool grabKey(KeyCode code, unsigned modifiers)
    {
        xcb_connection_t *xcb = XGetXCBConnection(display);
        XFlush(display);
        xcb_generic_error_t *error =
            xcb_request_check(xcb, xcb_grab_key_checked(xcb, 0, xcb_window_t(root()), uint16_t(modifiers), code,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }
    Display *display;
};

} // namespace veltrim::test
