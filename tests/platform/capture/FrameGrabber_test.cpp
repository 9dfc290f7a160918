// Grabbing frames for a recording, on a real X server: each test on a
// virtual display of its own, with and without a compositing manager where
// that changes how the screen reaches the root window.
#include "../../e2e/OwnDisplay.h"
#include "Desktop.h"
#include "GrabTestSupport.h"
#include "platform/capture/ShmImagePool.h"

#include "WaitFor.h"

#include <QDir>
#include <gtest/gtest.h>

#include <thread>

using namespace veltrim::capture;
using veltrim::test::Client;
using veltrim::test::grabUntil;
using veltrim::test::rgbAt;

namespace {

constexpr unsigned long red = 0xff0000, green = 0x00ff00, blue = 0x0000ff, yellow = 0xffff00, gray = 0x808080,
                        black = 0x000000;

// Looks at frames as a user would: PNGs beside the test's output when asked
// (VELTRIM_SAVE_FRAMES=<folder>).
void keep(const QImage &frame, const QString &name)
{
    const QString folder = qEnvironmentVariable("VELTRIM_SAVE_FRAMES");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        frame.save(folder + u'/' + name + QStringLiteral(".png"));
    }
}

std::unique_ptr<CaptureConnection> openConnection()
{
    return CaptureConnection::open(qgetenv("DISPLAY"));
}

struct AreaCase {
    AreaGrabber::Method method;
    bool compositor;
};

std::string areaCaseName(const testing::TestParamInfo<AreaCase> &info)
{
    return std::string(info.param.method == AreaGrabber::Method::composeScene ? "Composed" : "PatchedRoot") +
           (info.param.compositor ? "WithCompositor" : "WithoutCompositor");
}

// A grabbing test on a display of its own, with or without a compositing
// manager as its case says, and another program's pointer out of the way.
template <class Case>
class GrabbingOnOwnDisplay : public testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        if (!veltrim::e2e::isOwnDisplayRun())
            return;
        connection = openConnection();
        ASSERT_NE(connection, nullptr);
        // Out of every area the tests look at.
        other.movePointer(QPoint(1900, 1060));
    }
    QStringList displayOptions() const
    {
        return {this->GetParam().compositor ? QStringLiteral("--no-tray") : QStringLiteral("--no-compositor")};
    }
    std::unique_ptr<CaptureConnection> connection;
    Client other; // another program
};

class AreaGrabbing : public GrabbingOnOwnDisplay<AreaCase>
{
protected:
    Client program; // the program whose windows are left out
};

