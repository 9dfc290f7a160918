// Runs on a real X server: each test on a virtual display of its own, with a
// compositing manager (the windows of other tests never get in the way).
#include "../../e2e/OwnDisplay.h"
#include "platform/capture/CaptureConnection.h"
#include "platform/capture/CaptureErrors.h"
#include "platform/capture/CaptureStream.h"
#include "platform/capture/ScaledWindowTarget.h"
#include "platform/capture/SceneCompositor.h"
#include "platform/capture/ShmFrameReader.h"
#include "platform/x11/EventConnection.h"

#include "WaitFor.h"

#include <QCoreApplication>

#include <algorithm>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

using namespace veltrim::capture;
using veltrim::test::waitFor;

namespace {

// Windows of "another program": a connection of the test's own.
class OtherProgram
{
public:
    OtherProgram()
        : m_dpy(XOpenDisplay(nullptr))
    {}
    ~OtherProgram()
    {
        for (::Window w : m_windows)
            XDestroyWindow(m_dpy, w);
        XCloseDisplay(m_dpy);
    }
    ::Window window(QRect r, unsigned long rgb)
    {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = rgb;
        ::Window w = XCreateWindow(m_dpy, DefaultRootWindow(m_dpy), r.x(), r.y(), r.width(), r.height(), 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(m_dpy, w);
        XSync(m_dpy, False);
        m_windows.push_back(w);
        return w;
    }
    void paint(::Window w, unsigned long rgb)
    {
        XSetWindowBackground(m_dpy, w, rgb);
        XClearWindow(m_dpy, w);
        XSync(m_dpy, False);
    }
    // Shows only `r` (window coordinates) of the window, as a shaped panel
    // without a compositing manager does.
    void shape(::Window w, QRect r)
    {
        XRectangle rect{short(r.x()), short(r.y()), (unsigned short)r.width(), (unsigned short)r.height()};
        XShapeCombineRectangles(m_dpy, w, ShapeBounding, 0, 0, &rect, 1, ShapeSet, Unsorted);
        XSync(m_dpy, False);
    }
    void raise(::Window w)
    {
        XRaiseWindow(m_dpy, w);
        XSync(m_dpy, False);
    }
    void destroy(::Window w)
    {
        XDestroyWindow(m_dpy, w);
        XSync(m_dpy, False);
        m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), w), m_windows.end());
    }
    void unmap(::Window w)
    {
        XUnmapWindow(m_dpy, w);
        XSync(m_dpy, False);
    }
    void map(::Window w)
    {
        XMapRaised(m_dpy, w);
        XSync(m_dpy, False);
    }
    // Publishes a desktop picture of one colour, as desktops do.
    void setDesktopPicture(unsigned long rgb)
    {
        const ::Window root = DefaultRootWindow(m_dpy);
        Pixmap pixmap = XCreatePixmap(m_dpy, root, 64, 64, unsigned(DefaultDepth(m_dpy, DefaultScreen(m_dpy))));
        GC gc = XCreateGC(m_dpy, pixmap, 0, nullptr);
        XSetForeground(m_dpy, gc, rgb);
        XFillRectangle(m_dpy, pixmap, gc, 0, 0, 64, 64);
        XFreeGC(m_dpy, gc);
        const Atom atom = XInternAtom(m_dpy, "_XROOTPMAP_ID", False);
        XChangeProperty(m_dpy, root, atom, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&pixmap),
                        1);
        XSync(m_dpy, False);
    }
    void removeDesktopPicture()
    {
        XDeleteProperty(m_dpy, DefaultRootWindow(m_dpy), XInternAtom(m_dpy, "_XROOTPMAP_ID", False));
        XSync(m_dpy, False);
    }
    // A drawable's pixels.
    QImage image(unsigned long drawable, int width, int height)
    {
        XImage *x = XGetImage(m_dpy, drawable, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        QImage out(width, height, QImage::Format_RGB32);
        for (int y = 0; x && y < height; ++y)
            for (int i = 0; i < width; ++i)
                out.setPixel(i, y, QRgb(XGetPixel(x, i, y) | 0xff000000));
        if (x)
            XDestroyImage(x);
        return out;
    }
    // One pixel of a drawable, as 0xRRGGBB.
    unsigned long pixel(unsigned long drawable, int x, int y)
    {
        XImage *image = XGetImage(m_dpy, drawable, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0xdeadbeef;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return p;
    }

private:
    Display *m_dpy;
    std::vector<::Window> m_windows;
};

constexpr unsigned long red = 0xff0000, blue = 0x0000ff, green = 0x00ff00, white = 0xffffff;

// Lets the capture connection read what the server sent. (A running event
// loop does this before it sleeps; QTest's waiting does not always sleep.)
void settle(int ms = 100)
{
    QElapsedTimer t;
    t.start();
    do {
        CaptureConnection::shared()->drain();
        QTest::qWait(5);
    } while (t.elapsed() < ms);
}

// What the screen shows of the desktop at a place no window covers: the
// compositing manager's own fill on these displays, once it has painted.
unsigned long shownDesktop(OtherProgram &other)
{
    const ::Window root = DefaultRootWindow(CaptureConnection::shared()->display());
    unsigned long shown = 0;
    waitFor([&] { return (shown = other.pixel(root, 1910, 1070)) != 0; }, 10000);
    return shown;
}

bool dirtyNow(SceneCompositor &compositor)
{
    CaptureConnection::shared()->drain();
    return compositor.dirty();
}

class CaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!veltrim::e2e::isOwnDisplayRun())
            return;
        connection = CaptureConnection::shared();
        ASSERT_NE(connection, nullptr) << "needs an X display";
        ASSERT_TRUE(connection->missingZoomExtensions().isEmpty())
            << connection->missingZoomExtensions().join(',').toStdString();
    }
    CaptureConnection *connection = nullptr;
    OtherProgram other;
};

