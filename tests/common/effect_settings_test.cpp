// The effect values model: reading stored values of any type and range, and
// the saving rules.
#include "platform/core/UserDefaults.h"
#include "common/EffectSettings.h"
#include "common/SettingsKeys.h"

#include "TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace veltrim;

namespace {

// Each Store writes to its own file in the scratch folder, named effects-1, effects-2 and so on.
// No case sees values left by an earlier one, and keys that were never set read only the
// registered defaults.
struct Store {
    Store()
        : defaults(QDir(test::scratchDir()).filePath(QStringLiteral("effects-%1").arg(++serial)))
    {
        // Missing keys read these registered values. The first test depends on this, and so does
        // every clamping case whose expected result is a default, such as NaN reading 110.
        defaults.registerDefaults(registeredDefaults());
    }
    // One counter is shared by all Stores in the process. It is pre-incremented, so the first file
    // is effects-1 and no two Stores share a name.
    static inline int serial = 0;
    UserDefaults defaults;
};

// These are stored as values and passed to setters to show how non-finite input is read: NaN falls
// back to the default, while each infinity clamps to the matching bound.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

} // namespace

// Nothing is stored here, so every getter reports its registered default. Colour index 0 maps to
// the colour (52, 199, 89), and both click effects read as ripple.
TEST(EffectSettings, MissingValuesReadTheRegisteredDefaults)
{
    Store store;
    EffectSettings settings(store.defaults);
    settings.load();
    EXPECT_EQ(settings.colorIndex(), 0);
    EXPECT_EQ(settings.color(), QColor(52, 199, 89));
    EXPECT_DOUBLE_EQ(settings.diameter(), 110);
    EXPECT_DOUBLE_EQ(settings.duration(), 0.9);
    EXPECT_EQ(settings.leftEffect(), ClickEffect::ripple);
    EXPECT_EQ(settings.rightEffect(), ClickEffect::ripple);
    EXPECT_TRUE(settings.trails());
    EXPECT_DOUBLE_EQ(settings.trailWidth(), 4);
    EXPECT_FALSE(settings.keepTrails());
    EXPECT_FALSE(settings.spotlight());
    EXPECT_DOUBLE_EQ(settings.spotlightDiameter(), 64);
    EXPECT_DOUBLE_EQ(settings.spotlightOpacity(), 0.22);
}

