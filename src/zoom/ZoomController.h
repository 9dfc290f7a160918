#pragma once

// The screen zoom as the user meets it: the status menu's "Screen Zoom"
// submenu, the switch and the level with their storage, and where a failure
// is shown (an alert on the settings window, or the event read-out while a
// recording is busy).
//
//   ZoomController zoom(UserDefaults::standard());
//   zoom.setLinks({...});          // panels, recorder, settings window
//   zoom.start();                  // stored switch and level, failure reports
//   zoom.updateZoomMenu();         // once the status menu exists
//
// It holds no widget of the settings window or the status menu: the Effects
// page follows `zoomChanged`, and the submenu is handed to the status menu
// through `showMenu`.

#include "zoom/ScreenZoom.h"

#include <QIcon>
#include <QObject>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace veltrim {

class UserDefaults;

class ZoomController : public QObject
{
    Q_OBJECT
public:
    // What the zoom asks of the rest of the program.
    struct Links {
        // The effect panels' windows, which the zoom leaves out.
        std::function<QSet<quint32>()> panelWindowNumbers;
        // While the recorder is busy, failures go to the event read-out.
        std::function<bool()> recorderIdle;
        std::function<void(const QString &)> setEventText;
        // Brings the settings window forward; the window alerts attach to
        // (null before it exists).
        std::function<void()> showSettings;
        std::function<QWidget *()> settingsWindow;
        // The switch or the level changed: the Effects page follows.
        std::function<void()> zoomChanged;
        // The zoom's panels were made anew (or closed) by its switch.
        std::function<void()> panelsRebuilt;
        // The status menu's zoom entry gets this title, icon and submenu
        // (which it owns from then on).
        std::function<void(const QString &title, const QIcon &icon, QMenu *submenu)> showMenu;
    };

    // Without a platform, the zoom runs on X11.
    explicit ZoomController(UserDefaults &defaults, std::unique_ptr<ZoomPlatform> platform = nullptr,
                            QObject *parent = nullptr);
    ~ZoomController() override;

    void setLinks(Links links);

    // Takes the stored switch as it is and the stored level only when the
    // zoom offers it, and routes the zoom's failures to showZoomError().
    void start();

    // Rebuilds the status menu's submenu (also after a change of display
    // language) and lets the Effects page follow.
    void updateZoomMenu();
    // Actions of the zoom switch (menu and Effects page) and of the levels.
    void toggleScreenZoom();
    void changeZoomMagnification(QAction *item);
    void setZoomMagnification(double level);
    void showZoomError(const ScreenZoom::Failure &failure);

    ScreenZoom screenZoom;
    // Shown under the zoom entry and on the Effects page, looked up where
    // they are shown.
    const std::array<QString, 2> screenZoomInstructions;

private:
    UserDefaults &m_defaults;
    Links m_links;
};

} // namespace veltrim
