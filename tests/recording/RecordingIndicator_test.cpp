// The recording indicator's place and look: where a bar stands on its
// screen, what a stored place may hold, how Pause, Resume and no pause
// button look, and that only a user's drag stores a place.
#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"
#include "platform/x11/Screens.h"
#include "recording/RecordingIndicator.h"

#include "DigitWidths.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QUuid>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace veltrim;
namespace placement = RecordingIndicatorPlacement;

namespace {

// Each test gets its own store file under the scratch folder, named by a fresh UUID, so stored bar
// places never carry over between tests.
std::unique_ptr<UserDefaults> freshStore()
{
    return std::make_unique<UserDefaults>(
        QDir(test::scratchDir())
            .filePath(QStringLiteral("indicator-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))));
}

// Builds a mouse event at a global point and maps it into the target for the local position. The
// button counts as held except on release, matching what a real drag delivers. sendEvent delivers
// synchronously, so the bar has already reacted when the call returns.
void send(QWidget *target, QEvent::Type type, QPointF global, Qt::MouseButton button)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, target->mapFromGlobal(global), target->mapFromGlobal(global), global, button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

// The default place centres the 450-wide bar horizontally and puts it 12 below the top of the
// available area. For the first screen that is 960−225=735 and 0+12. For the second it is
// 1920+1280−225=2975 and 30+12=42. An empty stored value falls back to this default. The key
// appends the unsigned display number in decimal, so 4000000000, beyond the int range, appears in
// full.
TEST(RecordingIndicatorPlacement, EachScreenHasItsOwnDefaultPlaceAndKey)
{
    // Two screens side by side, the second taller and with a panel on top.
    const QRect first(0, 0, 1920, 1040);
    const QRect second(1920, 30, 2560, 1410);
    EXPECT_EQ(placement::defaultOrigin(first), QPoint(960 - 225, 12));
    EXPECT_EQ(placement::defaultOrigin(second), QPoint(1920 + 1280 - 225, 42));
    EXPECT_EQ(placement::origin(second, QVariant()), placement::defaultOrigin(second));
    EXPECT_EQ(placement::key(2), QStringLiteral("recordingIndicatorOrigin.2"));
    EXPECT_EQ(placement::key(4000000000u), QStringLiteral("recordingIndicatorOrigin.4000000000"));
}

// A stored place is rounded and pulled inside the available area so the whole 450 by 54 bar fits.
// For example 2500,1500 becomes 1280−450=830 and 800−54=746.
TEST(RecordingIndicatorPlacement, StoredPlaceIsKeptInsideTheScreen)
{
    const QRect visible(0, 0, 1280, 800);
    struct Case {
        QVariantList stored;
        QPoint expected;
        const char *why;
    };
    const std::vector<Case> cases{
        {{100.0, 40.0}, QPoint(100, 40), "inside: as stored"},
        {{100, 40}, QPoint(100, 40), "whole numbers"},
        {{2500.0, 1500.0}, QPoint(1280 - 450, 800 - 54), "a place of a larger screen, pulled back"},
        {{-300.0, -20.0}, QPoint(0, 0), "left of and above the screen"},
        {{100.4, 39.6}, QPoint(100, 40), "rounded to whole points"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(placement::origin(visible, c.stored), c.expected) << c.why;
    // A screen narrower and lower than the bar: its left and top edges win.
    EXPECT_EQ(placement::origin(QRect(10, 20, 300, 40), QVariantList{500.0, 500.0}), QPoint(10, 20));
}

// Only a list of exactly two finite, reasonably sized numbers is used; anything else gives the
// default place. Texts are not parsed, truth values do not count as numbers, and 1e300 is refused
// rather than clamped.
TEST(RecordingIndicatorPlacement, MalformedStoredValuesAreIgnored)
{
    const QRect visible(0, 0, 1280, 800);
    const QPoint fallback = placement::defaultOrigin(visible);
    const std::vector<std::pair<QVariant, const char *>> malformed{
        {QVariant(), "absent"},
        {QVariantList{100.0}, "one number"},
        {QVariantList{1.0, 2.0, 3.0}, "three numbers"},
        {QVariantList{QStringLiteral("100"), QStringLiteral("40")}, "texts"},
        {QVariantList{true, false}, "truth values"},
        {QVariantList{std::nan(""), 40.0}, "not a number"},
        {QVariantList{std::numeric_limits<double>::infinity(), 40.0}, "infinite"},
        {QVariantList{1e300, 40.0}, "far off"},
        {QVariant(QStringLiteral("100,40")), "a text"},
        {QVariant(100), "a number"},
        {QVariantList{QVariantList{1, 2}, 3}, "nested"},
    };
    for (const auto &[stored, why] : malformed)
        EXPECT_EQ(placement::origin(visible, stored), fallback) << why;
}

// Without a pause button the label is 336 wide; with one it narrows to 224. The background is
// amber only for the "Resume" title and red otherwise, including with no button.
TEST(RecordingIndicatorPlacement, LookForEachPauseTitle)
{
    const IndicatorLook none = indicatorLook(std::nullopt);
    const IndicatorLook pause = indicatorLook(QStringLiteral("Pause"));
    const IndicatorLook resume = indicatorLook(QStringLiteral("Resume"));
    EXPECT_EQ(none.labelWidth, 336);
    EXPECT_FALSE(none.pauseVisible);
    EXPECT_EQ(pause.labelWidth, 224);
    EXPECT_TRUE(pause.pauseVisible);
    EXPECT_EQ(resume.labelWidth, 224);
    const QColor red = QColor::fromRgbF(0.55f, 0.02f, 0.03f, 0.96f);
    const QColor amber = QColor::fromRgbF(0.35f, 0.23f, 0.08f, 0.96f);
    EXPECT_EQ(none.background, red);
    EXPECT_EQ(pause.background, red);
    EXPECT_EQ(resume.background, amber);
}

TEST(RecordingIndicator, ShowsOneBarPerScreenAndUpdatesItInPlace)
{
    auto store = freshStore();
    RecordingIndicator indicator(*store);
    indicator.show(QStringLiteral("● Recording  00:01"), QStringLiteral("Stop"), QStringLiteral("Pause"));
    // One bar per screen, and the first bar belongs to the first screen, since its position is
    // checked against that screen's area.
    const QList<RecordingIndicatorPanel *> panels = indicator.panels();
    ASSERT_EQ(panels.size(), QGuiApplication::screens().size());
    RecordingIndicatorPanel *bar = panels.first();
    const QRect visible = QGuiApplication::screens().first()->availableGeometry();
    EXPECT_EQ(bar->pos(), placement::defaultOrigin(visible));
    EXPECT_EQ(bar->size(), placement::panelSize);
    EXPECT_EQ(bar->label()->text(), QStringLiteral("● Recording  00:01"));
    EXPECT_EQ(bar->label()->width(), 224);
    EXPECT_TRUE(bar->pauseButton()->isVisibleTo(bar));
    EXPECT_EQ(bar->pauseButton()->text(), AppLanguage::text("Pause"));
    EXPECT_EQ(bar->stopButton()->text(), AppLanguage::text("Stop"));
    // The bar must not take keyboard focus from the window being recorded.
    EXPECT_TRUE(bar->windowFlags() & Qt::WindowDoesNotAcceptFocus);

    // Paused: amber, "Resume"; the same bar, not moved.
    bar->move(bar->pos() + QPoint(5, 5));
    const QPoint moved = bar->pos();
    // A paused recording with an automatic stop: a status longer than the
    // narrowed label at the full size, whatever the system's font.
    const QString paused = QStringLiteral("● Recording paused  00:04 / 10:00");
    indicator.show(paused, QStringLiteral("Stop"), QStringLiteral("Resume"));
    ASSERT_EQ(indicator.panels().first(), bar);
    QFont full = bar->label()->font();
    full.setPixelSize(17);
    // This guards the premise: the paused status would overflow the 224-wide label at the full
    // 17-pixel size, so the shrinking path is exercised whatever font the system has.
    ASSERT_GT(QFontMetrics(full).horizontalAdvance(paused), 224) << "the status must not fit at the full size";
    EXPECT_EQ(bar->pos(), moved);
    EXPECT_EQ(bar->pauseButton()->text(), AppLanguage::text("Resume"));
    EXPECT_EQ(bar->look().background, indicatorLook(QStringLiteral("Resume")).background);
    // A status longer than the narrowed label keeps its end (the time): the
    // text gets smaller instead.
    EXPECT_LE(QFontMetrics(bar->label()->font()).horizontalAdvance(bar->label()->text()), bar->label()->width());
    EXPECT_LT(bar->label()->font().pixelSize(), 17);

    // Stopping: no pause button, the label takes its room, red again.
    indicator.show(QStringLiteral("● Stopping recording…"), QStringLiteral("Stop"), std::nullopt);
    EXPECT_FALSE(bar->pauseButton()->isVisibleTo(bar));
    EXPECT_EQ(bar->label()->width(), 336);
    EXPECT_EQ(bar->label()->font().pixelSize(), 17) << "a short status keeps the full size";
    EXPECT_EQ(bar->look().background, indicatorLook(std::nullopt).background);

    // A move that was not the user's drag stored nothing.
    EXPECT_FALSE(store->contains(bar->positionKey()));
    indicator.close();
    EXPECT_FALSE(indicator.isShown());
}

TEST(RecordingIndicator, DragOnTheBackgroundStoresThePlaceWhenItEnds)
{
    auto store = freshStore();
    RecordingIndicator indicator(*store);
    indicator.show(QStringLiteral("● Recording"), QStringLiteral("Stop"), QStringLiteral("Pause"));
    RecordingIndicatorPanel *bar = indicator.panels().first();
    const QPoint origin = bar->pos();
    // The press lands on the status text, so a drag may begin on the label, not only on the bare
    // background.
    const QPointF grip = bar->mapToGlobal(QPointF(30, 27)); // on the status text

    send(bar, QEvent::MouseButtonPress, grip, Qt::LeftButton);
    send(bar, QEvent::MouseMove, grip + QPointF(-100, 200), Qt::LeftButton);
    // The bar moves with each move event by the pointer's offset from the press. The place is
    // written only on release.
    EXPECT_EQ(bar->pos(), origin + QPoint(-100, 200)) << "the bar follows the pointer";
    EXPECT_FALSE(store->contains(bar->positionKey())) << "nothing stored before the drag ends";
    send(bar, QEvent::MouseMove, grip + QPointF(-120, 210), Qt::LeftButton);
    send(bar, QEvent::MouseButtonRelease, grip + QPointF(-120, 210), Qt::LeftButton);
    const QPoint dropped = origin + QPoint(-120, 210);
    // The stored value is the last dropped position, under the key for that screen's display
    // number.
    EXPECT_EQ(store->array(bar->positionKey()), placement::storedValue(dropped));
    const QString key = bar->positionKey();
    EXPECT_EQ(key, placement::key(displayNumber(QGuiApplication::screens().first())));

    // The next show, after a close, stands at the stored place.
    indicator.close();
    indicator.show(QStringLiteral("● Recording"), QStringLiteral("Stop"), std::nullopt);
    // The next show places the bar at the stored place, clamped into the first screen's available
    // area.
    EXPECT_EQ(indicator.panels().first()->pos(),
              placement::clamped(dropped, QGuiApplication::screens().first()->availableGeometry()));
}

TEST(RecordingIndicator, ButtonsCallTheirCallbacksAndMayCloseTheIndicator)
{
    auto store = freshStore();
    RecordingIndicator indicator(*store);
    int stops = 0, pauses = 0;
    indicator.stopRequested = [&] {
        ++stops;
        // Closing from inside the button's own callback must work, and must leave no bars listed
        // right away.
        indicator.close(); // as the positioning preview's Done does
    };
    indicator.pauseRequested = [&] { ++pauses; };
    indicator.show(QStringLiteral("● Recording indicator · Drag to move"), QStringLiteral("Done"),
                   QStringLiteral("Pause"));
    RecordingIndicatorPanel *bar = indicator.panels().first();
    const QPoint origin = bar->pos();
    bar->pauseButton()->click();
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(bar->stopButton()->text(), AppLanguage::text("Done"));
    bar->stopButton()->click();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(indicator.isShown());
    EXPECT_TRUE(indicator.panels().isEmpty());
    // Flushing deferred deletes destroys the closed bars, which were removed with deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The callbacks stay for the next show.
    indicator.show(QStringLiteral("● Recording"), QStringLiteral("Stop"), std::nullopt);
    indicator.panels().first()->stopButton()->click();
    EXPECT_EQ(stops, 2);
    // A fresh store held no place, so the first show used the default origin.
    EXPECT_EQ(origin, placement::defaultOrigin(QGuiApplication::screens().first()->availableGeometry()));
}

TEST(RecordingIndicator, BarsStayTheSameUntilTheNextShowing)
{
    auto store = freshStore();
    RecordingIndicator indicator(*store);
    indicator.show(QStringLiteral("● Recording  00:03"), QStringLiteral("Stop"), QStringLiteral("Pause"));
    const QList<RecordingIndicatorPanel *> before = indicator.panels();
    // These are the window ids the recording leaves out of its picture. They must stay the same
    // while the indicator is shown.
    const QSet<quint32> windows = indicator.windowIDs();
    QPointer<RecordingIndicatorPanel> first = before.first();

    // Screens changing while shown: the same bars, the same windows (the
    // ones the recording leaves out of its picture).
    emit ScreenList::instance().changed();
    // After a screen change and a flush of deferred deletes, the guarded pointer would be null if
    // the bars had been rebuilt.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    indicator.show(QStringLiteral("● Recording  00:04"), QStringLiteral("Stop"), QStringLiteral("Pause"));
    ASSERT_TRUE(first);
    EXPECT_EQ(indicator.panels(), before);
    EXPECT_EQ(indicator.windowIDs(), windows);
    EXPECT_EQ(first->label()->text(), QStringLiteral("● Recording  00:04"));

    // The next showing after a close makes them for the screens present.
    indicator.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closing schedules the bars for deletion, and the flush destroys them, so the QPointer is now
    // null.
    EXPECT_FALSE(first);
    indicator.show(QStringLiteral("● Recording  00:05"), QStringLiteral("Stop"), std::nullopt);
    // The next show after a close builds bars again for the screens present then.
    EXPECT_EQ(indicator.panels().size(), QGuiApplication::screens().size());
    indicator.close();
}

// The running time changes every second: whatever font the program has,
// its digits are drawn at one width, so the text does not jitter.
TEST(RecordingIndicator, RunningTimeDigitsShareOneWidth)
{
    const QFont original = QApplication::font();
    // The program's own font is tried, plus up to two installed fonts whose digits differ in
    // width. The ASSERT needs at least one such font, or the check proves nothing.
    const QList<QFont> fonts = QList<QFont>{original} + test::fontsWithUnevenDigits(2);
    ASSERT_GT(fonts.size(), 1) << "no installed font with digits of different widths to try";
    for (const QFont &font : fonts) {
        SCOPED_TRACE(font.family().toStdString());
        // The font is set for the whole application before the indicator is built, so the label
        // starts from it. The original font is restored after the loop.
        QApplication::setFont(font);
        auto store = freshStore();
        RecordingIndicator indicator(*store);
        indicator.show(QStringLiteral("● Recording  01:11 / 10:00"), QStringLiteral("Stop"), QStringLiteral("Pause"));
        const QFont shown = indicator.panels().first()->label()->font();
        // Whatever font the application has, the label's digits must share one width, and the
        // label must be bold.
        EXPECT_TRUE(test::digitsShareOneWidth(shown)) << QFontInfo(shown).family().toStdString();
        EXPECT_TRUE(shown.bold());
        indicator.close();
    }
    QApplication::setFont(original);
}

TEST(RecordingIndicator, ButtonTitlesAreTranslated)
{
    // Each button title needs a translation under the "Settings" context in each of the six
    // language codes.
    for (const char *title : {"Stop", "Pause", "Resume", "Done"})
        for (const QString &code : {QStringLiteral("ja"), QStringLiteral("ko"), QStringLiteral("zh-Hant"),
                                    QStringLiteral("de"), QStringLiteral("pt-BR"), QStringLiteral("es")})
            EXPECT_TRUE(AppLanguage::translation(code, QStringLiteral("Settings"), QString::fromLatin1(title)))
                << title << " " << code.toStdString();
}