TEST_F(CaptureTest, LeavesChosenWindowsOutAndKeepsTheRest)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    const QRect area(0, 0, 800, 600);
    const ::Window below = other.window(QRect(100, 100, 300, 300), blue);
    const ::Window panel = other.window(QRect(0, 0, 800, 600), red); // a full-area panel of "ours"
    const ::Window settings = other.window(QRect(500, 100, 100, 100), green);
    settle();
    const unsigned long desktop = shownDesktop(other);

    struct Row {
        const char *name;
        CaptureScene::Rule rule;
        QSet<quint32> windows;
        QPoint at;
        unsigned long expected;
    };
    const std::vector<Row> rows{
        {"under the left-out panel", CaptureScene::Rule::ExceptWindows, {quint32(panel)}, {150, 150}, blue},
        {"an own window that is not left out", CaptureScene::Rule::ExceptWindows, {quint32(panel)}, {550, 150}, green},
        {"without exclusions the panel covers it", CaptureScene::Rule::ExceptWindows, {}, {150, 150}, red},
        {"keeping only the panel", CaptureScene::Rule::OnlyWindows, {quint32(panel)}, {550, 150}, red},
        {"keeping only the window below", CaptureScene::Rule::OnlyWindows, {quint32(below)}, {150, 150}, blue},
        {"a kept window's outside shows the desktop as the screen does",
         CaptureScene::Rule::OnlyWindows,
         {quint32(below)},
         {50, 50},
         desktop},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SceneCompositor compositor(*connection, CaptureScene{area, row.rule, row.windows});
        ASSERT_TRUE(compositor.isValid());
        EXPECT_FALSE(compositor.compose().isEmpty());
        XSync(connection->display(), False);
        EXPECT_EQ(other.pixel(compositor.pixmap(), row.at.x(), row.at.y()), row.expected);
    }
}

// A scene may ask for a smaller picture than its area (a very large screen
// under the zoom): the whole area is scaled into it, windows left out stay
// out, and changes land at their scaled place.
TEST_F(CaptureTest, ScalesTheAreaIntoASmallerPicture)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    const QRect area(100, 50, 800, 600);
    const ::Window below = other.window(QRect(100, 50, 400, 300), blue);
    other.window(QRect(500, 350, 400, 300), green);
    const ::Window panel = other.window(QRect(100, 50, 800, 600), red); // left out
    settle();
    const unsigned long desktop = shownDesktop(other);

    SceneCompositor compositor(*connection,
                               CaptureScene{area, CaptureScene::Rule::ExceptWindows, {quint32(panel)}, {}, {400, 300}});
    ASSERT_TRUE(compositor.isValid());
    EXPECT_EQ(compositor.size(), QSize(400, 300));
    EXPECT_EQ(compositor.compose(), QRegion(0, 0, 400, 300));
    XSync(connection->display(), False);
    struct Row {
        QPoint at; // in the picture
        unsigned long expected;
    };
    const auto check = [&](const std::vector<Row> &rows) {
        for (const Row &row : rows) {
            SCOPED_TRACE(testing::Message() << row.at.x() << "," << row.at.y());
            EXPECT_EQ(other.pixel(compositor.pixmap(), row.at.x(), row.at.y()), row.expected);
        }
    };
    check({{{10, 10}, blue}, {{190, 140}, blue}, {{210, 160}, green}, {{390, 290}, green}, {{300, 50}, desktop}});
    EXPECT_EQ(compositor.leftOutRegion(), QRegion(0, 0, 400, 300));
    settle();
    compositor.compose(); // what the windows' first paints left behind

    other.paint(below, white);
    ASSERT_TRUE(waitFor([&] { return dirtyNow(compositor); }, 2000));
    const QRegion changed = compositor.compose();
    EXPECT_TRUE(changed.contains(QRect(0, 0, 200, 150))) << "the change at its scaled place";
    EXPECT_FALSE(changed.intersects(QRect(260, 200, 140, 100))) << "nothing beyond the changed window";
    XSync(connection->display(), False);
    check({{{10, 10}, white}, {{190, 140}, white}, {{210, 160}, green}});
}

