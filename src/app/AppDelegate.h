#pragma once

// The application delegate: the one object that lives for the whole run,
// owns every long-lived part of the program and carries it through launch,
// reopening, the session going inactive and active, the quit decision and
// the tear-down. Its members come from several subsystems; each has its own
// section below, and its member functions live in that subsystem's folder:
//   life cycle, event road, panels, spotlight ....... src/app
//   settings window, status menu .................... src/settings
//   screen zoom ..................................... src/zoom
//   recording ....................................... src/recording
//   update checks and usage reports ................. src/updates

#include "app/ClickEffect.h"
#include "app/EffectPanel.h"
#include "editor/RecordingEditor.h"
#include "platform/x11/GlobalMouseMonitor.h"
#include "recording/DemoRecorder.h"
#include "recording/RecordingDirectoryAccess.h"
#include "recording/RecordingStartHotKey.h"
#include "settings/EffectSettings.h"
#include "settings/SettingsHost.h"
#include "settings/SettingsWindow.h"
#include "settings/StatusMenu.h"
#include "updates/MacRelease.h"
#include "updates/UsageReporter.h"
#include "zoom/ScreenZoom.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QSystemTrayIcon;

namespace veltrim {

class SegmentedControl;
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

    // ===== Life cycle (src/app/AppDelegate.cpp) =====
    void applicationDidFinishLaunching();
    // A second start of the program while this one runs.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void showSettings();
    TerminateReply applicationShouldTerminate();
    void applicationWillTerminate();
    void windowWillClose(QWidget *window);
    void willSleep();
    void didWake();
    // Action of the quit item, and where every outside quit request goes
    // (signals, the desktop session): runs the quit decision.
    void quit();
    // The answer to a quit that was answered `later`.
    void replyToApplicationShouldTerminate(bool terminate);
    // The nineteen defaults registered at launch.
    static QVariantMap registeredDefaults();
    // True in the build that checks for releases.
    static bool checksForReleases();

    // ===== Event road, panels, spotlight (src/app) =====
    void handle(const MouseEvent &event, const QString &source);
    void rebuildPanels();
    // The window numbers of the effect panels (what the zoom leaves out).
    QSet<quint32> panelWindowNumbers() const;
    void updatePointerTracking();
    void refreshPointer();
    void toggleEnabled();
    // The two lines of the event read-out for a press.
    static QString eventReadout(qint64 count, bool rightButton, const QString &application, QPointF point,
                                int displays);
    // Shows a text in the event read-out (kept while no label exists).
    void setEventText(const QString &text);

    // The program's seams to the desktop, replaceable in tests.
    struct Environment {
        std::function<QList<PanelScreen>()> screens;
        std::function<std::unique_ptr<EffectPanel>(const PanelScreen &)> makePanel;
        std::function<QPointF()> pointerLocation;
        std::function<QString()> frontmostApplication; // empty when unknown
        std::function<void(int)> exitEventLoop;
        bool installMonitors = true; // mouse monitor, screen, session and quit watchers
        bool statusItem = true;      // the tray icon
    };
    static Environment desktopEnvironment();
    void setEnvironment(Environment environment);

    // ===== Fields of the life cycle, road and effects =====
    QSystemTrayIcon *statusItem = nullptr;
    ScreenZoom screenZoom;
    const std::array<QString, 2> screenZoomInstructions;
    std::vector<std::unique_ptr<EffectPanel>> panels;
    std::unique_ptr<GlobalMouseMonitor> globalMonitor;
    std::unique_ptr<SessionMonitor> sessionMonitor;
    std::map<int, QPointF> dragPositions;
    UsageReporter usage;
    std::unique_ptr<QTimer> pointerTimer;
    bool sessionActive = true;
    DemoRecorder recorder;
    RecordingDirectoryAccess directoryAccess;
    RecordingStartHotKey startHotKey;
    RecordingStartShortcut activeStartShortcut = RecordingStartShortcut::none;
    bool pendingQuit = false;
    bool enabled = true;
    qint64 eventCount = 0;
    UserDefaults &defaults;
    // The four effect colours the "color" setting indexes (one table for the
    // whole program).
    const std::array<EffectColor, 4> &colors;
    // The effect values the road, the panels and the spotlight read; the
    // settings window edits them.
    EffectSettings effects;
    // The latest event read-out text (shown by eventLabel when it exists).
    QString eventText;
    bool terminated = false;