TEST(EffectSettings, StoredValuesOfAnyTypeAreCoercedAndClamped)
{
    struct Case {
        const char *key;
        QVariant stored;
        // The expected value is a double even for index getters, so one comparison covers every
        // key.
        double expected; // the value read back through the matching getter
    };
    // Worked rules: diameter clamps to [50, 220], so 300 gives 220 and -5 gives 50. Text with no
    // number reads 0 and then clamps, so "abc" gives 50, while "80 pt" reads its leading 80.
    // Colour indexes drop the fraction (2.9 gives 2) and clamp to [0, 3]. Opacity clamps to [0.08,
    // 0.6].
    const Case cases[] = {
        {"diameter", 110.7, 110.7},
        {"diameter", 300, 220},
        {"diameter", -5, 50},
        {"diameter", 1e9, 220},
        {"diameter", QStringLiteral("abc"), 50}, // text that is no number reads 0
        {"diameter", QStringLiteral("80 pt"), 80},
        {"diameter", notANumber, 110}, // no number: the default
        {"diameter", infinity, 220},   // infinities clamp like any value out of range
        {"diameter", -infinity, 50},
        {"diameter", true, 50},
        {"diameter", QVariantList{1, 2}, 50},
        {"duration", 0.1, 0.3},
        {"duration", 4, 4},
        {"duration", QStringLiteral("NaN"), 0.9},
        {"duration", infinity, 4},
        {"duration", -infinity, 0.3},
        {"duration", QByteArray("2.5"), 2.5},
        {"color", 2, 2},
        {"color", 2.9, 2},
        {"color", 7, 3},
        {"color", -5, 0},
        {"color", QStringLiteral("abc"), 0},
        {"color", notANumber, 0},
        {"color", 1e30, 3},
        {"leftClickEffect", 7, 3},
        {"leftClickEffect", -1, 0},
        {"rightClickEffect", 2, 2},
        {"rightClickEffect", QStringLiteral("1"), 1},
        {"trailWidth", 4.5, 4.5},
        {"trailWidth", 0, 1},
        {"trailWidth", 25, 20},
        {"trailWidth", infinity, 20},
        {"trailWidth", -infinity, 1},
        {"pointerDiameter", 10, 24},
        {"pointerDiameter", 1e9, 160},
        {"pointerDiameter", infinity, 160},
        {"pointerDiameter", -infinity, 24},
        {"pointerOpacity", 0.6, 0.6},
        {"pointerOpacity", 0.01, 0.08},
        {"pointerOpacity", QStringLiteral("-5"), 0.08},
        {"pointerOpacity", notANumber, 0.22},
        {"pointerOpacity", infinity, 0.6},
        {"pointerOpacity", -infinity, 0.08},
    };
    // A fresh Store per case keeps one stored value from leaking into the next case's read.
    for (const Case &c : cases) {
        Store store;
        store.defaults.set(QString::fromLatin1(c.key), c.stored);
        EffectSettings s(store.defaults);
        s.load();
        const std::string key = c.key;
        // The getter is chosen by key; a key not listed here would leave the value at 0.
        double value = 0;
        if (key == "diameter")
            value = s.diameter();
        else if (key == "duration")
            value = s.duration();
        else if (key == "color")
            value = s.colorIndex();
        else if (key == "leftClickEffect")
            value = s.leftEffectIndex();
        else if (key == "rightClickEffect")
            value = s.rightEffectIndex();
        else if (key == "trailWidth")
            value = s.trailWidth();
        else if (key == "pointerDiameter")
            value = s.spotlightDiameter();
        else if (key == "pointerOpacity")
            value = s.spotlightOpacity();
        // The message names the key, the stored value and its type, so a failing row in the table
        // can be found.
        EXPECT_DOUBLE_EQ(value, c.expected)
            << key << " = " << c.stored.toString().toStdString() << " (" << c.stored.typeName() << ")";
        // A value out of range stays stored as it was until the next save.
        EXPECT_EQ(store.defaults.object(QString::fromLatin1(c.key)).typeId(), c.stored.typeId()) << key;
    }
}

// The same stored value goes into all three switch keys, and each switch must read it the same
// way. Text is read by word ("YES" is on, "no" and "abc" are off), and nonzero numbers such as 2
// or 0.5 are on.
TEST(EffectSettings, SwitchesReadStoredTruthValuesOfAnyType)
{
    struct Case {
        QVariant stored;
        bool on;
    };
    const Case cases[] = {{true, true},
                          {false, false},
                          {0, false},
                          {2, true},
                          {QStringLiteral("YES"), true},
                          {QStringLiteral("no"), false},
                          {QStringLiteral("abc"), false},
                          {0.5, true}};
    for (const Case &c : cases) {
        Store store;
        store.defaults.set(QStringLiteral("showDragTrail"), c.stored);
        store.defaults.set(QStringLiteral("retainTrail"), c.stored);
        store.defaults.set(QStringLiteral("showPointerHighlight"), c.stored);
        EffectSettings s(store.defaults);
        s.load();
        EXPECT_EQ(s.trails(), c.on) << c.stored.toString().toStdString();
        EXPECT_EQ(s.keepTrails(), c.on) << c.stored.toString().toStdString();
        EXPECT_EQ(s.spotlight(), c.on) << c.stored.toString().toStdString();
    }
}

