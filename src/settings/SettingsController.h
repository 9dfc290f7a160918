#pragma once

// The settings window and the status item with its menu: built once at
// launch and kept for the whole run. The window asks its host (SettingsHost)
// for what it shows and tells it what the user did; the menu's items run the
// actions it was built with. Whatever changes elsewhere reaches them through
// the follow…() calls below, so no widget of theirs is handed out.
//
//   SettingsController settings(host);
//   settings.buildStatusMenu(checksForReleases, actions, /*statusItem*/ true);
//   settings.createSettings();                // hidden until brought forward
//   settings.followEffectsEnabled(false);     // switch, check mark, icon
//   settings.bringForward();

#include "settings/SettingsWindow.h"
#include "settings/StatusMenu.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QDialog;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace veltrim {

class SettingsHost;

class SettingsController : public QObject
{
    Q_OBJECT
public:
    explicit SettingsController(SettingsHost &host, QObject *parent = nullptr);
    ~SettingsController() override;

    // Builds the status menu, and the status item showing it when asked to.
    void buildStatusMenu(bool checksForReleases, StatusMenu::Actions actions, bool withStatusItem);
    // Opens the status menu where the pointer is (a click on the status
    // item); an open menu stays as it is.
    void openStatusMenu();
    // Builds (or rebuilds) the settings window without showing it.
    void createSettings();
    // Shows, raises and activates the window (when it exists).
    void bringForward();

    void showPage(int index);
    // Refreshes everything derived from the effect values.
    void updateLabels();
    // Stores the effect values and lets the program follow them.
    void saveSettings();
    // The sheet open on the settings window, if any, and opening one.
    QDialog *attachedSheet() const;
    void beginSheet(QDialog *dialog);

    // ----- what changed elsewhere -----
    // The effects switch: its check mark, the sidebar switch, the status
    // item's look and the labels.
    void followEffectsEnabled(bool on);
    // The zoom's switch or level: the Effects page's zoom card.
    void followScreenZoom();
    // The zoom entry of the status menu: title, icon and submenu (owned by
    // the entry from now on).
    void showZoomMenu(const QString &title, const QIcon &icon, QMenu *submenu);
    // The release check's controls: the menu item and the Updates page's
    // button.
    void followReleaseControls(const QString &title, bool enabled);
    // The recorder's phase: the menu's start and stop items.
    void followRecorder(bool idle, bool canRecord);
    // The event read-out's text.
    void showEventText(const QString &text);
    // After a change of display language: the menu's own titles.
    void retitleMenu();

    // The window and the menu (null before they are built).
    SettingsWindow *window() const { return m_window.get(); }
    QWidget *settingsWindow() const;
    StatusMenu *statusMenu() const { return m_statusMenu.get(); }
    QSystemTrayIcon *statusItem() const { return m_statusItem; }

private:
    void updateStatusItemLook(bool effectsOn);

    SettingsHost &m_host;
    std::unique_ptr<SettingsWindow> m_window;
    std::unique_ptr<StatusMenu> m_statusMenu;
    QSystemTrayIcon *m_statusItem = nullptr;
};

} // namespace veltrim