// A shaped window shows only its shape, whatever its pixmap holds elsewhere,
// and a new shape shows at once.
TEST_F(CaptureTest, ShapedWindowsShowOnlyTheirShape)
{
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--no-compositor"));
    const QRect area(0, 0, 800, 600);
    other.window(QRect(100, 100, 300, 300), green);
    const ::Window panel = other.window(QRect(0, 0, 800, 600), red);
    other.shape(panel, QRect(120, 120, 40, 40));
    settle();
    SceneCompositor compositor(*connection, CaptureScene{area, CaptureScene::Rule::ExceptWindows, {}});
    ASSERT_TRUE(compositor.isValid());
    compositor.compose();
    auto pixel = [&](int x, int y) {
        XSync(connection->display(), False);
        return other.pixel(compositor.pixmap(), x, y);
    };
    EXPECT_EQ(pixel(130, 130), red) << "inside the shape";
    EXPECT_EQ(pixel(300, 300), green) << "outside the shape, the window below";
    EXPECT_EQ(pixel(50, 50), 0x000000u) << "outside the shape, the background";

    other.shape(panel, QRect(300, 300, 40, 40));
    ASSERT_TRUE(waitFor([&] { return dirtyNow(compositor); }, 5000)) << "the new shape was not reported";
    compositor.compose();
    EXPECT_EQ(pixel(130, 130), green) << "where the old shape was";
    EXPECT_EQ(pixel(310, 310), red) << "where the new shape is";
}

TEST_F(CaptureTest, FollowsDamageStackingAndMapping)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    const QRect area(200, 200, 400, 400);
    const ::Window a = other.window(QRect(250, 250, 200, 200), blue);
    const ::Window b = other.window(QRect(300, 300, 200, 200), green);
    settle();
    SceneCompositor compositor(*connection, CaptureScene{area, CaptureScene::Rule::ExceptWindows, {}});
    compositor.compose();
    auto pixel = [&](int x, int y) {
        XSync(connection->display(), False);
        return other.pixel(compositor.pixmap(), x - area.x(), y - area.y());
    };
    EXPECT_EQ(pixel(350, 350), green);

    other.paint(b, white); // damage
    ASSERT_TRUE(waitFor([&] { return dirtyNow(compositor); }, 5000)) << "no damage reported";
    const QRegion changed = compositor.compose();
    EXPECT_TRUE(changed.boundingRect().contains(QRect(100, 100, 200, 200)));
    EXPECT_FALSE(changed.contains(QPoint(5, 5)));
    EXPECT_EQ(pixel(350, 350), white);

    other.raise(a); // restacking
    ASSERT_TRUE(waitFor([&] { return dirtyNow(compositor); }, 5000)) << "no restacking reported";
    compositor.compose();
    EXPECT_EQ(pixel(350, 350), blue);

    other.unmap(a); // unmapping
    ASSERT_TRUE(waitFor([&] { return dirtyNow(compositor); }, 5000)) << "no unmapping reported";
    compositor.compose();
    EXPECT_EQ(pixel(350, 350), white);

    // A window made and mapped after the compositor started.
    const ::Window late = other.window(QRect(340, 340, 20, 20), red);
    Q_UNUSED(late);
    ASSERT_TRUE(waitFor([&] { return dirtyNow(compositor); }, 5000)) << "the late window was not reported";
    settle(50);
    compositor.compose();
    EXPECT_EQ(pixel(350, 350), red);
}