#define ON_OWN_DISPLAY()                                                                                               \
    do {                                                                                                               \
        if (!::veltrim::e2e::isOwnDisplayRun()) {                                                                      \
            ::veltrim::e2e::runOnOwnDisplay(displayOptions());                                                         \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)

TEST_P(AreaGrabbing, LeavesTheProgramsWindowsOutOfAMovingPicture)
{
    ON_OWN_DISPLAY();
    const QRect area(0, 0, 800, 600);
    const ::Window background = other.window(area, blue);
    program.window(QRect(100, 100, 200, 150), green);                         // the settings window: left out
    const ::Window panel = program.window(QRect(500, 100, 100, 100), yellow); // an effect panel: kept
    const CaptureScene scene{area, CaptureScene::Rule::ExceptClientWindows, {quint32(panel)}, {program.clientId()}};

    for (const QSize output : {QSize(800, 600), QSize(400, 300)}) {
        SCOPED_TRACE(output.width());
        const double k = output.width() / 800.0;
        auto at = [k](int x, int y) { return QPoint(int(x * k), int(y * k)); };
        AreaGrabber grabber(*connection, scene, output, GetParam().method);
        ASSERT_TRUE(grabber.isValid());
        std::shared_ptr<const QImage> previous;
        for (int step = 0; step < 3; ++step) {
            // A red square moving under the left-out window.
            const QRect square(120 + 40 * step, 130, 60, 60);
            other.fill(background, area, blue);
            other.fill(background, square, red);
            const QPoint centre = at(square.center().x(), square.center().y());
            const QPoint before = at(square.left() - 30, square.center().y());
            // A compositing manager paints the root a moment after the
            // windows change: wait for a frame with all of it.
            const FrameGrabber::Grab grab = grabUntil(*connection, grabber, [&](const QImage &f) {
                return rgbAt(f, centre.x(), centre.y()) == red && rgbAt(f, before.x(), before.y()) == blue &&
                       rgbAt(f, at(550, 150).x(), at(550, 150).y()) == yellow &&
                       rgbAt(f, at(290, 240).x(), at(290, 240).y()) == blue;
            });
            ASSERT_TRUE(grab.image);
            const QImage &frame = *grab.image;
            keep(frame, QStringLiteral("area-%1-%2").arg(output.width()).arg(step));
            EXPECT_EQ(frame.size(), output);
            EXPECT_EQ(rgbAt(frame, centre.x(), centre.y()), red) << "the picture below the left-out window";
            EXPECT_EQ(rgbAt(frame, at(290, 240).x(), at(290, 240).y()), blue) << "the rest below it";
            EXPECT_EQ(rgbAt(frame, at(550, 150).x(), at(550, 150).y()), yellow) << "the kept panel";
            EXPECT_EQ(rgbAt(frame, at(700, 500).x(), at(700, 500).y()), blue);
            if (previous)
                EXPECT_NE(previous->constBits(), frame.constBits()) << "a new frame in a buffer of its own";
            previous = grab.image;
        }
        // Nothing changes any more: the last frame again, no new read.
        FrameGrabber::Grab again;
        for (int i = 0; i < 50 && again.outcome != FrameGrabber::Outcome::unchanged; ++i) {
            XSync(connection->display(), False);
            again = grabber.grab();
            QThread::msleep(10);
        }
        EXPECT_EQ(again.outcome, FrameGrabber::Outcome::unchanged);
        ASSERT_TRUE(again.image);
        EXPECT_EQ(rgbAt(*again.image, at(230, 160).x(), at(230, 160).y()), red);
    }
}

// Kept panels are known by their numbers: one that is unmapped when the
// grabber starts (the zoom's, between zooms) shows once it maps, and a list
// handed over later (panels made anew) keeps the new panel and lets the old
// one go. A left-out window that maps over a picture moving under it, after
// the start, is left out from its first frame on.
TEST_P(AreaGrabbing, KeepsPanelsByNumberWhenTheyMapAndWhenTheListChanges)
{
    ON_OWN_DISPLAY();
    const QRect area(0, 0, 800, 600);
    const ::Window background = other.window(area, blue);
    const ::Window zoomPanel = program.window(QRect(100, 100, 200, 150), yellow);
    program.unmap(zoomPanel);
    const ::Window effectPanel = program.window(QRect(500, 100, 100, 100), green);
    AreaGrabber grabber(*connection,
                        CaptureScene{area,
                                     CaptureScene::Rule::ExceptClientWindows,
                                     {quint32(zoomPanel), quint32(effectPanel)},
                                     {program.clientId()}},
                        area.size(), GetParam().method);
    ASSERT_TRUE(grabber.isValid());
    FrameGrabber::Grab grab = grabUntil(*connection, grabber, [](const QImage &f) {
        return rgbAt(f, 150, 150) == blue && rgbAt(f, 550, 150) == green;
    });
    ASSERT_TRUE(grab.image);
    EXPECT_EQ(rgbAt(*grab.image, 550, 150), green) << "the effect panel";

    program.map(zoomPanel);
    grab = grabUntil(*connection, grabber, [](const QImage &f) { return rgbAt(f, 150, 150) == yellow; });
    ASSERT_TRUE(grab.image);
    keep(*grab.image, QStringLiteral("kept-when-mapped"));
    EXPECT_EQ(rgbAt(*grab.image, 150, 150), yellow) << "the zoom panel, mapped after the start";

    // The effect panel made anew: the new one is kept, the old one (still
    // standing) is left out like any other window of the program.
    const ::Window newPanel = program.window(QRect(500, 300, 100, 100), red);
    grabber.setKeptWindows({quint32(zoomPanel), quint32(newPanel)});
    grab = grabUntil(*connection, grabber,
                     [](const QImage &f) { return rgbAt(f, 550, 350) == red && rgbAt(f, 550, 150) == blue; });
    ASSERT_TRUE(grab.image);
    keep(*grab.image, QStringLiteral("kept-list-changed"));
    EXPECT_EQ(rgbAt(*grab.image, 550, 350), red) << "the new panel";
    EXPECT_EQ(rgbAt(*grab.image, 550, 150), blue) << "the old panel is left out";
    EXPECT_EQ(rgbAt(*grab.image, 150, 150), yellow) << "the zoom panel stays";

    // A left-out window of the program mapped now, over a square that then
    // moves under it: the picture below shows, moving.
    program.window(QRect(200, 400, 200, 100), gray);
    for (int step = 0; step < 2; ++step) {
        const QRect square(220 + 60 * step, 420, 40, 40);
        other.fill(background, QRect(0, 400, 800, 100), blue);
        other.fill(background, square, red);
        grab = grabUntil(*connection, grabber, [&](const QImage &f) {
            return rgbAt(f, square.center().x(), square.center().y()) == red &&
                   rgbAt(f, square.left() - 10, square.center().y()) == blue;
        });
        ASSERT_TRUE(grab.image);
        EXPECT_EQ(rgbAt(*grab.image, square.center().x(), square.center().y()), red) << step;
        EXPECT_EQ(rgbAt(*grab.image, 390, 490), blue) << "no trace of the left-out window";
    }
}

TEST_P(AreaGrabbing, DrawsThePointerAtItsPlace)
{
    ON_OWN_DISPLAY();
    const QRect area(200, 100, 800, 600);
    other.window(QRect(0, 0, 1920, 1080), blue);
    other.useRedPointer(); // 16 × 16, hot spot in the middle
    const CaptureScene scene{area, CaptureScene::Rule::ExceptClientWindows, {}, {program.clientId()}};
    for (const QSize output : {QSize(800, 600), QSize(400, 300)}) {
        SCOPED_TRACE(output.width());
        const double k = output.width() / 800.0;
        AreaGrabber grabber(*connection, scene, output, GetParam().method);
        ASSERT_TRUE(grabber.isValid());
        for (const QPoint place : {QPoint(500, 400), QPoint(560, 430)}) {
            other.movePointer(place);
            const QPoint inFrame(int((place.x() - area.x()) * k), int((place.y() - area.y()) * k));
            const int outside = int(12 * k);
            const FrameGrabber::Grab grab = grabUntil(*connection, grabber, [&](const QImage &f) {
                return rgbAt(f, inFrame.x(), inFrame.y()) == red &&
                       rgbAt(f, inFrame.x() + outside, inFrame.y()) == blue;
            });
            ASSERT_TRUE(grab.image);
            keep(*grab.image, QStringLiteral("pointer-%1-%2").arg(output.width()).arg(place.x()));
            const int half = int(6 * k); // well inside the 16-pixel square
            for (const QPoint d : {QPoint(-half, -half), QPoint(half, half), QPoint(0, 0)})
                EXPECT_EQ(rgbAt(*grab.image, inFrame.x() + d.x(), inFrame.y() + d.y()), red);
            EXPECT_EQ(rgbAt(*grab.image, inFrame.x() + outside, inFrame.y()), blue);
            EXPECT_EQ(rgbAt(*grab.image, inFrame.x(), inFrame.y() - outside), blue);
        }
    }
}

TEST_P(AreaGrabbing, TakesARegionWholeAndExactly)
{
    ON_OWN_DISPLAY();
    // A picture in which every pixel differs from its neighbours.
    const ::Window canvas = other.window(QRect(0, 0, 1920, 1080), black);
    QImage pattern(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < pattern.height(); ++y)
        for (int x = 0; x < pattern.width(); ++x)
            pattern.setPixel(x, y, qRgb((x * 7) & 0xff, (y * 13) & 0xff, (x + y) & 0xff));
    veltrim::e2e::putImage(other.dpy, canvas, pattern);

    // Exactly the region's pixels, at its own size.
    const QRect region(123, 77, 300, 200);
    AreaGrabber exact(*connection, CaptureScene{region, CaptureScene::Rule::ExceptClientWindows, {}, {}}, region.size(),
                      GetParam().method);
    ASSERT_TRUE(exact.isValid());
    const QImage expected = other.screen(region);
    const FrameGrabber::Grab grab = grabUntil(
        *connection, exact, [&](const QImage &f) { return f.convertToFormat(QImage::Format_RGB32) == expected; });
    ASSERT_TRUE(grab.image);
    QImage got = grab.image->copy();
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
            got.setPixel(x, y, got.pixel(x, y) | 0xff000000);
    EXPECT_TRUE(got == expected) << "the region's pixels, one for one";

    // An odd-sized region is scaled to the even output below it, never cut:
    // its corners are the output's corners.
    const QRect odd(123, 77, 301, 201);
    struct Corner {
        QPoint in;    // a 5 × 5 marker inside the region's corner
        QPoint frame; // the output's corner pixel
        unsigned long colour;
    };
    const std::vector<Corner> corners{{odd.topLeft(), {0, 0}, red},
                                      {odd.topRight() - QPoint(4, 0), {299, 0}, green},
                                      {odd.bottomLeft() - QPoint(0, 4), {0, 199}, yellow},
                                      {odd.bottomRight() - QPoint(4, 4), {299, 199}, 0xff00ff}};
    for (const Corner &c : corners)
        other.fill(canvas, QRect(c.in, QSize(5, 5)), c.colour);
    AreaGrabber scaled(*connection, CaptureScene{odd, CaptureScene::Rule::ExceptClientWindows, {}, {}}, QSize(300, 200),
                       GetParam().method);
    ASSERT_TRUE(scaled.isValid());
    const FrameGrabber::Grab corner =
        grabUntil(*connection, scaled, [&](const QImage &f) { return rgbAt(f, 299, 199) == 0xff00ff; });
    ASSERT_TRUE(corner.image);
    keep(*corner.image, QStringLiteral("odd-region"));
    EXPECT_EQ(corner.image->size(), QSize(300, 200));
    for (const Corner &c : corners)
        EXPECT_EQ(rgbAt(*corner.image, c.frame.x(), c.frame.y()), c.colour) << c.frame.x() << "," << c.frame.y();
}

// The colours of a picture alone (frames leave the fourth byte undefined).
QImage colours(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB888);
}

