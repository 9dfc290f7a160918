// The status menu on a real tray host (the test display's trayer): a right
// click on the icon opens the menu, and only that counts as an opening.
#include "XScreen.h"

#include "../FakeSettingsHost.h"

#include "platform/core/UserDefaults.h"
#include "settings/SettingsController.h"
#include "settings/StatusMenu.h"
#include "settings/SymbolImage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

using namespace veltrim;

namespace {

// Pumps events in slices of at most 10 ms until done() holds or ms have passed, then asks done()
// once more, so a condition met during the last slice still counts. With a done() that is always
// false, it is a plain pause of ms that still lets queued events run.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(TrayMenu, RightClickOnTheIconOpensTheMenuAndCountsOnce)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "no tray host on this display";
    e2e::XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();

    int opened = 0;
    StatusMenu::Actions actions;
    actions.opened = [&] { ++opened; };
    StatusMenu menu(true, actions);
    QSystemTrayIcon tray;
    tray.setIcon(QIcon(symbolImage(QStringLiteral("cursorarrow.rays"), 22, Qt::black)));
    tray.setContextMenu(menu.menu());
    tray.show();
    // The icon's geometry is invalid or empty until the tray host has embedded it, and only then
    // does its center lie on screen where the pointer can reach it.
    ASSERT_TRUE(waitFor([&] { return tray.geometry().isValid() && !tray.geometry().isEmpty(); }, 3000))
        << "the tray host took the icon";
    // Lets anything that embedding triggered arrive first, so that an opening it caused would
    // already show in the count below.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(opened, 0) << "embedding the icon opens nothing";

    x.moveTo(tray.geometry().center());
    // Button 3 is the right button.
    x.click(3);
    ASSERT_TRUE(waitFor([&] { return menu.menu()->isVisible(); }, 3000));
    EXPECT_EQ(opened, 1);
    // After hiding, events are pumped again so that a second opened call, if hiding caused one, is
    // counted before the last check.
    menu.menu()->hide();
    waitFor([] { return false; }, 200);
    EXPECT_EQ(opened, 1);
}

TEST(TrayMenu, AnyButtonOnTheProgramsStatusItemOpensItsOneMenu)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "no tray host on this display";
    e2e::XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();

    struct Case {
        const char *name;
        int button;
    };
    // For buttons 1, 2 and 3 (left, middle and right), the menu is expected to open exactly once.
    const Case cases[] = {{"left", 1}, {"middle", 2}, {"right", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new host, counter and controller, so every click starts from a menu
        // that has never been opened.
        test::FakeSettingsHost host;
        int opened = 0;
        StatusMenu::Actions actions;
        actions.opened = [&] { ++opened; };
        SettingsController settings(host);
        settings.buildStatusMenu(false, actions, true);
        QSystemTrayIcon *tray = settings.statusItem();
        ASSERT_NE(tray, nullptr);
        ASSERT_TRUE(waitFor([&] { return tray->geometry().isValid() && !tray->geometry().isEmpty(); }, 3000))
            << "the tray host took the icon";
        waitFor([] { return false; }, 300);

        x.moveTo(tray->geometry().center());
        x.click(c.button);
        ASSERT_TRUE(waitFor([&] { return settings.statusMenu()->menu()->isVisible(); }, 3000));
        EXPECT_EQ(opened, 1);
        // The tray's context menu must be the same object as the status menu's menu, so every
        // button shows that one menu.
        EXPECT_EQ(tray->contextMenu(), settings.statusMenu()->menu()) << "one menu for every click";
        settings.statusMenu()->menu()->hide();
        waitFor([] { return false; }, 200);
        EXPECT_EQ(opened, 1);
    }
}

} // namespace
