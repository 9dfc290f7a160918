/*
 * Tests the settings effect preview widget: where a pointer press lands in its model, that a
 * ripple ring is painted at the radius PreviewDrawing::ring gives, and that an expired click is
 * dropped once the view is drawn. The fixture points the shared clock at its own now field, so
 * each test moves time forward by adding to it. The view is rendered onto a black image, and
 * pixels where green dominates stand for drawn effect.
 */
#include "common/AppLanguage.h"
#include "platform/core/Clock.h"
#include "platform/core/UserDefaults.h"
#include "settings/EffectPreviewView.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace veltrim;

namespace {

class EffectPreviewViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        now = 100.0;
        // The lambda captures this, so TearDown must clear the clock source before the fixture is
        // destroyed.
        Clock::setSourceForTesting([this] { return now; });
        UserDefaults::standard().set(QStringLiteral("appLanguage"), QStringLiteral("en"));
    }
    void TearDown() override
    {
        Clock::setSourceForTesting({});
        UserDefaults::standard().remove(QStringLiteral("appLanguage"));
    }

    static QImage render(EffectPreviewView &view)
    {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        // The image is filled black first, so any area the view leaves unpainted never counts as
        // green.
        image.fill(Qt::black);
        view.render(&image);
        return image;
    }

    // Pixels clearly of the effect colour (green dominates).
    static int greenPixels(const QImage &image, const QRect &area)
    {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // A pixel counts when green is above 80 and more than twice both red and blue:
                // (40, 200, 60) counts, (100, 150, 100) does not.
                n += c.green() > 80 && c.green() > 2 * c.red() && c.green() > 2 * c.blue();
            }
        return n;
    }

    double now = 0;
};

TEST_F(EffectPreviewViewTest, UserPressesLandWhereThePointerIs)
{
    EffectPreviewView view;
    view.resize(600, 236);
    view.show();
    QTest::mousePress(&view, Qt::RightButton, {}, QPoint(150, 59));
    auto &model = view.model();
    ASSERT_EQ(model.clicks.size(), 1u);
    EXPECT_TRUE(model.clicks[0].right);
    EXPECT_EQ(model.clicks[0].point, QPointF(150, 59));
    // The cursor is kept as a fraction of the view size: 150 / 600 and 59 / 236 both give 0.25.
    EXPECT_DOUBLE_EQ(model.cursor.x(), 0.25);
    EXPECT_DOUBLE_EQ(model.cursor.y(), 0.25);
    // A press hands control to the user for 2.5 seconds, counted from the clock time of the press.
    EXPECT_DOUBLE_EQ(model.userUntil, now + 2.5);
    QTest::mouseRelease(&view, Qt::RightButton, {}, QPoint(150, 59));
    EXPECT_EQ(model.activeTrail, nullptr);
}

TEST_F(EffectPreviewViewTest, RippleRingIsDrawnAtItsRadiusAndNothingWhileEffectsAreOff)
{
    EffectPreviewView view;
    view.resize(600, 236);
    PreviewStyle style;
    style.trail = false;
    view.setStyle(style);
    auto &model = view.model();
    model.userUntil = 1e9; // the user drives: no arrow in the way
    model.cursor = {0.5, 0.5};
    model.press(false, QSizeF(600, 236), now);
    now += 0.45; // half of the duration
    // The view is 236 tall, so sizes are scaled by 236 / 260; the expected ring is the one
    // PreviewDrawing::ring gives at age 0.45 of 0.9.
    const double s = 236.0 / 260.0;
    const auto ring = PreviewDrawing::ring(0, 0.45, 0.9, 110 * s, s);
    ASSERT_TRUE(ring.visible);
    const QPoint centre(300, 118);
    const QImage image = render(view);
    const int r = int(std::lround(ring.radius));
    // The first probe is a 5 by 5 box straddling the ring's rightmost point on the centre row; the
    // second box sits 8 to 12 pixels further out.
    EXPECT_GT(greenPixels(image, QRect(centre.x() + r - 2, centre.y() - 2, 5, 5)), 3) << "ring 0 at radius " << r;
    EXPECT_EQ(greenPixels(image, QRect(centre.x() + r + 8, centre.y() - 2, 5, 5)), 0) << "nothing beyond the ring";

    style.enabled = false;
    view.setStyle(style);
    const QImage off = render(view);
    EXPECT_EQ(greenPixels(off, off.rect()), 0) << "effects off: only the box and the notice";
    // The press from before is still in clicks after the render with effects off.
    EXPECT_EQ(model.clicks.size(), 1u) << "and nothing is aged while off";
}

TEST_F(EffectPreviewViewTest, ExpiredClickIsGoneAfterTheNextDrawing)
{
    EffectPreviewView view;
    view.resize(600, 236);
    auto &model = view.model();
    model.userUntil = 1e9;
    model.press(false, QSizeF(600, 236), now);
    // 0.9 seconds is the full duration the ring test takes half of, so this render must remove the
    // click and paint nothing where it was.
    now += 0.9;
    const QImage image = render(view);
    EXPECT_TRUE(model.clicks.empty());
    EXPECT_EQ(greenPixels(image, QRect(100, 90, 40, 60)), 0);
}

} // namespace
