/*
 * Builds the tray icon's menu and keeps its entries in step with the rest of the program. Each
 * entry is added with an empty title and calls one of the callbacks in `Actions`; `retitle()` then
 * sets the titles in the current language. The update entries exist only when `checksForReleases`
 * is set, so their pointers stay null otherwise and are checked before use. `followRecorder()` and
 * `showZoomEntry()` are called by their owners later to update the recording and zoom entries. An
 * event filter on the menu reports the menu appearing on screen through `opened`.
 */
#include "settings/StatusMenu.h"

#include "common/AppLanguage.h"
#include "settings/Neon.h"

#include <QEvent>
#include <QKeySequence>

namespace veltrim {

namespace {
// Adds an untitled entry whose trigger calls `action`; an empty function makes the entry do
// nothing. The menu is the connection's context, so the connection ends with the menu.
QAction *addItem(QMenu *menu, const std::function<void()> &action)
{
    QAction *item = menu->addAction(QString());
    QObject::connect(item, &QAction::triggered, menu, [action] {
        if (action)
            action();
    });
    return item;
}
} // namespace

// The menu has no QObject parent; `m_menu` alone owns it and deletes it with this object.
StatusMenu::StatusMenu(bool checksForReleases, Actions actions, QObject *parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
    , m_actions(std::move(actions))
{
    QMenu *m = m_menu.get();
    m->setObjectName(QStringLiteral("statusMenu"));
    // A menu is a window of its own: it takes the dark look explicitly.
    m->setPalette(Neon::palette());

    enabledItem = addItem(m, m_actions.toggleEnabled);
    enabledItem->setCheckable(true);
    // Starts checked; the owner's `toggleEnabled` callback is what acts on a click.
    enabledItem->setChecked(true);

    settingsMenuItem = addItem(m, m_actions.showSettings);
    settingsMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settingsMenuItem->setShortcutVisibleInContextMenu(true);

    startRecordItem = addItem(m, m_actions.startRecording);
    stopRecordItem = addItem(m, m_actions.stopRecording);

    // Not connected to any callback: its title, icon and submenu come later through
    // `showZoomEntry()`.
    screenZoomMenu = m->addAction(QString());

    if (checksForReleases) {
        m->addSeparator();
        updateMenuItem = addItem(m, m_actions.showUpdateCheck);
        updateNotificationsItem = addItem(m, m_actions.configureUpdateNotifications);
    }

    m->addSeparator();
    quitMenuItem = addItem(m, m_actions.quit);
    quitMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitMenuItem->setShortcutVisibleInContextMenu(true);

    // `retitle()` does not title the update check entry, so it is set just below.
    retitle();
    // Both stay off until the first `followRecorder()` call reports the recorder's state.
    startRecordItem->setEnabled(false);
    stopRecordItem->setEnabled(false);
    if (updateMenuItem)
        updateMenuItem->setText(AppLanguage::text("Check for Updates…", "Subscription"));

    // A real opening is the menu appearing on screen. Some tray hosts read
    // the menu's entries ahead of time (and Qt announces that as
    // aboutToShow); that must not stop a recording.
    m->installEventFilter(this);
}

StatusMenu::~StatusMenu() = default;

void StatusMenu::retitle()
{
    enabledItem->setText(AppLanguage::text("Enable pointer and click effects"));
    settingsMenuItem->setText(AppLanguage::text("Settings…"));
    startRecordItem->setText(AppLanguage::text("Start Recording"));
    stopRecordItem->setText(AppLanguage::text("Stop Recording"));
    quitMenuItem->setText(AppLanguage::text("Quit Veltrim"));
    if (updateNotificationsItem)
        updateNotificationsItem->setText(AppLanguage::text("Update Notifications…", "Subscription"));
}

void StatusMenu::followRecorder(bool idle, bool canRecord)
{
    // For example, idle with no ability to record (true, false) leaves both entries disabled.
    startRecordItem->setEnabled(idle && canRecord);
    stopRecordItem->setEnabled(!idle);
}

// Each menu is a window of its own, so the palette is set on the submenu and on every menu nested
// in it.
void StatusMenu::showZoomEntry(const QString &title, const QIcon &icon, QMenu *submenu)
{
    screenZoomMenu->setText(title);
    screenZoomMenu->setIcon(icon);
    // Taken before `setMenu()` replaces it, so the old submenu can still be released afterwards.
    QMenu *previous = screenZoomMenu->menu();
    if (submenu) {
        submenu->setPalette(Neon::palette());
        for (QMenu *nested : submenu->findChildren<QMenu *>())
            nested->setPalette(Neon::palette());
    }
    screenZoomMenu->setMenu(submenu);
    // Deleted later rather than at once, so a submenu that is still handling an event is not
    // destroyed in the middle of it.
    if (previous)
        previous->deleteLater();
}

bool StatusMenu::eventFilter(QObject *watched, QEvent *event)
{
    // Only the Show event counts: a tray host that merely reads the entries does not produce one.
    if (watched == m_menu.get() && event->type() == QEvent::Show && m_actions.opened)
        m_actions.opened();
    // The base class returns false, so the Show event still reaches the menu.
    return QObject::eventFilter(watched, event);
}

} // namespace veltrim