// Where the program's windows are left out, the desktop shows as the screen
// shows it where nothing covers it: the root's own colour without a
// compositing manager, and with one what it paints for the desktop (a fill
// of its own when no wallpaper is published); a wallpaper set while
// grabbing shows from then on, cell for cell.
TEST_P(AreaGrabbing, ShowsTheDesktopUnderLeftOutWindowsAsTheScreenShowsIt)
{
    ON_OWN_DISPLAY();
    const QRect area(0, 0, 800, 600);
    const QRect leftOut(130, 90, 300, 200);
    veltrim::e2e::setDesktopColour(other.dpy, 0x336699);
    // Another program's window beside it: a compositing manager paints the
    // whole screen once something on it changes.
    const ::Window beside = other.window(QRect(600, 400, 100, 100), blue);
    QImage desktop; // where the left-out window will stand, before it does
    ASSERT_TRUE(veltrim::test::waitFor(
        [&] {
            desktop = colours(other.screen(leftOut));
            return rgbAt(desktop, 0, 0) != black;
        },
        30000))
        << "the desktop never showed";
    EXPECT_EQ(rgbAt(desktop, 299, 199), rgbAt(desktop, 0, 0)) << "one colour";
    if (!GetParam().compositor)
        EXPECT_EQ(rgbAt(desktop, 0, 0), 0x336699ul) << "the root's own colour";

    program.window(leftOut, green);
    AreaGrabber grabber(*connection,
                        CaptureScene{area, CaptureScene::Rule::ExceptClientWindows, {}, {program.clientId()}},
                        area.size(), GetParam().method);
    ASSERT_TRUE(grabber.isValid());
    FrameGrabber::Grab grab = grabUntil(*connection, grabber, [&](const QImage &f) {
        return colours(f.copy(leftOut)) == desktop && rgbAt(f, 650, 450) == blue;
    });
    ASSERT_TRUE(grab.image);
    keep(*grab.image, QStringLiteral("desktop-colour"));
    EXPECT_EQ(colours(grab.image->copy(leftOut)), desktop)
        << std::hex << "the desktop, " << rgbAt(desktop, 0, 0) << ", under the left-out window shows as "
        << rgbAt(*grab.image, leftOut.x() + 10, leftOut.y() + 10);

    const QRect uncovered(0, 300, 600, 100);
    if (GetParam().method == AreaGrabber::Method::patchRootGrab) {
        // A new colour, published nowhere (as xsetroot sets it): the root
        // grab sees it painted where the desktop shows, and it shows under
        // the left-out window too.
        veltrim::e2e::setDesktopColour(other.dpy, 0x996633);
        const unsigned long now = rgbAt(colours(other.screen(uncovered)), 0, 0);
        QImage expected(leftOut.size(), QImage::Format_RGB888);
        expected.fill(QColor::fromRgb(QRgb(now)));
        grab = grabUntil(*connection, grabber, [&](const QImage &f) { return colours(f.copy(leftOut)) == expected; });
        ASSERT_TRUE(grab.image);
        EXPECT_EQ(colours(grab.image->copy(leftOut)), expected)
            << std::hex << "the new desktop, " << now << ", under the left-out window shows as "
            << rgbAt(*grab.image, leftOut.x() + 10, leftOut.y() + 10);
    }

    // A wallpaper: the screen shows it as it is outside the windows, and so
    // do the frames under the left-out window.
    const QImage wallpaper = veltrim::e2e::cellWallpaper(QSize(1920, 1080));
    veltrim::e2e::setWallpaper(other.dpy, wallpaper);
    // A compositing manager paints it at its next repaint.
    other.unmap(beside);
    other.map(beside);
    ASSERT_TRUE(
        veltrim::test::waitFor([&] { return colours(other.screen(uncovered)) == wallpaper.copy(uncovered); }, 30000))
        << "the screen never showed the wallpaper";
    grab = grabUntil(*connection, grabber, [&](const QImage &f) {
        return colours(f.copy(leftOut)) == wallpaper.copy(leftOut) &&
               colours(f.copy(uncovered)) == wallpaper.copy(uncovered);
    });
    ASSERT_TRUE(grab.image);
    keep(*grab.image, QStringLiteral("desktop-wallpaper"));
    EXPECT_EQ(colours(grab.image->copy(leftOut)), wallpaper.copy(leftOut)) << "the wallpaper under the left-out window";
}

