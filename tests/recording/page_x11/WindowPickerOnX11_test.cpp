// The window picker on a real X server: only other programs' ordinary
// windows are offered (never the program's own, docks, desktops, menus,
// popups or hidden windows), with thumbnails of the whole window even when
// covered; a click on a tile chooses it, Esc and Cancel cancel.
#include "../../e2e/OwnDisplay.h"
#include "Pixels.h"
#include "Processes.h"
#include "XScreen.h"

#include "common/AppLanguage.h"
#include "recording/WindowPicker.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "WaitFor.h"

#include "XKeys.h"

#include <unistd.h>

using namespace veltrim;
using namespace veltrim::e2e;
using namespace veltrim::test;

namespace {

// A window made on the other program's connection, with a window type.
Window makeWindow(Display *d, QRect geometry, const char *type, bool overrideRedirect = false, bool map = true)
{
    // The attributes start zeroed; override_redirect set to true makes the window one a window
    // manager leaves alone, which the picker must treat as a popup.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = overrideRedirect;
    attributes.background_pixel = 0x808000;
    // Only the fields named in the value mask (override_redirect and background_pixel) are read
    // from the attributes.
    const Window w =
        XCreateWindow(d, DefaultRootWindow(d), geometry.x(), geometry.y(), geometry.width(), geometry.height(), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    // Untyped windows get the name "untyped" so that each window created here still has a title.
    XStoreName(d, w, type ? type : "untyped");
    if (type) {
        const Atom value = XInternAtom(d, type, False);
        // The type is stored as a single 32-bit atom, replacing any earlier value; a window
        // without this property is left untyped.
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&value), 1);
    }
    // With map false the window exists but is never shown, the case of a hidden window the picker
    // must skip.
    if (map)
        XMapWindow(d, w);
    // The windows are made on another connection, so they must reach the server before the picker
    // queries it.
    XSync(d, False);
    return w;
}

// Gives the window IDs in the picker's order, so a whole listing can be compared with one expected
// list.
QList<quint32> ids(const QList<PickedWindow> &windows)
{
    QList<quint32> list;
    for (const PickedWindow &w : windows)
        list << w.windowID;
    return list;
}

// Each tile keeps its window ID under Qt::UserRole + 1; a missing ID gives nullptr, which the
// callers assert against.
QListWidgetItem *tileOf(WindowPicker &picker, quint32 id)
{
    for (int row = 0; row < picker.list()->count(); ++row)
        if (picker.list()->item(row)->data(Qt::UserRole + 1).toUInt() == id)
            return picker.list()->item(row);
    return nullptr;
}

// The colour in the middle of a tile's thumbnail.
Rgb tileColor(QListWidgetItem *item)
{
    // The icon is rendered at the picker's thumbnail size, and the centre pixel is sampled from
    // that rendering.
    const QImage image = item->icon().pixmap(WindowPicker::thumbnailSize).toImage();
    const QRgb v = image.pixel(image.width() / 2, image.height() / 2);
    return {qRed(v), qGreen(v), qBlue(v)};
}

} // namespace

