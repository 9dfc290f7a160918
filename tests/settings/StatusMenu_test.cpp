/*
 * Checks StatusMenu: its entry order with and without the two update entries, enabling that
 * follows the recorder, which callback each item runs, retitling in another language, and the dark
 * palette and drawing of disabled entries. The constructor's bool adds the update entries; the
 * braced list gives the callbacks in order, and empty ones do nothing. entries() flattens a menu
 * into text lines so a whole menu compares as one list. SetUp pins English so texts match literal
 * strings.
 */
#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"
#include "settings/Neon.h"
#include "settings/StatusMenu.h"

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <gtest/gtest.h>

using namespace veltrim;

namespace {

// The menu as the user reads it: titles, with "-" for a separator and the
// shortcut after a tab.
QStringList entries(const QMenu *menu)
{
    // A separator becomes "-"; a shortcut follows its title after a tab in portable form, such as
    // "Ctrl+Q".
    QStringList out;
    for (const QAction *a : menu->actions()) {
        if (a->isSeparator())
            out << QStringLiteral("-");
        else
            out << a->text() + (a->shortcut().isEmpty() ? QString()
                                                        : u'\t' + a->shortcut().toString(QKeySequence::PortableText));
    }
    return out;
}

class StatusMenuTest : public ::testing::Test
{
protected:
    void SetUp() override { UserDefaults::standard().set(QStringLiteral("appLanguage"), QStringLiteral("en")); }
    void TearDown() override { UserDefaults::standard().remove(QStringLiteral("appLanguage")); }
};

TEST_F(StatusMenuTest, ItemOrderInBothBuilds)
{
    StatusMenu store(false, {});
    // The empty string is the zoom submenu's entry at index 4, which has no text until
    // showZoomEntry gives it one.
    EXPECT_EQ(entries(store.menu()),
              (QStringList{QStringLiteral("Enable pointer and click effects"), QStringLiteral("Settings…\tCtrl+,"),
                           QStringLiteral("Start Recording"), QStringLiteral("Stop Recording"), QString(),
                           QStringLiteral("-"), QStringLiteral("Quit Veltrim\tCtrl+Q")}));
    EXPECT_TRUE(store.updateMenuItem.isNull());
    EXPECT_TRUE(store.updateNotificationsItem.isNull());

    StatusMenu direct(true, {});
    EXPECT_EQ(
        entries(direct.menu()),
        (QStringList{QStringLiteral("Enable pointer and click effects"), QStringLiteral("Settings…\tCtrl+,"),
                     QStringLiteral("Start Recording"), QStringLiteral("Stop Recording"), QString(),
                     QStringLiteral("-"), QStringLiteral("Check for Updates…"), QStringLiteral("Update Notifications…"),
                     QStringLiteral("-"), QStringLiteral("Quit Veltrim\tCtrl+Q")}));
    EXPECT_TRUE(direct.settingsMenuItem->isShortcutVisibleInContextMenu());
    EXPECT_TRUE(direct.enabledItem->isChecked());
    EXPECT_EQ(direct.menu()->actions().at(4), direct.screenZoomMenu.data());
}

TEST_F(StatusMenuTest, RecordingItemsFollowTheRecorder)
{
    StatusMenu menu(false, {});
    // Nothing to start or stop until the recorder reports its state.
    EXPECT_FALSE(menu.startRecordItem->isEnabled());
    EXPECT_FALSE(menu.stopRecordItem->isEnabled());
    for (bool canRecord : {true, false}) {
        for (bool idle : {true, false}) {
            // Start is enabled only when the recorder is idle and can record; Stop is enabled
            // whenever it is not idle.
            menu.followRecorder(idle, canRecord);
            // A build that cannot capture offers no start.
            EXPECT_EQ(menu.startRecordItem->isEnabled(), idle && canRecord) << idle << canRecord;
            EXPECT_EQ(menu.stopRecordItem->isEnabled(), !idle) << idle << canRecord;
            EXPECT_TRUE(menu.settingsMenuItem->isEnabled()) << idle;
        }
    }
}

TEST_F(StatusMenuTest, ItemsRunTheirActionsAndOnlyARealOpeningCounts)
{
    int toggles = 0, settings = 0, starts = 0, stops = 0, quits = 0, opened = 0;
    // Callbacks in order: toggle, settings, start, stop, two left empty, quit, then one run on a
    // real opening.
    StatusMenu menu(true, {[&] { ++toggles; },
                           [&] { ++settings; },
                           [&] { ++starts; },
                           [&] { ++stops; },
                           {},
                           {},
                           [&] { ++quits; },
                           [&] { ++opened; }});
    menu.followRecorder(true, true);
    menu.enabledItem->trigger();
    menu.settingsMenuItem->trigger();
    menu.startRecordItem->trigger();
    menu.quitMenuItem->trigger();
    menu.updateMenuItem->trigger(); // no action given: nothing happens
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(quits, 1);

    // A tray host reading the entries ahead of time.
    emit menu.menu()->aboutToShow();
    EXPECT_EQ(opened, 0);
    menu.menu()->popup(QPoint(10, 10));
    QApplication::processEvents();
    EXPECT_EQ(opened, 1);
    menu.menu()->hide();
}

TEST_F(StatusMenuTest, RetitlesInTheNewLanguage)
{
    StatusMenu menu(true, {});
    // Stored language switched to German; retitle then reads it for every entry, including the
    // update ones.
    UserDefaults::standard().set(QStringLiteral("appLanguage"), QStringLiteral("de"));
    menu.retitle();
    EXPECT_EQ(menu.startRecordItem->text(), AppLanguage::text("Start Recording"));
    EXPECT_NE(menu.startRecordItem->text(), QStringLiteral("Start Recording"));
    EXPECT_EQ(menu.updateNotificationsItem->text(), AppLanguage::text("Update Notifications…", "Subscription"));
    EXPECT_EQ(menu.quitMenuItem->text(), AppLanguage::text("Quit Veltrim"));
}

TEST_F(StatusMenuTest, MenuAndZoomSubmenusTakeTheDarkLook)
{
    StatusMenu menu(false, {});
    auto *zoom = new QMenu;
    QMenu *levels = zoom->addMenu(QStringLiteral("Zoom Magnification"));
    // The zoom menu passed in and its nested levels menu both take the dark palette.
    menu.showZoomEntry(QStringLiteral("Screen Zoom"), QIcon(), zoom);
    // Menus are windows of their own and inherit nothing from the settings
    // window: each carries the dark palette itself.
    for (QMenu *m : {menu.menu(), zoom, levels}) {
        SCOPED_TRACE(m->title().toStdString());
        EXPECT_EQ(m->palette().color(QPalette::Window), Neon::palette().color(QPalette::Window));
        EXPECT_LT(m->palette().color(QPalette::Window).lightness(), 40);
        EXPECT_GT(m->palette().color(QPalette::WindowText).lightness(), 200);
    }
}

TEST_F(StatusMenuTest, DisabledEntryIsDimTextWithoutALightEdge)
{
    StatusMenu menu(false, {});
    ASSERT_FALSE(menu.stopRecordItem->isEnabled());
    QMenu *m = menu.menu();
    m->adjustSize();
    const QImage shot = m->grab().toImage();
    const QRect item = m->actionGeometry(menu.stopRecordItem);
    ASSERT_FALSE(item.isEmpty());
    // Nothing in the disabled entry is lighter than its dimmed text: an
    // etched edge in a light colour shows as a second, bright outline.
    const int dim = m->palette().color(QPalette::Disabled, QPalette::Text).lightness();
    int lightest = 0;
    for (int y = item.top(); y <= item.bottom(); ++y) {
        for (int x = item.left(); x <= item.right(); ++x)
            lightest = std::max(lightest, QColor(shot.pixel(x, y)).lightness());
    }
    // Up to 8 levels of tolerance above the dim text; the second check makes sure text was drawn
    // at all, more than 20 lighter than the window.
    EXPECT_LE(lightest, dim + 8);
    EXPECT_GT(lightest, m->palette().color(QPalette::Window).lightness() + 20) << "the entry's text is not drawn";
}

} // namespace
