#include "platform/x11/Coordinates.h"
#include "platform/x11/GlobalMouseMonitor.h"
#include "platform/x11/Screens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <gtest/gtest.h>

#include "XHelpers.h"

using namespace veltrim;
using namespace veltrim::test;

TEST(Coordinates, NativeToLogicalPerScreen)
{
    // A 1920x1080 screen at scale 1, then a 3840x2160 panel at scale 2 to its
    // right (Qt keeps its top-left at the device-pixel position 1920,0), then
    // one at 1.5 below the first.
    const QList<ScreenMapping> screens = {
        {QRect(0, 0, 1920, 1080), 1.0},
        {QRect(1920, 0, 1920, 1080), 2.0},
        {QRect(0, 1080, 1280, 720), 1.5},
    };
    struct Case {
        QPointF native;
        QPointF logical;
    };
    const Case cases[] = {
        {{0, 0}, {0, 0}},
        {{1919, 1079}, {1919, 1079}},
        {{1920, 0}, {1920, 0}}, // first pixel of the scaled screen
        {{1920 + 1000, 600}, {1920 + 500, 300}},
        {{5759, 2159}, {1920 + 1919.5, 1079.5}},
        {{300, 1080 + 300}, {200, 1080 + 200}},
        {{-10, 50}, {-10, 50}},           // outside: nearest screen (scale 1)
        {{6000, 100}, {1920 + 2040, 50}}, // outside, nearest is the scaled one
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.native.x() << "," << c.native.y());
        EXPECT_EQ(nativeToLogical(c.native, screens), c.logical);
        EXPECT_EQ(logicalToNative(c.logical, screens), c.native);
    }
    EXPECT_EQ(nativeToLogical(QPointF(5, 7), {}), QPointF(5, 7));
}

TEST(Coordinates, PanelContainsGivesSharedEdgesToExactlyOnePanel)
{
    struct Layout {
        const char *name;
        QList<QRectF> frames;
        QList<std::pair<QPointF, int>> points; // point, index of the panel holding it (-1 none)
    };
    const Layout layouts[] = {
        {"side by side",
         {QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)},
         {{{1920, 500}, 1},
          {{1919.5, 500}, 0},
          {{0, 0}, 0},
          {{3199, 1023}, 1},
          {{3200, 500}, -1},
          {{2000, 1024}, -1}, // below the shorter screen: a gap
          {{2000, 1050}, -1},
          {{-0.5, 10}, -1}}},
        {"stacked",
         {QRectF(0, 0, 1920, 1080), QRectF(0, 1080, 1920, 1080)},
         {{{100, 1080}, 1},
          {{100, 1079.9}, 0},
          {{100, 0}, 0},
          {{1919, 2159}, 1},
          {{100, 2160}, -1},
          {{1920, 100}, -1}}},
        {"above, left of the primary",
         {QRectF(0, 0, 1920, 1080), QRectF(-1280, -1024, 1280, 1024)},
         {{{-1, -1}, 1}, {{0, -1}, -1}, {{-1, 0}, -1}, {{-1280, -1024}, 1}, {{0, 0}, 0}}},
    };
    for (const Layout &layout : layouts) {
        for (const auto &[point, expected] : layout.points) {
            SCOPED_TRACE(testing::Message() << layout.name << " " << point.x() << "," << point.y());
            int holder = -1, holders = 0;
            for (int i = 0; i < layout.frames.size(); ++i) {
                if (panelContains(layout.frames[i], point)) {
                    ++holders;
                    holder = i;
                }
            }
            EXPECT_LE(holders, 1);
            EXPECT_EQ(holder, expected);
        }
    }
}