INSTANTIATE_TEST_SUITE_P(Methods, AreaGrabbing,
                         testing::Values(AreaCase{AreaGrabber::Method::composeScene, true},
                                         AreaCase{AreaGrabber::Method::composeScene, false},
                                         AreaCase{AreaGrabber::Method::patchRootGrab, true},
                                         AreaCase{AreaGrabber::Method::patchRootGrab, false}),
                         areaCaseName);

// Window-manager frames hold the program's windows; a tray holds its icon.
TEST(AreaGrabbingFrames, AFrameHoldingAProgramWindowIsLeftOutATrayHoldingItsIconIsNot)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    auto connection = openConnection();
    ASSERT_NE(connection, nullptr);
    Client other, windowManager, program;
    other.movePointer(QPoint(1900, 1060));
    const QRect area(0, 0, 1000, 600);
    other.window(area, blue);
    const ::Window frame = windowManager.window(QRect(100, 100, 300, 200), gray);
    program.window(QRect(0, 20, 300, 180), green, frame); // the settings window in its frame
    const ::Window tray = windowManager.window(QRect(500, 100, 200, 50), gray);
    const ::Window icon = program.window(QRect(0, 0, 24, 24), 0x00aa00, tray);
    program.setProperty(icon, "_XEMBED_INFO");
    const ::Window late = program.window(QRect(700, 300, 100, 100), green);
    for (const auto method : {AreaGrabber::Method::composeScene, AreaGrabber::Method::patchRootGrab}) {
        SCOPED_TRACE(int(method));
        AreaGrabber grabber(*connection,
                            CaptureScene{area, CaptureScene::Rule::ExceptClientWindows, {}, {program.clientId()}},
                            area.size(), method);
        ASSERT_TRUE(grabber.isValid());
        FrameGrabber::Grab grab = grabUntil(*connection, grabber, [](const QImage &f) {
            return rgbAt(f, 150, 150) == blue && rgbAt(f, 750, 350) == blue && rgbAt(f, 650, 125) == gray &&
                   rgbAt(f, 510, 110) == 0x00aa00;
        });
        ASSERT_TRUE(grab.image);
        EXPECT_EQ(rgbAt(*grab.image, 150, 150), blue) << "the frame and the window in it are left out";
        EXPECT_EQ(rgbAt(*grab.image, 650, 125), gray) << "the tray stays";
        EXPECT_EQ(rgbAt(*grab.image, 510, 110), 0x00aa00) << "with the program's icon in it";

        // A frame mapped first and given the window afterwards.
        const ::Window lateFrame = windowManager.window(QRect(700, 300, 100, 100), gray);
        program.reparent(late, lateFrame);
        grab = grabUntil(*connection, grabber, [](const QImage &f) { return rgbAt(f, 750, 350) == blue; });
        ASSERT_TRUE(grab.image);
        EXPECT_EQ(rgbAt(*grab.image, 750, 350), blue);
        program.reparent(late, program.root());
        windowManager.destroy(lateFrame);
    }
}

