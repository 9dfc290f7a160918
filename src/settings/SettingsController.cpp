/*
 * Holds the settings window, the status menu and the optional tray item for one host, and passes
 * each outside change on to whichever of them exists. buildStatusMenu makes the menu, and the tray
 * item at most once, and seeds their check marks and enabled states from the host. createSettings
 * makes the window wrapper once and rebuilds its window on every call. The forwarding and follow
 * methods test each target for null first, so they may run before, or without, either part being
 * built. The tray icon's look tracks the effects switch: the plain program icon when on, a
 * disabled-mode rendering when off.
 */
#include "settings/SettingsController.h"

#include "platform/x11/Desktops.h"
#include "settings/SettingsHost.h"
#include "settings/SymbolImage.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace veltrim {

SettingsController::SettingsController(SettingsHost &host, QObject *parent)
    : QObject(parent)
    , m_host(host)
{}

SettingsController::~SettingsController() = default;

void SettingsController::buildStatusMenu(bool checksForReleases, StatusMenu::Actions actions, bool withStatusItem)
{
    // A second call keeps the existing tray item and only builds a new menu for it.
    if (withStatusItem && !m_statusItem) {
        m_statusItem = new QSystemTrayIcon(this);
        m_statusItem->setToolTip(QStringLiteral("Veltrim for Linux"));
        // The icon matches the host's current switch before the item is first shown.
        updateStatusItemLook(m_host.effectsEnabled());
        m_statusItem->show();
    }
    // Assigning the unique_ptr destroys any earlier StatusMenu; the new menu is handed to the tray
    // item below.
    m_statusMenu = std::make_unique<StatusMenu>(checksForReleases, std::move(actions));
    m_statusMenu->enabledItem->setChecked(m_host.effectsEnabled());
    // The item may be null, so it is set only when the menu has it.
    if (m_statusMenu->updateNotificationsItem)
        m_statusMenu->updateNotificationsItem->setEnabled(m_host.releaseControls().notificationsAvailable);
    if (m_statusItem) {
        m_statusItem->setContextMenu(m_statusMenu->menu());
        // The item has one menu, and any click opens it: the tray shows it
        // on a right click itself; a left or middle click, or a tray host's
        // activation request, opens it where the pointer is.
        connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Context)
                openStatusMenu();
        });
    }
}

void SettingsController::openStatusMenu()
{
    QMenu *menu = m_statusMenu ? m_statusMenu->menu() : nullptr;
    // The visibility check keeps a click on an already open menu from moving or reopening it.
    if (menu && !menu->isVisible())
        menu->popup(QCursor::pos());
}

void SettingsController::createSettings()
{
    // The wrapper is made once; later calls reuse it and only replace the window it builds.
    if (!m_window)
        m_window = std::make_unique<SettingsWindow>(m_host);
    // Without a built menu, windowActions keeps whatever it held before.
    if (m_statusMenu)
        m_window->windowActions = {m_statusMenu->settingsMenuItem, m_statusMenu->quitMenuItem};
    // A rebuild replaces the window; the old one goes once control is back
    // in the event loop.
    if (m_window->settingsWindow) {
        m_window->settingsWindow->hide();
        m_window->settingsWindow->deleteLater();
    }
    m_window->createSettings();
}

QWidget *SettingsController::settingsWindow() const
{
    // Gives null while no wrapper exists, so bringForward and the sheet calls do nothing before
    // createSettings.
    return m_window ? m_window->settingsWindow.data() : nullptr;
}

void SettingsController::bringForward()
{
    QWidget *window = settingsWindow();
    if (!window)
        return;
    // A minimised window is restored (keeping a maximised one maximised);
    // the window manager is asked to bring it to the workspace shown now and
    // to activate it.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    // This comes after show(), so the window already has a native id to pass to the X11 helper.
    x11::moveToCurrentDesktop(quint32(window->winId()));
    window->raise();
    window->activateWindow();
}

void SettingsController::showPage(int index)
{
    if (m_window)
        m_window->showPage(index);
}

void SettingsController::updateLabels()
{
    if (m_window)
        m_window->updateLabels();
}

void SettingsController::saveSettings()
{
    if (m_window)
        m_window->saveSettings();
}

QDialog *SettingsController::attachedSheet() const
{
    return sheetAttachedTo(settingsWindow());
}

void SettingsController::beginSheet(QDialog *dialog)
{
    beginSheetOn(settingsWindow(), dialog);
}

void SettingsController::followEffectsEnabled(bool on)
{
    // enabledSwitch can be null even when the wrapper exists, so it is tested separately.
    if (m_window && m_window->enabledSwitch)
        m_window->enabledSwitch->setChecked(on);
    if (m_statusMenu)
        m_statusMenu->enabledItem->setChecked(on);
    // This runs even without a tray item; updateStatusItemLook returns early in that case.
    updateStatusItemLook(on);
    updateLabels();
}

void SettingsController::followScreenZoom()
{
    if (m_window)
        m_window->followScreenZoom();
}

void SettingsController::showZoomMenu(const QString &title, const QIcon &icon, QMenu *submenu)
{
    if (m_statusMenu)
        m_statusMenu->showZoomEntry(title, icon, submenu);
    else
        delete submenu;
}

void SettingsController::followReleaseControls(const QString &title, bool enabled)
{
    // updateMenuItem may be null; the window's button is updated on its own either way.
    if (m_statusMenu && m_statusMenu->updateMenuItem) {
        m_statusMenu->updateMenuItem->setText(title);
        m_statusMenu->updateMenuItem->setEnabled(enabled);
    }
    if (m_window)
        m_window->followReleaseControls(title, enabled);
}

void SettingsController::followRecorder(bool idle, bool canRecord)
{
    if (m_statusMenu)
        m_statusMenu->followRecorder(idle, canRecord);
}

void SettingsController::showEventText(const QString &text)
{
    if (m_window)
        m_window->showEventText(text);
}

void SettingsController::retitleMenu()
{
    if (m_statusMenu)
        m_statusMenu->retitle();
}

void SettingsController::updateStatusItemLook(bool effectsOn)
{
    if (!m_statusItem)
        return;
    const QIcon icon = programIcon();
    if (effectsOn) {
        m_statusItem->setIcon(icon);
        return;
    }
    // The tray's dimmed look of a switched-off item.
    QIcon dimmed;
    // Each of six common tray sizes is rendered in QIcon::Disabled mode, so the tray finds a
    // dimmed pixmap at whatever size it draws, e.g. 22×22 on a typical panel.
    for (int size : {16, 22, 24, 32, 48, 64})
        dimmed.addPixmap(icon.pixmap(QSize(size, size), QIcon::Disabled));
    m_statusItem->setIcon(dimmed);
}

} // namespace veltrim