TEST(WindowPickerOnX11, OffersOnlyOtherProgramsOrdinaryWindowsAndAClickChooses)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    TestWindow red(QRect(100, 100, 600, 400), Qt::red, QStringLiteral("Red window"));
    // Blue spans 300–900 by 250–650, so it covers red's centre (400, 300); red's tile can only
    // show red there if the thumbnail is of the whole window.
    TestWindow blue(QRect(300, 250, 600, 400), Qt::blue, QStringLiteral("Blue window"));
    QString error;
    ASSERT_TRUE(red.start(&error)) << error.toStdString();
    ASSERT_TRUE(blue.start(&error)) << error.toStdString();

    OtherProgram other;
    Display *d = other.display;
    // The dock, desktop and menu, the popup, the hidden window, the window claiming this process
    // and the settings window are all expected to be left out of the listing.
    makeWindow(d, QRect(0, 1040, 1920, 40), "_NET_WM_WINDOW_TYPE_DOCK");
    makeWindow(d, QRect(0, 0, 50, 50), "_NET_WM_WINDOW_TYPE_DESKTOP");
    makeWindow(d, QRect(1200, 100, 200, 300), "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU");
    makeWindow(d, QRect(1200, 500, 200, 100), nullptr, true);                              // a popup
    makeWindow(d, QRect(1500, 500, 200, 100), "_NET_WM_WINDOW_TYPE_NORMAL", false, false); // not shown
    const Window dialog = makeWindow(d, QRect(1500, 700, 300, 200), "_NET_WM_WINDOW_TYPE_DIALOG");
    // A window claiming this process as its own.
    const Window claimed = makeWindow(d, QRect(1500, 100, 200, 100), "_NET_WM_WINDOW_TYPE_NORMAL");
    // Xlib passes format-32 property data as longs, hence the unsigned long holding the pid.
    const unsigned long pid = unsigned(::getpid());
    XChangeProperty(d, claimed, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    XSync(d, False);
    // And a window of the program itself.
    QWidget settings;
    settings.setWindowTitle(QStringLiteral("Veltrim settings"));
    settings.setGeometry(1000, 600, 300, 200);
    settings.show();
    // Gives the settings window time to be mapped before the picker reads the window list.
    QTest::qWait(300);

    WindowPicker picker;
    std::optional<Result<std::optional<PickedWindow>>> answer;
    // The answer stays empty until the picker calls back, which the click below must cause.
    picker.choose([&](Result<std::optional<PickedWindow>> chosen) { answer = chosen; });
    ASSERT_TRUE(picker.isVisible());
    // Topmost first.
    EXPECT_EQ(ids(picker.listed()),
              QList<quint32>({quint32(dialog), quint32(blue.windowId()), quint32(red.windowId())}));
    // The dialog was created after both test windows and so is topmost; blue, started after red,
    // comes second.
    EXPECT_EQ(picker.listed()[1].title, QStringLiteral("Blue window"));
    EXPECT_EQ(picker.listed()[1].geometry, QRect(300, 250, 600, 400));
    EXPECT_EQ(picker.windowTitle(), AppLanguage::text("Select one window."));

    // The red window shows whole although the blue one covers its middle.
    QListWidgetItem *redTile = tileOf(picker, quint32(red.windowId()));
    ASSERT_TRUE(redTile);
    // Thumbnails may arrive after the picker opens, so the colour is waited for rather than
    // checked once.
    ASSERT_TRUE(waitFor([&] { return distance(tileColor(redTile), Rgb{255, 0, 0}) <= 8; }, 3000));
    EXPECT_LE(distance(tileColor(tileOf(picker, quint32(blue.windowId()))), Rgb{0, 0, 255}), 8);
    QTest::qWait(600); // a refresh keeps the tiles
    saveArtifact(x.grab().image, QStringLiteral("window-picker"));

    // A click on the red tile chooses the red window.
    const QRect tile = picker.list()->visualItemRect(tileOf(picker, quint32(red.windowId())));
    // visualItemRect is in viewport coordinates, so the point is mapped to global through the
    // viewport.
    x.moveTo(picker.list()->viewport()->mapToGlobal(tile.center()));
    x.click(1);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 3000));
    // The outer check is that the Result holds no error; the inner one is that a window was
    // actually chosen.
    ASSERT_TRUE(*answer);
    ASSERT_TRUE(answer->value().has_value());
    EXPECT_EQ(answer->value()->windowID, quint32(red.windowId()));
    EXPECT_FALSE(picker.isVisible());
}

TEST(WindowPickerOnX11, WindowManagersListDecidesAndEscOrCancelCancel)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    TestWindow first(QRect(100, 100, 300, 200), Qt::yellow, QStringLiteral("First"));
    TestWindow second(QRect(500, 100, 300, 200), Qt::cyan, QStringLiteral("Second"));
    TestWindow unlisted(QRect(900, 100, 300, 200), Qt::magenta, QStringLiteral("Unlisted"));
    QString error;
    for (TestWindow *w : {&first, &second, &unlisted})
        ASSERT_TRUE(w->start(&error)) << error.toStdString();

    // A window manager's list, bottom to top: the second under the first.
    OtherProgram other;
    Display *d = other.display;
    const Window dock = makeWindow(d, QRect(0, 1040, 1920, 40), "_NET_WM_WINDOW_TYPE_DOCK");
    // Bottom to top: second, then the dock, then first; the unlisted window is absent, so it must
    // not be offered although it is shown, and the listing expected is first then second.
    const unsigned long stacking[] = {second.windowId(), dock, first.windowId()};
    XChangeProperty(d, other.root(), XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(stacking), 3);
    XSync(d, False);

    // A new picker is opened for each way of cancelling, over the same windows and list.
    for (const char *how : {"Esc", "Cancel"}) {
        WindowPicker picker;
        std::optional<Result<std::optional<PickedWindow>>> answer;
        picker.choose([&](Result<std::optional<PickedWindow>> chosen) { answer = chosen; });
        EXPECT_EQ(ids(picker.listed()), QList<quint32>({quint32(first.windowId()), quint32(second.windowId())})) << how;
        QTest::qWait(200);
        if (QByteArray(how) == "Esc") {
            // Esc only reaches the picker once it is the active window.
            ASSERT_TRUE(waitFor([&] { return picker.isActiveWindow(); }, 3000));
            tap(x.display(), {}, XK_Escape);
        } else {
            QPushButton *cancel = nullptr;
            // The Cancel button is found by its translated text; if several matched, the last one
            // would be used.
            for (QPushButton *b : picker.findChildren<QPushButton *>())
                if (b->text() == AppLanguage::text("Cancel"))
                    cancel = b;
            ASSERT_TRUE(cancel);
            x.moveTo(cancel->mapToGlobal(cancel->rect().center()));
            x.click(1);
        }
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 3000));
        ASSERT_TRUE(*answer) << how;
        // Cancelling is no error: the Result succeeds but holds no window.
        EXPECT_FALSE(answer->value().has_value()) << how << ": cancelled";
    }
}