struct WindowCase {
    bool compositor;
};

using WindowGrabbing = GrabbingOnOwnDisplay<WindowCase>;

TEST_P(WindowGrabbing, TakesACoveredWindowWhole)
{
    ON_OWN_DISPLAY();
    // A window of its own, and one held in a window manager's frame.
    const ::Window alone = other.window(QRect(100, 100, 400, 300), red);
    Client windowManager;
    const ::Window frame = windowManager.window(QRect(900, 100, 400, 330), gray);
    const ::Window held = other.window(QRect(0, 30, 400, 300), red, frame);
    other.window(QRect(300, 200, 400, 300), blue);  // covers a quarter of the first
    other.window(QRect(1100, 230, 400, 300), blue); // and of the second
    for (const ::Window target : {alone, held}) {
        SCOPED_TRACE(target == alone ? "alone" : "in a frame");
        WindowGrabber grabber(*connection, target, QSize(400, 300));
        ASSERT_TRUE(grabber.isValid());
        // The redirection made before the other client draws: drawing that
        // reached the server first would be clipped away for good.
        XSync(connection->display(), False);
        // Drawn while covered: only the window's own pixmap has it.
        other.fill(target, QRect(250, 150, 100, 100), green);
        const FrameGrabber::Grab grab =
            grabUntil(*connection, grabber, [](const QImage &f) { return rgbAt(f, 300, 200) == green; });
        ASSERT_TRUE(grab.image);
        keep(*grab.image, QStringLiteral("covered-window"));
        EXPECT_EQ(grab.image->size(), QSize(400, 300));
        for (const QPoint p : {QPoint(0, 0), QPoint(399, 299), QPoint(399, 0), QPoint(220, 120)})
            EXPECT_EQ(rgbAt(*grab.image, p.x(), p.y()), red) << p.x() << "," << p.y();
        EXPECT_EQ(rgbAt(*grab.image, 300, 200), green) << "drawn where it is covered";
    }
}

