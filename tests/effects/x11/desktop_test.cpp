// The application's pieces on a real X server: the name of the active
// application for the event read-out, and an effect panel's window.
#include "effects/FrontmostApplication.h"
#include "effects/RipplePanel.h"
#include "platform/x11/X11.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

using namespace veltrim;

namespace {

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    auto *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return a;
}

// Plays the window manager's part: names a window as the active one.
void setActiveWindow(xcb_connection_t *c, xcb_window_t window)
{
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, x11::rootWindow(), atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32,
                        1, &window);
    xcb_flush(c);
}

} // namespace

TEST(FrontmostApplication, NamesTheClassOfTheActiveWindow)
{
    ASSERT_TRUE(x11::available()) << "needs an X display";
    xcb_connection_t *c = x11::qtConnection();
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x11::rootWindow(), 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const char wmClass[] = "gimp-2.10\0Gimp-2.10";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof(wmClass),
                        wmClass);

    setActiveWindow(c, window);
    EXPECT_EQ(frontmostApplicationName(), QStringLiteral("Gimp-2.10"));

    // No active window: nothing to name (the read-out shows the source).
    setActiveWindow(c, XCB_WINDOW_NONE);
    EXPECT_EQ(frontmostApplicationName(), QString());

    // A window that has gone away names nothing either.
    xcb_destroy_window(c, window);
    setActiveWindow(c, window);
    EXPECT_EQ(frontmostApplicationName(), QString());
    xcb_delete_property(c, x11::rootWindow(), atom(c, "_NET_ACTIVE_WINDOW"));
    xcb_flush(c);
}

TEST(RipplePanel, CoversItsScreenWithAWindowThatIsOneOfOurs)
{
    ASSERT_TRUE(x11::available()) << "needs an X display";
    QScreen *screen = QGuiApplication::primaryScreen();
    RipplePanel panel(PanelScreen{QRectF(screen->geometry()), screen->devicePixelRatio(), screen});
    const quint32 number = panel.windowNumber();
    EXPECT_NE(number, 0u);
    ASSERT_TRUE(panel.window());
    EXPECT_EQ(number, quint32(panel.window()->winId())) << "the X window of the panel's own top-level";
    EXPECT_TRUE(panel.window()->isVisible());
    EXPECT_EQ(panel.window()->geometry(), screen->geometry());
    EXPECT_TRUE(panel.window()->testAttribute(Qt::WA_TransparentForMouseEvents) ||
                panel.window()->windowFlags().testFlag(Qt::WindowTransparentForInput));

    panel.orderOut();
    EXPECT_FALSE(panel.window()->isVisible());
    panel.close();
    EXPECT_EQ(panel.window(), nullptr);
    EXPECT_EQ(panel.windowNumber(), 0u);
}
