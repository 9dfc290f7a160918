// Checks of the end-to-end harness itself against a real X server and
// compositing manager: the effect checks rely on these measurements.
#include "OwnDisplay.h"
#include "Pixels.h"
#include "Processes.h"
#include "XScreen.h"

#include <gtest/gtest.h>

using namespace veltrim::e2e;

TEST(Harness, TestWindowReportsXTestButtonsAndShowsItsColour)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    // The fixed coordinates below assume a 1920 by 1080 screen, so a different size fails here
    // instead of as puzzling misses later.
    ASSERT_EQ(x.size(), QSize(1920, 1080));

    TestWindow window(QRect(300, 200, 400, 300), QColor(12, 200, 99));
    QString error;
    ASSERT_TRUE(window.start(&error)) << error.toStdString();
    // Polls whole-screen grabs until the window's middle pixel shows its colour, so no input is
    // sent before the window is on screen.
    ASSERT_TRUE(waitUntil([&] { return x.grab().at(500, 350) == window.color(); }, 2000))
        << "seen " << toString(x.grab().at(500, 350)).toStdString();

    // The window's origin is 300,200, so root 310,480 is local 10,280 and root 690,210 is local
    // 390,10: points near opposite corners that check both axes.
    x.moveTo({310, 480});
    x.click(1);
    x.moveTo({690, 210});
    x.click(3);
    // Each click gives a press and a release, so two clicks must give exactly four records.
    ASSERT_TRUE(window.waitForEvents(4, 2000));
    const QList<ButtonRecord> events = window.events();
    ASSERT_EQ(events.size(), 4);
    struct Expected {
        bool press;
        int button;
        QPoint local, root;
    } const expected[] = {
        {true, 1, {10, 280}, {310, 480}},
        {false, 1, {10, 280}, {310, 480}},
        {true, 3, {390, 10}, {690, 210}},
        {false, 3, {390, 10}, {690, 210}},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].press, expected[i].press);
        EXPECT_EQ(events[i].button, expected[i].button);
        EXPECT_EQ(events[i].local, expected[i].local);
        EXPECT_EQ(events[i].root, expected[i].root);
    }
    // A click outside the window does not reach it.
    x.moveTo({900, 900});
    x.click(1);
    // There is no event to wait for here, so a fixed pause gives any stray event time to arrive
    // and show up as a fifth record.
    sleepMs(200);
    EXPECT_EQ(window.events().size(), 4);
}

// A translucent window of known colour and opacity, laid over a white and a
// black window, must measure back as that colour and opacity.
TEST(Harness, MeasuresOpacityAndColourOfATranslucentWindow)
{
    VELTRIM_E2E_ON_OWN_DISPLAY();
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    // Blending needs a compositing manager; without one the translucent window would read back as
    // a plain colour and the measurements below would mean nothing.
    ASSERT_TRUE(x.compositorRunning());

    TestWindow white(QRect(100, 100, 400, 400), Qt::white);
    TestWindow black(QRect(500, 100, 400, 400), Qt::black);
    QString error;
    ASSERT_TRUE(white.start(&error)) << error.toStdString();
    ASSERT_TRUE(black.start(&error)) << error.toStdString();

    struct Case {
        double alpha;
        QColor color;
        bool green;
    } const cases[] = {
        {0.28, QColor(52, 199, 89), true},
        {0.85, QColor(52, 199, 89), true},
        {0.28, QColor(0, 122, 255), false},
        {0.5, QColor(255, 59, 48), false},
    };
    // Each case lays a window at 300..699 by 200..399 across the seam of the two backgrounds, so
    // onWhite (380..419, 280..319) lies over white and onBlack (580..619) over black.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alpha);
        SCOPED_TRACE(c.color.name().toStdString());
        QColor translucent = c.color;
        translucent.setAlphaF(c.alpha);
        TestWindow over(QRect(300, 200, 400, 200), translucent);
        ASSERT_TRUE(over.start(&error)) << error.toStdString();
        const QRect onWhite(380, 280, 40, 40), onBlack(580, 280, 40, 40);
        Rgb w, b;
        ASSERT_TRUE(waitUntil(
            [&] {
                const Shot s = x.grab();
                w = medianColor(s, onWhite);
                b = medianColor(s, onBlack);
                // Both samples must have changed from the plain backgrounds, which shows that the
                // new window covers both of them before anything is measured.
                return w != white.color() && b != black.color();
            },
            2000));
        sleepMs(100); // let the compositing manager finish its frame
        const Shot s = x.grab();
        w = medianColor(s, onWhite);
        b = medianColor(s, onBlack);
        // The two samples are measured together to get the opacity, and the colour is then worked
        // back from the sample over black with that opacity.
        const double a = alphaOverWhiteAndBlack(w, b);
        EXPECT_NEAR(a, c.alpha, 0.01);
        const Rgb under = colorUnder(b, a);
        // The recovered colour may differ by at most 4 in its worst channel, which leaves room for
        // rounding in the blend.
        EXPECT_LE(distance(under, {c.color.red(), c.color.green(), c.color.blue()}), 4)
            << toString(under).toStdString();
        EXPECT_EQ(isGreen(under), c.green);
    }
}

TEST(Harness, GrabsOfPartsMatchTheWholeScreen)
{
    // Without a compositing manager the screen is drawn directly, so this test expects
    // compositorRunning() to be false.
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--no-compositor"));
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    EXPECT_FALSE(x.compositorRunning());
    TestWindow window(QRect(1000, 600, 300, 200), QColor(200, 30, 40));
    QString error;
    ASSERT_TRUE(window.start(&error)) << error.toStdString();
    sleepMs(100);
    const Shot whole = x.grab();
    // The part spans 950..1049 by 550..649 and so straddles the window's top-left corner at
    // 1000,600.
    const Shot part = x.grab(QRect(950, 550, 100, 100));
    ASSERT_FALSE(part.isNull());
    EXPECT_EQ(part.image.size(), QSize(100, 100));
    EXPECT_EQ(compare(whole, part, 0).count, 0);
    // Shot::at takes root coordinates, so 1000,600 is the window's first pixel and 999,599 the
    // pixel diagonally outside it.
    EXPECT_EQ(part.at(1000, 600), window.color());
    EXPECT_NE(part.at(999, 599), window.color());
    // A part reaching past the screen's edge is cut to the screen.
    EXPECT_EQ(x.grab(QRect(1900, 1060, 100, 100)).image.size(), QSize(20, 20));
}