TEST_P(WindowGrabbing, DrawsThePointerOnlyOverTheWindow)
{
    ON_OWN_DISPLAY();
    other.window(QRect(0, 0, 1920, 1080), blue);
    const ::Window target = other.window(QRect(100, 100, 400, 300), green);
    other.useRedPointer();
    // Recorded at half its size, with an odd-sized output a pixel short of
    // its proportions: filled, not edged with black.
    WindowGrabber grabber(*connection, target, QSize(200, 151));
    ASSERT_TRUE(grabber.isValid());
    other.movePointer(QPoint(300, 250)); // (200, 150) in the window
    FrameGrabber::Grab grab = grabUntil(
        *connection, grabber, [](const QImage &f) { return rgbAt(f, 100, 75) == red && rgbAt(f, 106, 75) == green; });
    ASSERT_TRUE(grab.image);
    keep(*grab.image, QStringLiteral("window-pointer"));
    EXPECT_EQ(rgbAt(*grab.image, 100, 75), red);
    EXPECT_EQ(rgbAt(*grab.image, 106, 75), green) << "the pointer at half size too";
    EXPECT_EQ(rgbAt(*grab.image, 0, 150), green) << "no black edge";
    other.movePointer(QPoint(50, 50)); // outside the window
    grab = grabUntil(*connection, grabber, [](const QImage &f) { return rgbAt(f, 100, 75) == green; });
    ASSERT_TRUE(grab.image);
    for (int y = 0; y < grab.image->height(); y += 3)
        for (int x = 0; x < grab.image->width(); x += 3)
            ASSERT_NE(rgbAt(*grab.image, x, y), red) << x << "," << y;
}