// Run in a child process with QT_SCALE_FACTOR=2 by the test below.
TEST(Coordinates, ScaledChild)
{
    if (qEnvironmentVariable("VELTRIM_SCALED_CHILD") != QLatin1String("1"))
        GTEST_SKIP() << "runs only as the child of PointerLocationWithAScaleFactor";
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    XClient x;
    x.warp(1001, 601);
    const QPointF expected(500.5, 300.5);
    EXPECT_EQ(GlobalMouseMonitor::currentPointerLocation(), expected);
    EXPECT_EQ(QCursor::pos(), expected.toPoint()) << "Qt agrees, rounded";
    EXPECT_EQ(logicalToNative(QRectF(10, 20, 30, 40), QGuiApplication::primaryScreen()), QRect(20, 40, 60, 80));

    GlobalMouseMonitor monitor;
    std::vector<MouseEvent> events;
    QObject::connect(&monitor, &GlobalMouseMonitor::mouseEvent, [&](const MouseEvent &e) { events.push_back(e); });
    ASSERT_TRUE(monitor.install().ok());
    pump(20);
    x.click(1);
    ASSERT_TRUE(waitFor([&] { return events.size() == 2; }));
    EXPECT_EQ(events[0].point, expected);
}

TEST(Coordinates, PointerLocationWithAScaleFactor)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELTRIM_SCALED_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=Coordinates.ScaledChild")});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << qPrintable(output);
}

TEST(Screens, DisplayNumbersAreStableAndNeverZero)
{
    // Fixed values: a stored display ID must name the same output next run.
    EXPECT_EQ(displayNumber(QStringLiteral("DP-1")), displayNumber(QStringLiteral("DP-1")));
    EXPECT_EQ(displayNumber(QStringLiteral("DP-1")), 0x1DBA'D777u);
    EXPECT_EQ(displayNumber(QString()), 0x811C'9DC5u);
    EXPECT_NE(displayNumber(QStringLiteral("DP-1")), displayNumber(QStringLiteral("DP-2")));
    EXPECT_NE(displayNumber(QStringLiteral("HDMI-1")), displayNumber(QStringLiteral("eDP-1")));

    auto &list = ScreenList::instance();
    ASSERT_FALSE(list.screens().isEmpty());
    EXPECT_EQ(list.screens(), QGuiApplication::screens());
    for (QScreen *s : list.screens()) {
        EXPECT_NE(displayNumber(s), 0u);
        EXPECT_EQ(displayNumber(s), displayNumber(s->name()));
        EXPECT_EQ(list.screenForDisplayNumber(displayNumber(s)), s);
    }
    EXPECT_EQ(list.screenForDisplayNumber(12345), nullptr);
}

namespace {
bool xrandr(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("xrandr"), arguments);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
} // namespace

TEST(Screens, AChangeOfTheScreenIsReportedOnce)
{
    auto &list = ScreenList::instance();
    QScreen *screen = list.screens().first();
    const QString output = screen->name();
    const QRect before = screen->geometry();
    int changes = 0;
    auto connection = QObject::connect(&list, &ScreenList::changed, [&] { ++changes; });

    xrandr({QStringLiteral("--newmode"), QStringLiteral("800x600_veltrim"), QStringLiteral("29.50"),
            QStringLiteral("800"), QStringLiteral("824"), QStringLiteral("904"), QStringLiteral("1008"),
            QStringLiteral("600"), QStringLiteral("603"), QStringLiteral("607"), QStringLiteral("624")});
    xrandr({QStringLiteral("--addmode"), output, QStringLiteral("800x600_veltrim")});
    if (!xrandr({QStringLiteral("--output"), output, QStringLiteral("--mode"), QStringLiteral("800x600_veltrim")}))
        GTEST_SKIP() << "this X server cannot change its screen size";

    EXPECT_TRUE(waitFor([&] { return list.screens().first()->geometry().size() == QSize(800, 600); }));
    pump(200);
    EXPECT_EQ(changes, 1) << "geometry, available geometry and the rest come as one change";
    EXPECT_EQ(displayNumber(list.screens().first()), displayNumber(output)) << "same output, same number";

    changes = 0;
    const QString mode = QStringLiteral("%1x%2").arg(before.width()).arg(before.height());
    ASSERT_TRUE(xrandr({QStringLiteral("--output"), output, QStringLiteral("--mode"), mode}));
    EXPECT_TRUE(waitFor([&] { return list.screens().first()->geometry() == before; }));
    pump(200);
    EXPECT_EQ(changes, 1);
    QObject::disconnect(connection);
}