TEST_F(CaptureTest, StreamKeepsTheMinimumFrameIntervalAndMagnifiesIntoAWindow)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    const QRect area(0, 0, 400, 300);
    const ::Window busy = other.window(QRect(0, 0, 400, 300), blue);
    // The target window: 400×300 at (1000, 0), showing the scene at ×2
    // round scene point (100, 100).
    const ::Window target = other.window(QRect(1000, 0, 400, 300), 0x808080);
    settle();

    auto compositor = std::make_unique<SceneCompositor>(
        *connection, CaptureScene{area, CaptureScene::Rule::ExceptWindows, {quint32(target)}});
    ScaledWindowTarget scaled(*connection, target, QSize(400, 300));
    scaled.setSource(compositor->pixmap());
    scaled.setTransform(2.0, QPointF(100 * (1 - 2.0), 100 * (1 - 2.0)));
    QList<qint64> frameTimes;
    QElapsedTimer clock;
    clock.start();
    CaptureStream stream(std::move(compositor), 1.0 / 20, [&](SceneCompositor &, const QRegion &changed) {
        frameTimes << clock.elapsed();
        scaled.update(changed);
    });
    ASSERT_TRUE(stream.start());
    scaled.redraw();
    XSync(connection->display(), False);
    EXPECT_EQ(other.pixel(target, 200, 150), blue);

    // Content changing far faster than 20 frames a second.
    QElapsedTimer busyFor;
    busyFor.start();
    int paints = 0;
    while (busyFor.elapsed() < 600) {
        other.paint(busy, (paints++ % 2) ? red : green);
        settle(2);
    }
    settle(120);
    ASSERT_GT(frameTimes.size(), 3);
    for (int i = 1; i < frameTimes.size(); ++i)
        EXPECT_GE(frameTimes[i] - frameTimes[i - 1], 45) << "frame " << i;
    EXPECT_GT(paints, frameTimes.size());

    // The last colour reached the magnified window, all over.
    other.paint(busy, white);
    settle(200);
    XSync(connection->display(), False);
    EXPECT_EQ(other.pixel(target, 0, 0), white);
    EXPECT_EQ(other.pixel(target, 399, 299), white);
}

TEST_F(CaptureTest, MagnificationPlacesTheFocusWhereItWas)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    // A 2×2 checker of 100-pixel squares; at ×2 round (100, 100) the corner
    // where the four squares meet stays at (100, 100) of the target.
    const QRect area(0, 0, 200, 200);
    other.window(QRect(0, 0, 100, 100), red);
    other.window(QRect(100, 0, 100, 100), green);
    other.window(QRect(0, 100, 100, 100), blue);
    other.window(QRect(100, 100, 100, 100), white);
    const ::Window target = other.window(QRect(1200, 400, 200, 200), 0);
    settle();
    SceneCompositor compositor(*connection, CaptureScene{area, CaptureScene::Rule::ExceptWindows, {quint32(target)}});
    compositor.compose();
    ScaledWindowTarget scaled(*connection, target, QSize(200, 200));
    scaled.setSource(compositor.pixmap());
    scaled.setTransform(2.0, QPointF(-100, -100));
    scaled.redraw();
    XSync(connection->display(), False);
    struct Row {
        QPoint at;
        unsigned long expected;
    };
    for (const Row &row : std::vector<Row>{{{95, 95}, red},
                                           {{105, 95}, green},
                                           {{95, 105}, blue},
                                           {{105, 105}, white},
                                           {{0, 0}, red},
                                           {{199, 199}, white}}) {
        SCOPED_TRACE(testing::Message() << row.at.x() << "," << row.at.y());
        EXPECT_EQ(other.pixel(target, row.at.x(), row.at.y()), row.expected);
    }

    // A move by whole pixels shifts what is shown and fills in the edges:
    // the window then holds exactly what a full redraw gives.
    for (QPointF to : {QPointF(-93, -104), QPointF(-60, -130), QPointF(-61, -130)}) {
        SCOPED_TRACE(testing::Message() << to.x() << "," << to.y());
        scaled.moveTo(2.0, to);
        XSync(connection->display(), False);
        const QImage moved = other.image(target, 200, 200);
        scaled.redraw();
        XSync(connection->display(), False);
        EXPECT_EQ(moved, other.image(target, 200, 200));
        EXPECT_EQ(other.pixel(target, int(to.x()) + 2 * 80, int(to.y()) + 2 * 80), red); // scene (80, 80)
    }
}