TEST_P(WindowGrabbing, FollowsAWindowThroughResizeUnmapAndDestruction)
{
    ON_OWN_DISPLAY();
    const ::Window target = other.window(QRect(100, 100, 400, 300), red);
    WindowGrabber grabber(*connection, target, QSize(400, 300));
    ASSERT_TRUE(grabber.isValid());
    FrameGrabber::Grab grab = grabUntil(*connection, grabber, [](const QImage &f) { return rgbAt(f, 5, 5) == red; });
    ASSERT_TRUE(grab.image);

    // Twice as wide: scaled to 400 × 150 in the fixed output, centred.
    other.resize(target, QSize(800, 300));
    other.fill(target, QRect(0, 0, 800, 300), red);
    other.fill(target, QRect(780, 0, 20, 300), green); // its right edge
    grab = grabUntil(*connection, grabber, [](const QImage &f) { return rgbAt(f, 200, 20) == black; });
    ASSERT_TRUE(grab.image);
    keep(*grab.image, QStringLiteral("resized-window"));
    EXPECT_EQ(grab.image->size(), QSize(400, 300));
    EXPECT_EQ(rgbAt(*grab.image, 200, 20), black) << "above the scaled window";
    EXPECT_EQ(rgbAt(*grab.image, 200, 280), black) << "below it";
    EXPECT_EQ(rgbAt(*grab.image, 100, 150), red);
    EXPECT_EQ(rgbAt(*grab.image, 398, 150), green) << "its whole width, not cut";
    EXPECT_EQ(rgbAt(*grab.image, 200, 76), red);
    EXPECT_EQ(rgbAt(*grab.image, 200, 223), red);

    // Unmapped: the last frame again.
    const std::shared_ptr<const QImage> last = grab.image;
    other.unmap(target);
    XSync(connection->display(), False);
    for (int i = 0; i < 3; ++i) {
        grab = grabber.grab();
        EXPECT_EQ(grab.outcome, FrameGrabber::Outcome::unchanged);
        EXPECT_EQ(grab.image, last);
    }
    // Back again, then destroyed: the end.
    other.map(target);
    other.fill(target, QRect(0, 0, 800, 300), blue);
    grab = grabUntil(*connection, grabber, [](const QImage &f) { return rgbAt(f, 100, 150) == blue; });
    EXPECT_EQ(rgbAt(*grab.image, 100, 150), blue);
    other.destroy(target);
    XSync(connection->display(), False);
    EXPECT_EQ(grabber.grab().outcome, FrameGrabber::Outcome::gone);
    EXPECT_EQ(grabber.grab().outcome, FrameGrabber::Outcome::gone);
}

