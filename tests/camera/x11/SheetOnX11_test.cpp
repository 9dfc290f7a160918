// The camera sheet asks the window manager for a title bar and nothing more:
// no button to close, minimise or maximise it, and no resizing (Cancel and
// Done end it), as its window hints say before it is mapped.
#include "../../e2e/OwnDisplay.h"

#include "camera/CameraSettingsSheet.h"
#include "camera/TestCameraBackend.h"
#include "settings/Neon.h"

#include "WaitFor.h"

#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <QtGui/qguiapplication_platform.h>

// Xlib's macros after Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace veltrim;

namespace {

// The Motif hints of a window: flags, functions, decorations.
std::optional<std::array<unsigned long, 3>> motifHints(Display *display, Window window)
{
    // Asks for up to five longs of the property. A failed read or a missing property gives
    // nullopt.
    const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, hints, 0, 5, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return std::nullopt;
    std::optional<std::array<unsigned long, 3>> values;
    // Data of another format or with fewer than three items also gives nullopt, and the data is
    // freed either way.
    if (format == 32 && count >= 3) {
        // Xlib returns format-32 data as an array of C longs whatever the size of long, so
        // unsigned long is the element type to read.
        const auto *longs = reinterpret_cast<const unsigned long *>(data);
        values = std::array<unsigned long, 3>{longs[0], longs[1], longs[2]};
    }
    XFree(data);
    return values;
}

} // namespace

TEST(CameraSheetOnX11, TitleBarOnlyNoWindowButtons)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    Display *display = x11->display();

    QWidget parent;
    Neon::apply(&parent);
    parent.resize(800, 600);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    auto *sheet = new CameraSettingsSheet({}, QSizeF(1920, 1080), 760, &parent, std::make_shared<TestCameraBackend>());
    bool ended = false;
    sheet->present([&](const std::optional<RecordingCameraSettings> &) { ended = true; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // XSync waits until the server has handled every request sent so far, so the property read
    // next is the one set for this window.
    XSync(display, False);

    enum : unsigned long { functionsGiven = 1, decorationsGiven = 2 };
    enum : unsigned long { resize = 2, move = 4, minimise = 8, maximise = 16, close = 32, allFunctions = 1 };
    enum : unsigned long { menu = 16, minimiseButton = 32, maximiseButton = 64, title = 8 };
    const std::optional<std::array<unsigned long, 3>> hints = motifHints(display, Window(sheet->winId()));
    ASSERT_TRUE(hints) << "no window-manager hints";
    const auto [flags, functions, decorations] = *hints;
    EXPECT_TRUE(flags & functionsGiven) << "without it a window manager offers every function";
    // The functions field must hold none of the all-functions, resize, minimise, maximise and
    // close bits, but must keep move.
    EXPECT_EQ(functions & (allFunctions | resize | minimise | maximise | close), 0ul) << functions;
    EXPECT_TRUE(functions & move);
    // The decorations must keep the title and show no menu, minimise button or maximise button.
    EXPECT_TRUE(decorations & title);
    EXPECT_EQ(decorations & (menu | minimiseButton | maximiseButton), 0ul) << decorations;

    // Cancel is how the sheet ends here, since its window offers no close button; the completion
    // then runs.
    sheet->cancel();
    EXPECT_TRUE(test::waitFor([&] { return ended; }));
}