TEST_F(CaptureTest, ReadsFramesBackForARegionAndForOneWindowWholeWhenCovered)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    const ::Window kept = other.window(QRect(300, 300, 120, 80), green);
    other.window(QRect(350, 320, 200, 200), red); // covers part of it
    settle();

    // A region of the display, as it is on screen.
    SceneCompositor region(*connection, CaptureScene{QRect(300, 300, 300, 250), CaptureScene::Rule::ExceptWindows, {}});
    region.compose();
    ShmFrameReader reader(*connection, QSize(300, 250));
    ASSERT_TRUE(reader.isValid());
    ASSERT_TRUE(reader.read(region.pixmap()));
    QImage frame = reader.image();
    EXPECT_EQ(frame.pixel(10, 10) & 0xffffff, green);
    EXPECT_EQ(frame.pixel(100, 50) & 0xffffff, red);
    // From an offset: a region inside the scene's picture.
    ShmFrameReader part(*connection, QSize(10, 10));
    ASSERT_TRUE(part.read(region.pixmap(), QPoint(100, 50)));
    EXPECT_EQ(part.image().pixel(0, 0) & 0xffffff, red);

    // One window alone: whole, also where the red window covers it.
    SceneCompositor window(*connection,
                           CaptureScene{QRect(300, 300, 120, 80), CaptureScene::Rule::OnlyWindows, {quint32(kept)}});
    window.compose();
    ShmFrameReader windowReader(*connection, QSize(120, 80));
    ASSERT_TRUE(windowReader.read(window.pixmap()));
    frame = windowReader.image();
    for (QPoint p : {QPoint(0, 0), QPoint(100, 50), QPoint(119, 79)})
        EXPECT_EQ(frame.pixel(p) & 0xffffff, green) << p.x() << "," << p.y();

    // A read past the picture's edge is refused, not answered with garbage.
    const veltrim::Result<void> refused = reader.read(window.pixmap());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain, QStringLiteral("VeltrimCapture"));
    EXPECT_EQ(refused.error().code, int(CaptureErrorCode::frameRefused));

    // Nothing to capture: the compositor, a stream over it and a reader say
    // why instead of failing later.
    auto empty =
        std::make_unique<SceneCompositor>(*connection, CaptureScene{QRect(), CaptureScene::Rule::ExceptWindows, {}});
    EXPECT_FALSE(empty->isValid());
    EXPECT_EQ(empty->status().error().code, int(CaptureErrorCode::emptyArea));
    CaptureStream stream(std::move(empty), 1.0 / 60, {});
    const veltrim::Result<void> started = stream.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, int(CaptureErrorCode::emptyArea));
    ShmFrameReader none(*connection, QSize());
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.read(region.pixmap()).error().code, int(CaptureErrorCode::noSharedMemory));
}

TEST_F(CaptureTest, DesktopPictureIsTheBackgroundAndFollowsChanges)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    other.setDesktopPicture(0x336699);
    const QRect area(1500, 800, 100, 100); // no test window there
    SceneCompositor compositor(*connection, CaptureScene{area, CaptureScene::Rule::ExceptWindows, {}});
    compositor.compose();
    XSync(connection->display(), False);
    EXPECT_EQ(other.pixel(compositor.pixmap(), 50, 50), 0x336699ul);

    other.setDesktopPicture(0x996633);
    ASSERT_TRUE(waitFor([&] { return dirtyNow(compositor); }, 5000)) << "the new desktop picture was not reported";
    compositor.compose();
    XSync(connection->display(), False);
    EXPECT_EQ(other.pixel(compositor.pixmap(), 50, 50), 0x996633ul);
    other.removeDesktopPicture();
}

} // namespace

namespace {

// Errors of requests on windows that went away are the capture's own to
// ignore, also once the monitor's connection installed the program's X
// error handlers after the capture's connection was opened.
TEST_F(CaptureTest, IgnoresErrorsOfVanishedWindowsWhicheverConnectionOpenedFirst)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    ASSERT_NE(veltrim::x11::EventConnection::shared(), nullptr);
    const ::Window gone = other.window(QRect(0, 0, 10, 10), red);
    other.destroy(gone);
    const int before = CaptureConnection::ignoredErrors();
    XMapWindow(connection->display(), gone);
    XSync(connection->display(), False);
    EXPECT_EQ(CaptureConnection::ignoredErrors(), before + 1);
}

} // namespace
