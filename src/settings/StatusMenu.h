#pragma once

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace veltrim {

// The tray icon's menu: effects switch, settings, start and stop recording,
// the zoom entry, the update entries (only in the build that checks for
// releases) and quit. `opened` runs when the menu really opens on screen; a
// tray host that only reads the menu's entries does not count.
class StatusMenu : public QObject
{
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> toggleEnabled;
        std::function<void()> showSettings;
        std::function<void()> startRecording;
        std::function<void()> stopRecording;
        std::function<void()> showUpdateCheck;
        std::function<void()> configureUpdateNotifications;
        std::function<void()> quit;
        std::function<void()> opened;
    };

    StatusMenu(bool checksForReleases, Actions actions, QObject *parent = nullptr);
    ~StatusMenu() override;

    QMenu *menu() const { return m_menu.get(); }

    QPointer<QAction> enabledItem;
    QPointer<QAction> settingsMenuItem;
    QPointer<QAction> startRecordItem;
    QPointer<QAction> stopRecordItem;
    // Title and submenu come from the zoom.
    QPointer<QAction> screenZoomMenu;
    QPointer<QAction> updateMenuItem;
    QPointer<QAction> updateNotificationsItem;
    QPointer<QAction> quitMenuItem;

    // Titles in the current display language (the zoom and update entries
    // are titled by their owners).
    void retitle();
    // "Start Recording" is enabled exactly while the recorder is idle and
    // able to record at all, "Stop Recording" exactly while it is busy. Both
    // are disabled until the recorder's state is first reported.
    void followRecorder(bool idle, bool canRecord);
    // The zoom entry's title, icon and submenu; the entry owns the submenu
    // from now on and lets the previous one go.
    void showZoomEntry(const QString &title, const QIcon &icon, QMenu *submenu);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<QMenu> m_menu;
    Actions m_actions;
};

} // namespace veltrim