    // ===== Settings window and status menu (src/settings) =====
    QPointer<QWidget> settingsWindow;
    QPointer<QLabel> eventLabel;
    QPointer<QAbstractButton> enabledSwitch;
    QPointer<QAction> enabledItem;
    QPointer<QAction> settingsMenuItem;
    QPointer<QAction> startRecordItem;
    QPointer<QAction> stopRecordItem;
    QPointer<QAction> quitMenuItem;
    // What the settings window asks of this object, the window itself (its
    // pages, controls and language rebuild) and the status item's menu.
    std::unique_ptr<SettingsHost> settingsHost;
    std::unique_ptr<SettingsWindow> settings;
    std::unique_ptr<StatusMenu> statusMenu;
    // Builds the status item's menu (the tray icon exists by then).
    void buildStatusMenu();
    // The status menu opened on screen: a busy recorder stops.
    void menuWillOpen();
    // Builds the settings window without showing it.
    void createSettings();
    void showPage(int index);
    // Refreshes everything derived from the effect values.
    void updateLabels();
    // Stores the effect values and lets the panels follow them.
    void saveSettings();
    // The recorder's status texts.
    void recorderChanged(const QString &status);
    // The sheet open on the settings window, if any.
    QDialog *attachedSheet() const;
    // Entry points of the update members (menu and Updates page).
    void showUpdateCheck();

    // ===== Screen zoom (src/zoom) =====
    // The status menu's zoom entry; its title and submenu come from
    // updateZoomMenu() (call it once the entry exists and after a change of
    // display language).
    QPointer<QAction> screenZoomMenu;
    // The Effects page's zoom switch and level segments.
    QPointer<QAbstractButton> screenZoomSwitch;
    QPointer<SegmentedControl> zoomMagnificationSegment;
    void updateZoomMenu();
    // Actions of the zoom switch (menu and Effects page) and of the levels.
    void toggleScreenZoom();
    void changeZoomMagnification(QAction *item);
    void setZoomMagnification(double level);
    void showZoomError(const ScreenZoom::Failure &failure);

    // ===== Recording (src/recording) =====
    QPointer<QComboBox> screenPicker;
    QPointer<QComboBox> microphonePicker;
    QPointer<QLabel> recordingLabel;
    std::unique_ptr<RecordingEditor> recordingEditor;
    bool loadingRecordingEditor = false;
    void startRecording();
    void stopRecording();
    void stopMicrophoneTest();
    void applyStartShortcut(bool initial);
    void recordingCompleted(const std::optional<QUrl> &url, const std::optional<QString> &error);
    void refreshRecordingDevices();
    // Ends an open camera sheet as its Cancel would.
    void endCameraSheet();

    // ===== Update checks and usage reports (src/updates) =====
    std::unique_ptr<QTimer> updateTimer;
    bool checkingRelease = false;
    std::optional<MacRelease> availableRelease;
    QPointer<QAction> updateMenuItem;
    QPointer<QAction> updateNotificationsItem;
    QPointer<QAbstractButton> updateCheckButton;
    void updateReleaseControls();
    void checkForRelease(bool userInitiated);
    void presentReleaseNoticeIfNeeded();

private:
    void automaticReleaseCheck();
    // Starts a release check unless one runs or the installed version is
    // unknown.
    void startReleaseCheck(bool userInitiated);
    // Refreshes the device lists and brings the settings window forward.
    void bringSettingsForward();
    void terminate();
    void updateStatusItemLook();

    Environment m_env;
    std::vector<QMetaObject::Connection> m_observers;
};

} // namespace veltrim
