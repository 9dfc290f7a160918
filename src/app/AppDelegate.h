#pragma once

// The application delegate: the one object that lives for the whole run. It
// owns one controller per subsystem, wires them to one another, and carries
// the program through launch, reopening, the session going inactive and
// active, the quit decision and the tear-down.
//
//   effects (panels, event road, trails, spotlight) .. src/effects
//   screen zoom ...................................... src/zoom
//   settings window, status item and menu ............ src/settings
//   recording actions and the recorder ............... src/recording
//   the editor entry ................................. src/editor
//   update checks and usage reports .................. src/updates
//
// Nothing below includes this folder: what a controller needs of the others
// it asks through its Links, which the delegate fills in.

#include "editor/EditorController.h"
#include "effects/EffectPanel.h"
#include "effects/EffectsController.h"
#include "recording/RecordingController.h"
#include "settings/SettingsController.h"
#include "updates/UpdatesController.h"
#include "zoom/ZoomController.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace veltrim {

class SessionMonitor;
class UserDefaults;

class AppDelegate : public QObject
{
    Q_OBJECT
public:
    // The answer to a request to quit.
    enum class TerminateReply { cancel, now, later };

    AppDelegate();
    ~AppDelegate() override;
    AppDelegate(const AppDelegate &) = delete;
    AppDelegate &operator=(const AppDelegate &) = delete;

    void applicationDidFinishLaunching();
    // A second start of the program while this one runs.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void showSettings();
    // The quit decision: refused while the editor exports; with unsaved
    // edits the editor's question first (the quit goes on from its answer);
    // then now, or later once a running recording has been stopped.
    TerminateReply applicationShouldTerminate();
    void applicationWillTerminate();
    void windowWillClose(QWidget *window);
    // The status menu opened on screen: a busy recorder stops.
    void menuWillOpen();
    void willSleep();
    void didWake();
    // Action of the quit item: runs the quit decision.
    void quit();
    // An outside request to end (SIGTERM, SIGINT, SIGHUP, the desktop
    // session ending): the system ends the program soon whatever it
    // answers, so an editor export is not waited for but cancelled (nothing
    // half done is left behind), then the quit decision runs without the
    // question about unsaved edits, which nobody could answer.
    void quitRequestedFromOutside();
    // The answer to a quit that was answered `later`.
    void replyToApplicationShouldTerminate(bool terminate);

    // The program's seams to the desktop, replaceable in tests.
    struct Environment {
        std::function<QList<PanelScreen>()> screens;
        std::function<std::unique_ptr<EffectPanel>(const PanelScreen &)> makePanel;
        std::function<QPointF()> pointerLocation;
        std::function<QString()> frontmostApplication; // empty when unknown
        std::function<void(int)> exitEventLoop;
        bool installMonitors = true; // mouse monitor, screen and quit watchers
        // The watcher of the user session going inactive and active; none:
        // the session counts as always active.
        std::function<std::unique_ptr<SessionMonitor>()> sessionMonitor;
        bool statusItem = true; // the tray icon
    };
    static Environment desktopEnvironment();
    void setEnvironment(Environment environment);

    // The subsystems' controllers, made with the delegate.
    EffectsController &effects() const { return *m_effects; }
    ZoomController &zoom() const { return *m_zoom; }
    SettingsController &settings() const { return *m_settings; }
    RecordingController &recording() const { return *m_recording; }
    EditorController &editor() const { return *m_editor; }
    UpdatesController &updates() const { return *m_updates; }

    bool sessionActive = true;
    bool pendingQuit = false;
    bool terminated = false;
    UserDefaults &defaults;

private:
    class Host;

    // Fills in every controller's Links.
    void wire();
    // Refreshes the device lists and brings the settings window forward.
    void bringSettingsForward();
    // The program is active and the settings window (or a dialog of it) has
    // the focus.
    bool settingsWindowInFront() const;
    // The quit decision, with or without the question about unsaved edits.
    TerminateReply terminateReply(bool askAboutEdits);
    void terminate();

    Environment m_env;
    std::unique_ptr<EffectsController> m_effects;
    std::unique_ptr<ZoomController> m_zoom;
    std::unique_ptr<UpdatesController> m_updates;
    std::unique_ptr<RecordingController> m_recording;
    std::unique_ptr<EditorController> m_editor;
    std::unique_ptr<Host> m_host;
    std::unique_ptr<SettingsController> m_settings;
    std::unique_ptr<SessionMonitor> m_sessionMonitor;
    std::vector<QMetaObject::Connection> m_observers;
};

} // namespace veltrim
