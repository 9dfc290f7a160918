// What a recording can capture: the server's monitors with the program's
// display numbers and their pixels, on a display of its own that the test
// splits into two monitors; and the program's own windows, which a display
// recording leaves out or keeps.
#include "../../e2e/OwnDisplay.h"
#include "platform/capture/CaptureConnection.h"
#include "platform/x11/Monitors.h"
#include "platform/x11/OverlayWindow.h"
#include "platform/x11/Screens.h"
#include "recording/X11RecordingPlatform.h"

#include <QTest>

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <gtest/gtest.h>

// Xlib's macros after Qt's headers.
#include <X11/Xlib.h>

using namespace veltrim;

namespace {

// A panel that is unmapped between its uses (the zoom's, made on the capture
// connection) is one of the program's windows as much as one on screen: a
// recording that starts while it is hidden keeps it by its number.
TEST(RecordingDisplays, TheProgramsWindowsAreListedMappedOrNot)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--no-tray"));
    OverlayWindow shown;
    shown.setGeometry(0, 0, 100, 100);
    shown.show();
    OverlayWindow hidden;
    hidden.setGeometry(200, 0, 100, 100);
    hidden.show();
    hidden.hide();
    capture::CaptureConnection *connection = capture::CaptureConnection::shared();
    ASSERT_NE(connection, nullptr);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const ::Window zoomPanel =
        XCreateWindow(connection->display(), connection->root(), 0, 0, 300, 300, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect, &attributes);
    XSync(connection->display(), False);
    // Another program's window is not the program's.
    Display *other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const ::Window foreign = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(other, foreign);
    XSync(other, False);
    QTest::qWait(100);

    X11RecordingPlatform platform;
    std::optional<Result<ShareableContent>> content;
    platform.shareableContent([&](Result<ShareableContent> r) { content = std::move(r); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return content.has_value(); }, 5000));
    ASSERT_TRUE(content->ok());
    const QList<quint32> &own = (*content)->ownWindowIDs;
    EXPECT_TRUE(own.contains(shown.windowNumber()));
    EXPECT_TRUE(own.contains(hidden.windowNumber())) << "unmapped";
    EXPECT_TRUE(own.contains(quint32(zoomPanel))) << "never mapped, made on the capture connection";
    EXPECT_FALSE(own.contains(quint32(foreign)));
    EXPECT_FALSE((*content)->displays.isEmpty());

    XDestroyWindow(connection->display(), zoomPanel);
    XFlush(connection->display());
    XCloseDisplay(other);
}

TEST(RecordingDisplays, MonitorsCarryTheScreensNumbersAndPixels)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--no-tray"));
    QList<Monitor> list = monitors();
    ASSERT_EQ(list.size(), 1);
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(list[0].name, screen->name());
    EXPECT_EQ(list[0].displayNumber, displayNumber(screen)) << "the number the settings store";
    EXPECT_EQ(list[0].pixels, QRect(0, 0, 1920, 1080));
    EXPECT_TRUE(list[0].primary);

    // Two monitors side by side on the one output.
    auto xrandr = [](const QStringList &args) {
        QProcess p;
        p.start(QStringLiteral("xrandr"), args);
        return p.waitForFinished(10000) && p.exitCode() == 0;
    };
    ASSERT_TRUE(xrandr({"--setmonitor", "LEFT", "960/254x1080/286+0+0", "screen"}));
    ASSERT_TRUE(xrandr({"--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"}));
    list = monitors();
    ASSERT_EQ(list.size(), 2);
    const std::optional<Monitor> right = monitorForDisplayNumber(displayNumber(QStringLiteral("RIGHT")));
    ASSERT_TRUE(right.has_value());
    EXPECT_EQ(right->pixels, QRect(960, 0, 960, 1080));
    EXPECT_FALSE(monitorForDisplayNumber(displayNumber(QStringLiteral("NOWHERE"))).has_value());

    // A region on it: from points to the monitor's pixels, then to the root.
    struct Row {
        const char *name;
        double scale;
        QRectF points;
        QRect monitorPixels;
        QRect root;
    };
    const std::vector<Row> rows{
        {"whole pixels", 1.0, QRectF(10, 20, 100, 50), QRect(10, 20, 100, 50), QRect(970, 20, 100, 50)},
        {"edges to the nearest pixel", 1.0, QRectF(10.4, 20.6, 100, 50), QRect(10, 21, 100, 50),
         QRect(970, 21, 100, 50)},
        {"two pixels a point", 2.0, QRectF(10, 20, 100, 50), QRect(20, 40, 200, 100), QRect(980, 40, 200, 100)},
        {"kept inside the monitor", 1.0, QRectF(900, 1000, 100, 100), QRect(900, 1000, 100, 100),
         QRect(1860, 1000, 60, 80)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Monitor m = *right;
        m.scale = row.scale;
        EXPECT_EQ(m.pixelsOf(row.points), row.monitorPixels);
        EXPECT_EQ(m.rootArea(m.pixelsOf(row.points)), row.root);
    }
}

} // namespace