// Only trail width and spotlight diameter are rounded on save (4.5 gives 5, 64.5 gives 65).
// Diameter 110.7, opacity 0.335 and duration 1.25 are written back unchanged.
TEST(EffectSettings, SavingRoundsOnlyTrailWidthAndSpotlightSize)
{
    Store store;
    store.defaults.set(QStringLiteral("trailWidth"), 4.5);
    store.defaults.set(QStringLiteral("diameter"), 110.7);
    store.defaults.set(QStringLiteral("pointerDiameter"), 64.5);
    store.defaults.set(QStringLiteral("pointerOpacity"), 0.335);
    store.defaults.set(QStringLiteral("duration"), 1.25);
    EffectSettings s(store.defaults);
    s.load();
    EXPECT_DOUBLE_EQ(s.trailWidth(), 4.5);
    s.save();
    EXPECT_DOUBLE_EQ(store.defaults.real(QStringLiteral("trailWidth")), 5);
    // Saving also updates the in-memory value, so the getter reads 5 after the save and not the
    // 4.5 it loaded.
    EXPECT_DOUBLE_EQ(s.trailWidth(), 5) << "the rounded width is kept";
    EXPECT_DOUBLE_EQ(store.defaults.real(QStringLiteral("pointerDiameter")), 65);
    EXPECT_DOUBLE_EQ(store.defaults.real(QStringLiteral("diameter")), 110.7);
    EXPECT_DOUBLE_EQ(store.defaults.real(QStringLiteral("pointerOpacity")), 0.335);
    EXPECT_DOUBLE_EQ(store.defaults.real(QStringLiteral("duration")), 1.25);

    // An out-of-range stored value is replaced by the clamped one at a save.
    Store other;
    // Out-of-range values are clamped only on read until the save, which then writes diameter 300
    // as 220 and effect index 7 as 3.
    other.defaults.set(QStringLiteral("diameter"), 300);
    other.defaults.set(QStringLiteral("leftClickEffect"), 7);
    EffectSettings t(other.defaults);
    t.load();
    t.save();
    EXPECT_DOUBLE_EQ(other.defaults.real(QStringLiteral("diameter")), 220);
    EXPECT_EQ(other.defaults.integer(QStringLiteral("leftClickEffect")), 3);
    // The save writes keys that were never set, such as showDragTrail, not only the ones that were
    // stored.
    EXPECT_TRUE(other.defaults.contains(QStringLiteral("showDragTrail")));
}

// Halves round away from zero in both directions: -2.5 gives -3 and 4.5 gives 5, not the nearest
// even number. Values below a half, such as 4.49, round down to 4.
TEST(EffectSettings, RoundingHalvesAwayFromZero)
{
    const std::pair<double, double> cases[] = {{4.5, 5},   {4.49, 4},  {5.5, 6}, {63.5, 64},
                                               {-2.5, -3}, {-4.5, -5}, {20, 20}, {0.5, 1}};
    for (const auto &[value, rounded] : cases)
        EXPECT_DOUBLE_EQ(EffectSettings::roundHalfAwayFromZero(value), rounded) << value;
}

TEST(EffectSettings, SettersClampAndKeepWhatCannotBeShown)
{
    Store store;
    EffectSettings s(store.defaults);
    s.load();
    // Setters clamp just as load does: 10 becomes 50. NaN then leaves the diameter at 50, and each
    // infinity goes to its bound.
    s.setDiameter(10);
    EXPECT_DOUBLE_EQ(s.diameter(), 50);
    s.setDiameter(notANumber);
    EXPECT_DOUBLE_EQ(s.diameter(), 50);
    s.setDiameter(infinity);
    EXPECT_DOUBLE_EQ(s.diameter(), 220);
    s.setDiameter(-infinity);
    EXPECT_DOUBLE_EQ(s.diameter(), 50);
    s.setSpotlightOpacity(0.9);
    EXPECT_DOUBLE_EQ(s.spotlightOpacity(), 0.6);
    // Colour index 9 clamps to 3, and the colour follows the clamped index as (255, 204, 0).
    s.setColorIndex(9);
    EXPECT_EQ(s.colorIndex(), 3);
    EXPECT_EQ(s.color(), QColor(255, 204, 0));
    s.setRightEffectIndex(5);
    // For 5 the index reads -1 while the effect falls back to ripple. Index 3 selects none.
    // effect(true) reads the right-click effect, so effect(false) stays ripple.
    EXPECT_EQ(s.rightEffectIndex(), -1);
    EXPECT_EQ(s.rightEffect(), ClickEffect::ripple);
    s.setRightEffectIndex(3);
    EXPECT_EQ(s.effect(true), ClickEffect::none);
    EXPECT_EQ(s.effect(false), ClickEffect::ripple);
}
