// The countdown panel: where it goes (pure), and on a display of its own how
// it shows: above other windows, clicks passing through, never focused.
#include "../../e2e/OwnDisplay.h"
#include "platform/x11/Screens.h"
#include "recording/CountdownPanel.h"

#include "DigitWidths.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

// Xlib's macros after Qt's headers.
#include "../../platform/x11/XHelpers.h"

using namespace veltrim;

namespace {

TEST(CountdownPanelFrame, CentredOnTheScreenElseTheMainScreenElseAFixedRectangle)
{
    struct Row {
        const char *name;
        std::optional<QRect> screen;
        std::optional<QRect> main;
        QRect expected;
    };
    const std::vector<Row> rows{
        {"on the recorded screen", QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), QRect(860, 440, 200, 200)},
        {"on a second screen", QRect(1920, 0, 1280, 1024), QRect(0, 0, 1920, 1080), QRect(2460, 412, 200, 200)},
        {"odd sizes round towards the top left", QRect(0, 0, 1001, 777), std::nullopt, QRect(400, 288, 200, 200)},
        {"no screen: the main screen", std::nullopt, QRect(0, 0, 1440, 900), QRect(620, 350, 200, 200)},
        {"no screen at all", std::nullopt, std::nullopt, QRect(300, 200, 200, 200)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CountdownPanel::frame(row.screen, row.main), row.expected);
    }
}

TEST(CountdownPanelOnX11, ShowsTheCountAboveOtherWindowsTakingNoClicksAndNoFocus)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    test::XClient x;
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    CountdownPanel panel(CountdownPanel::frameFor(displayNumber(screen)));
    EXPECT_EQ(panel.geometry(), QRect(860, 440, 200, 200));
    panel.setLabel(QStringLiteral("3"));
    panel.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.window()));

    // Another program's window opened afterwards, right over the panel.
    const Window later = x.createWindow(QRect(800, 400, 320, 320), Qt::blue);
    x.map(later);
    const Window own = Window(panel.windowNumber());
    EXPECT_TRUE(test::waitFor([&] { return x.above(own, later); })) << "kept above";
    QTest::qWait(100);

    // White digits on the dark square (over blue: 80 % black).
    int white = 0;
    for (int y = 470; y < 610; y += 2)
        for (int xx = 900; xx < 1020; xx += 2)
            white += x.pixel(xx, y) == QColor(Qt::white) ? 1 : 0;
    EXPECT_GT(white, 20) << "the digit";
    const QColor corner = x.pixel(864, 444);
    EXPECT_LT(corner.red() + corner.green() + corner.blue(), 110) << "the dark square";

    if (const QString folder = qEnvironmentVariable("VELTRIM_SAVE_FRAMES"); !folder.isEmpty())
        screen->grabWindow(0, 760, 340, 400, 400).save(folder + QStringLiteral("/countdown.png"));

    // A click on the panel reaches the window below it.
    x.warp(960, 540);
    x.click(1);
    XEvent press;
    EXPECT_TRUE(x.waitForEvent(later, ButtonPress, &press));
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x.display, &focus, &revert);
    EXPECT_NE(focus, own) << "never focused";
    EXPECT_NE(QGuiApplication::focusWindow(), panel.window()->windowHandle());

    panel.setLabel(QStringLiteral("2"));
    EXPECT_EQ(panel.label(), QStringLiteral("2"));
    panel.close();
    EXPECT_FALSE(panel.isVisible());
    x.destroy(later);
}

// The count's digits are of one width whatever font the program has, as
// every number of the program that changes in place.
TEST(CountdownPanelOnX11, DigitsShareOneWidth)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    const QFont original = QGuiApplication::font();
    const QList<QFont> fonts = QList<QFont>{original} + test::fontsWithUnevenDigits(2);
    for (const QFont &font : fonts) {
        SCOPED_TRACE(font.family().toStdString());
        QGuiApplication::setFont(font);
        CountdownPanel panel(CountdownPanel::frame(QRect(0, 0, 800, 600), std::nullopt));
        EXPECT_TRUE(test::digitsShareOneWidth(panel.labelFont()));
        EXPECT_EQ(panel.labelFont().pixelSize(), 132);
        EXPECT_TRUE(panel.labelFont().bold());
    }
    QGuiApplication::setFont(original);
}

} // namespace
