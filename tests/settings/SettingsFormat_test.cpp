/*
 * Tests the settings formatting helpers: the window height taken from the visible screen height,
 * value labels in points, percent and seconds, the zoom title with the display language's decimal
 * separator, and %@ substitution. LanguageScope sets or removes appLanguage for one block and
 * always removes it on exit.
 */
#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"
#include "settings/SettingsFormat.h"

#include <gtest/gtest.h>

using namespace veltrim;

namespace {

class LanguageScope
{
public:
    explicit LanguageScope(const std::optional<QString> &code)
    {
        if (code)
            UserDefaults::standard().set(QStringLiteral("appLanguage"), *code);
        else
            UserDefaults::standard().remove(QStringLiteral("appLanguage"));
    }
    ~LanguageScope() { UserDefaults::standard().remove(QStringLiteral("appLanguage")); }
};

TEST(SettingsWindowHeight, FollowsTheVisibleHeightWithinItsBounds)
{
    struct Case {
        std::optional<double> visible;
        int height;
    };
    // The cases fit visible height minus 60, kept within 560 to 760, and 760 when the height is
    // unknown: 700 gives 640, 900 gives 760, and 619.5 gives 560.
    const Case cases[] = {{700, 640}, {900, 760}, {500, 560}, {std::nullopt, 760}, {820, 760}, {619.5, 560}};
    for (const Case &c : cases)
        EXPECT_EQ(settingsWindowHeight(c.visible), c.height) << (c.visible ? *c.visible : -1);
}

TEST(ValueLabels, CutPointsRoundPercentAndKeepOneDecimalOfSeconds)
{
    LanguageScope english(QStringLiteral("en"));
    // Points are cut, not rounded (110.7 gives 110, 4.5 gives 4); percent is rounded (0.225 gives
    // 23); seconds always keep one decimal (4 gives 4.0).
    EXPECT_EQ(pointsLabel(110.7), QStringLiteral("110 pt"));
    EXPECT_EQ(pointsLabel(4.5), QStringLiteral("4 pt"));
    EXPECT_EQ(pointsLabel(220), QStringLiteral("220 pt"));
    EXPECT_EQ(percentLabel(0.6), QStringLiteral("60 %"));
    EXPECT_EQ(percentLabel(0.08), QStringLiteral("8 %"));
    EXPECT_EQ(percentLabel(0.225), QStringLiteral("23 %"));
    EXPECT_EQ(secondsLabel(4), QStringLiteral("4.0 s"));
    EXPECT_EQ(secondsLabel(0.9), QStringLiteral("0.9 s"));
}

TEST(ZoomMagnificationTitle, UsesTheDisplayLanguagesDecimalSeparator)
{
    {
        LanguageScope german(QStringLiteral("de"));
        EXPECT_EQ(zoomMagnificationTitle(2.5), QStringLiteral("2,5×"));
        // A whole magnification drops the decimal part in both languages.
        EXPECT_EQ(zoomMagnificationTitle(2), QStringLiteral("2×"));
        EXPECT_EQ(zoomMagnificationTitle(1.5), QStringLiteral("1,5×"));
    }
    {
        LanguageScope english(QStringLiteral("en"));
        EXPECT_EQ(zoomMagnificationTitle(2.5), QStringLiteral("2.5×"));
        EXPECT_EQ(zoomMagnificationTitle(4), QStringLiteral("4×"));
    }
}

TEST(Formatted, ReplacesThePlaceholderOnce)
{
    EXPECT_EQ(formatted(QStringLiteral("Installed version %@"), QStringLiteral("2.1.0 (57)")),
              QStringLiteral("Installed version 2.1.0 (57)"));
    // Without %@, the wording comes back unchanged.
    EXPECT_EQ(formatted(QStringLiteral("no placeholder"), QStringLiteral("x")), QStringLiteral("no placeholder"));
}

} // namespace