INSTANTIATE_TEST_SUITE_P(Compositing, WindowGrabbing, testing::Values(WindowCase{true}, WindowCase{false}),
                         [](const testing::TestParamInfo<WindowCase> &info) {
                             return std::string(info.param.compositor ? "WithCompositor" : "WithoutCompositor");
                         });

TEST(WindowGrabbingErrors, AWindowThatDoesNotExistGivesNoGrabber)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    auto connection = openConnection();
    ASSERT_NE(connection, nullptr);
    Client other;
    const ::Window gone = other.window(QRect(0, 0, 10, 10), red);
    other.destroy(gone);
    EXPECT_FALSE(WindowGrabber(*connection, gone, QSize(10, 10)).isValid());
    EXPECT_FALSE(WindowGrabber(*connection, 0, QSize(10, 10)).isValid());
}

TEST(ShmImagePoolTest, LendsEachBufferOnceAndTakesItBackFromAnyThread)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    auto connection = openConnection();
    ASSERT_NE(connection, nullptr);
    Client other;
    const ::Window source = other.window(QRect(0, 0, 64, 64), green);
    auto pool = std::make_unique<ShmImagePool>(*connection, QSize(64, 64), 2);
    ASSERT_TRUE(pool->isValid());
    EXPECT_EQ(pool->buffers(), 1) << "made when needed";

    ShmImagePool::Read a = pool->read(source);
    ShmImagePool::Read b = pool->read(source);
    ASSERT_FALSE(a.image.isNull());
    ASSERT_FALSE(b.image.isNull());
    EXPECT_NE(a.image.constBits(), b.image.constBits());
    EXPECT_EQ(rgbAt(a.image, 10, 10), green);
    EXPECT_EQ(pool->buffersInUse(), 2);

    ShmImagePool::Read refused = pool->read(source);
    EXPECT_TRUE(refused.image.isNull());
    EXPECT_TRUE(refused.busy) << "all lent out: refused, not waited for";

    // A copy of the image keeps the buffer; dropping the last one, on
    // another thread, gives it back.
    QImage copy = a.image;
    a.image = QImage();
    EXPECT_EQ(pool->buffersInUse(), 2);
    std::thread([held = std::move(copy)]() mutable { held = QImage(); }).join();
    EXPECT_EQ(pool->buffersInUse(), 1);
    ShmImagePool::Read c = pool->read(source);
    EXPECT_FALSE(c.image.isNull());

    // Images outlive the pool: their pixels stay readable.
    pool.reset();
    EXPECT_EQ(rgbAt(c.image, 10, 10), green);
    EXPECT_EQ(rgbAt(b.image, 63, 63), green);
}

} // namespace
