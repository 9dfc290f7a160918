#include "app/AppDelegate.h"

#include "common/AppLanguage.h"
#include "common/SettingsKeys.h"
#include "platform/core/Clock.h"
#include "platform/core/UserDefaults.h"
#include "platform/x11/QuitWatcher.h"
#include "platform/x11/Screens.h"
#include "platform/x11/SessionMonitor.h"
#include "settings/SettingsHost.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>

namespace veltrim {

// What the settings window asks of the program: each question goes to the
// controller of the subsystem it belongs to.
class AppDelegate::Host : public SettingsHost
{
public:
    explicit Host(AppDelegate &delegate)
        : m_app(delegate)
    {}

    bool effectsEnabled() const override { return m_app.m_effects->enabled; }
    void toggleEnabled() override { m_app.m_effects->toggleEnabled(); }
    EffectSettings &effectSettings() override { return m_app.m_effects->values; }
    void effectSettingsSaved() override { m_app.m_effects->effectSettingsSaved(); }
    void updatePointerTracking() override { m_app.m_effects->updatePointerTracking(); }

    bool recorderIdle() const override { return m_app.m_recording->recorderIdle(); }
    bool regionSelectorOpen() const override { return m_app.m_recording->regionSelectorOpen(); }
    void stopMicrophoneTest() override { m_app.m_recording->stopMicrophoneTest(); }
    QWidget *makeRecordPage() override { return m_app.m_recording->makeRecordPage(); }
    void pagesBuilt() override { m_app.m_recording->pagesBuilt(); }
    void languageChanged() override
    {
        m_app.m_settings->retitleMenu();
        m_app.m_zoom->updateZoomMenu();
        m_app.m_updates->updateReleaseControls();
    }
    void windowClosed() override { m_app.windowWillClose(m_app.m_settings->settingsWindow()); }

    bool screenZoomEnabled() const override { return m_app.m_zoom->screenZoom.enabled; }
    double screenZoomMagnification() const override { return m_app.m_zoom->screenZoom.magnification.value(); }
    QList<double> zoomMagnifications() const override { return ScreenZoom::magnifications(); }
    QStringList screenZoomInstructions() const override
    {
        QStringList lines;
        for (const QString &line : m_app.m_zoom->screenZoomInstructions)
            lines << AppLanguage::text(line);
        return lines;
    }
    void toggleScreenZoom() override { m_app.m_zoom->toggleScreenZoom(); }
    void setZoomMagnification(double level) override { m_app.m_zoom->setZoomMagnification(level); }

    bool checksForReleases() const override { return m_app.m_updates->checksReleases(); }
    std::optional<Release> installedRelease() const override
    {
        const std::optional<MacRelease> installed = MacRelease::installed();
        if (!installed)
            return std::nullopt;
        return Release{installed->version, installed->build};
    }
    ReleaseControls releaseControls() const override
    {
        const UpdatesController &updates = *m_app.m_updates;
        ReleaseControls controls;
        controls.title = updates.releaseControlTitle();
        controls.checkEnabled = !updates.checkingRelease();
        controls.notificationsAvailable = true;
        return controls;
    }
    void showUpdateCheck() override { m_app.m_updates->showUpdateCheck(); }
    void configureUpdateNotifications() override { m_app.m_updates->configureUpdateNotifications(); }

    bool sendCrashReports() const override { return m_app.m_updates->sendCrashReports(); }
    void setSendCrashReports(bool on) override { m_app.m_updates->setSendCrashReports(on); }

private:
    AppDelegate &m_app;
};

AppDelegate::AppDelegate()
    : defaults(UserDefaults::standard())
    , m_env(desktopEnvironment())
    , m_effects(std::make_unique<EffectsController>(UserDefaults::standard()))
    , m_zoom(std::make_unique<ZoomController>(UserDefaults::standard()))
    , m_updates(std::make_unique<UpdatesController>())
    , m_recording(std::make_unique<RecordingController>(UserDefaults::standard()))
    , m_editor(std::make_unique<EditorController>())
    , m_host(std::make_unique<Host>(*this))
    , m_settings(std::make_unique<SettingsController>(*m_host))
{
    wire();
}

AppDelegate::~AppDelegate()
{
    for (const auto &connection : m_observers)
        QObject::disconnect(connection);
    // The controllers go one after the other below; none may reach another
    // through its links meanwhile, whichever goes first.
    m_effects->setLinks({});
    m_zoom->setLinks({});
    m_recording->setLinks({});
    m_updates->setLinks({});
}

AppDelegate::Environment AppDelegate::desktopEnvironment()
{
    const EffectsController::Environment effects = EffectsController::desktopEnvironment();
    Environment env;
    env.screens = effects.screens;
    env.makePanel = effects.makePanel;
    env.pointerLocation = effects.pointerLocation;
    env.frontmostApplication = effects.frontmostApplication;
    env.exitEventLoop = [](int code) { QCoreApplication::exit(code); };
    env.sessionMonitor = [] { return std::make_unique<SessionMonitor>(); };
    return env;
}

void AppDelegate::setEnvironment(Environment environment)
{
    m_env = std::move(environment);
    m_effects->setEnvironment({m_env.screens, m_env.makePanel, m_env.pointerLocation, m_env.frontmostApplication});
}

void AppDelegate::wire()
{
    m_effects->setEnvironment({m_env.screens, m_env.makePanel, m_env.pointerLocation, m_env.frontmostApplication});

    EffectsController::Links effects;
    effects.sessionActive = [this] { return sessionActive; };
    effects.zoomObserve = [this](const MouseEvent &event, QPointF at) { m_zoom->screenZoom.observe(event, at); };
    effects.zoomSwallowsRightButton = [this] { return m_zoom->screenZoom.swallowsRightButton(); };
    // The zoom's panels are made anew with the effect panels; a recording
    // under way keeps both sets' new windows.
    effects.panelsRebuilt = [this](const QSet<quint32> &windows) {
        m_zoom->screenZoom.rebuildWindows(windows);
        m_recording->overlayWindowsChanged();
    };
    effects.screensChanged = [this] { m_recording->screensChanged(); };
    effects.enabledChanged = [this](bool on) { m_settings->followEffectsEnabled(on); };
    effects.eventTextChanged = [this](const QString &text) { m_settings->showEventText(text); };
    m_effects->setLinks(std::move(effects));

    ZoomController::Links zoom;
    zoom.panelWindowNumbers = [this] { return m_effects->panelWindowNumbers(); };
    zoom.recorderIdle = [this] { return m_recording->recorderIdle(); };
    zoom.setEventText = [this](const QString &text) { m_effects->setEventText(text); };
    zoom.showSettings = [this] { showSettings(); };
    zoom.settingsWindow = [this] { return m_settings->settingsWindow(); };
    zoom.zoomChanged = [this] { m_settings->followScreenZoom(); };
    zoom.panelsRebuilt = [this] { m_recording->overlayWindowsChanged(); };
    zoom.showMenu = [this](const QString &title, const QIcon &icon, QMenu *submenu) {
        m_settings->showZoomMenu(title, icon, submenu);
    };
    m_zoom->setLinks(std::move(zoom));

    RecordingController::Links recording;
    recording.pendingQuit = [this] { return pendingQuit; };
    recording.replyToApplicationShouldTerminate = [this](bool yes) { replyToApplicationShouldTerminate(yes); };
    recording.recorderStateChanged = [this](bool idle, bool canRecord) { m_settings->followRecorder(idle, canRecord); };
    recording.settingsWindow = [this] { return m_settings->settingsWindow(); };
    recording.showSettings = [this] { showSettings(); };
    recording.showRecordPage = [this] { m_settings->showPage(SettingsWindow::recordPage); };
    recording.overlayWindowIDs = [this] {
        QSet<quint32> kept = m_effects->panelWindowNumbers();
        for (quint32 id : m_zoom->screenZoom.overlayWindowIDs())
            kept.insert(id);
        return kept;
    };
    recording.editorBusy = [this] { return m_editor->busy(); };
    recording.openEditor = [this](const QString &path, std::function<void(Result<void>)> opened,
                                  std::function<void()> closed) {
        m_editor->open(path, std::move(opened), std::move(closed));
    };
    m_recording->setLinks(std::move(recording));

    UpdatesController::Links updates;
    updates.recorderIdle = [this] { return m_recording->recorderIdle(); };
    updates.showSettings = [this] { showSettings(); };
    updates.settingsWindow = [this] { return m_settings->settingsWindow(); };
    updates.settingsWindowInFront = [this] { return settingsWindowInFront(); };
    updates.attachedSheet = [this] { return m_settings->attachedSheet(); };
    updates.beginSheet = [this](QDialog *sheet) { m_settings->beginSheet(sheet); };
    updates.releaseControlsChanged = [this](const QString &title, bool enabled) {
        m_settings->followReleaseControls(title, enabled);
    };
    m_updates->setLinks(std::move(updates));
}

// ===== Launch =====

void AppDelegate::applicationDidFinishLaunching()
{
    // A tray program: closing its only window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // The defaults first, then the effect values that read them.
    defaults.registerDefaults(registeredDefaults());
    m_effects->values.load();
    // Qt's own dialogs (the file choosers) speak the display language too.
    AppLanguage::applyToQt();

    // The zoom's stored switch and level, and where its failures go.
    m_zoom->start();

    // The status item and its menu, with the zoom's entry filled in.
    StatusMenu::Actions actions;
    QPointer<AppDelegate> weak(this);
    auto call = [weak](auto action) {
        return [weak, action] {
            if (weak)
                action(*weak);
        };
    };
    actions.toggleEnabled = call([](AppDelegate &app) { app.m_effects->toggleEnabled(); });
    actions.showSettings = call([](AppDelegate &app) { app.showSettings(); });
    actions.startRecording = call([](AppDelegate &app) { app.m_recording->startRecording(); });
    actions.stopRecording = call([](AppDelegate &app) { app.m_recording->stopRecording(); });
    actions.showUpdateCheck = call([](AppDelegate &app) { app.m_updates->showUpdateCheck(); });
    actions.configureUpdateNotifications =
        call([](AppDelegate &app) { app.m_updates->configureUpdateNotifications(); });
    actions.quit = call([](AppDelegate &app) { app.quit(); });
    actions.opened = call([](AppDelegate &app) { app.menuWillOpen(); });
    m_settings->buildStatusMenu(m_updates->checksReleases(), std::move(actions), m_env.statusItem);
    m_zoom->updateZoomMenu();

    // The settings window, built without being shown, and usage reporting.
    m_settings->createSettings();
    m_updates->usage.start();

    // The recorder's reports and the start hot key, then the stored start
    // shortcut.
    m_recording->connectRecorder();
    m_recording->applyStartShortcut(true);

    // One overlay panel per screen.
    m_effects->rebuildPanels();

    // The session: a start inside a session that is not the active one
    // begins as if the session had just gone inactive.
    if (m_env.sessionMonitor) {
        m_sessionMonitor = m_env.sessionMonitor();
        m_observers.push_back(connect(m_sessionMonitor.get(), &SessionMonitor::activeChanged, this,
                                      [this](bool active) { active ? didWake() : willSleep(); }));
        if (!m_sessionMonitor->isActive())
            willSleep();
    }

    // Screen and quit observers, and the mouse monitor.
    bool monitoring = true;
    if (m_env.installMonitors) {
        m_observers.push_back(
            connect(&ScreenList::instance(), &ScreenList::changed, m_effects.get(), &EffectsController::rebuildPanels));
        m_observers.push_back(connect(&QuitWatcher::instance(), &QuitWatcher::quitRequested, this,
                                      &AppDelegate::quitRequestedFromOutside));
        m_observers.push_back(connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
            if (!terminated)
                applicationWillTerminate();
        }));
        monitoring = m_effects->installMonitor().ok();
    }

    // Without global monitoring only the program's own windows give effects;
    // the read-out says so.
    if (!monitoring)
        m_effects->setEventText(AppLanguage::text("Could not start click monitoring. Reopen the app."));

    showSettings();

    // The build that checks for releases checks now and every six hours.
    if (m_updates->checksReleases())
        m_updates->startReleaseChecks();

    // What an earlier run could not finish: its recordings are given back,
    // its temporary export files removed.
    m_recording->recoverRecordings();
    m_editor->removeLeftovers();
}

bool AppDelegate::applicationShouldHandleReopen(bool)
{
    showSettings();
    return true;
}

void AppDelegate::showSettings()
{
    // The window must be fully built; it cannot come forward while the
    // recorder is busy.
    if (!m_settings->settingsWindow())
        return;
    if (!m_recording->recorderIdle())
        return;
    bringSettingsForward();
    m_updates->presentReleaseNoticeIfNeeded();
}

void AppDelegate::bringSettingsForward()
{
    m_recording->refreshRecordingDevices();
    m_settings->bringForward();
}

bool AppDelegate::settingsWindowInFront() const
{
    // In front: the program is active and its focus window is the settings
    // window or a dialog of it.
    QWidget *window = m_settings->settingsWindow();
    if (!window || !window->isVisible() || window->isMinimized())
        return false;
    if (QGuiApplication::applicationState() != Qt::ApplicationActive)
        return false;
    for (QWidget *active = QApplication::activeWindow(); active;) {
        if (active == window)
            return true;
        QWidget *parent = active->parentWidget();
        active = parent ? parent->window() : nullptr;
    }
    return false;
}

void AppDelegate::windowWillClose(QWidget *window)
{
    if (window && window == m_settings->settingsWindow())
        m_recording->stopMicrophoneTest();
}

void AppDelegate::menuWillOpen()
{
    // Opening the menu ends a busy recorder: a pending start or countdown is
    // cancelled, a recording is stopped and saved.
    m_recording->stopIfBusy();
}

// ===== Quit =====

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    return terminateReply(true);
}

AppDelegate::TerminateReply AppDelegate::terminateReply(bool askAboutEdits)
{
    if (m_editor->exporting())
        return TerminateReply::cancel;
    // Unsaved edits are not lost without asking: the editor's question
    // comes first, and its answer quits again once they are saved or
    // discarded.
    if (askAboutEdits) {
        QPointer<AppDelegate> weak(this);
        if (!m_editor->mayQuit([weak] {
                if (weak)
                    weak->quit();
            }))
            return TerminateReply::cancel;
    }
    switch (m_recording->recorder.phase()) {
    case DemoRecorder::Phase::idle:
    case DemoRecorder::Phase::preparing:
    case DemoRecorder::Phase::countdown:
        return TerminateReply::now;
    default:
        pendingQuit = true;
        m_recording->recorder.stop(Clock::systemUptime());
        return TerminateReply::later;
    }
}

void AppDelegate::quit()
{
    if (terminated)
        return;
    if (applicationShouldTerminate() == TerminateReply::now)
        terminate();
}

void AppDelegate::quitRequestedFromOutside()
{
    if (terminated)
        return;
    // Nobody is there to answer a question: unsaved edits go.
    QPointer<AppDelegate> weak(this);
    m_editor->cancelExport([weak] {
        if (weak && !weak->terminated && weak->terminateReply(false) == TerminateReply::now)
            weak->terminate();
    });
}

void AppDelegate::replyToApplicationShouldTerminate(bool yes)
{
    if (yes)
        terminate();
}

void AppDelegate::terminate()
{
    if (terminated)
        return;
    applicationWillTerminate();
    if (m_env.exitEventLoop)
        m_env.exitEventLoop(0);
}

void AppDelegate::applicationWillTerminate()
{
    terminated = true;
    m_zoom->screenZoom.closeWindows();
    m_recording->stopMicrophoneTest();
    m_recording->endCameraSheet();
    // An open region picker closes with the program, choosing nothing.
    m_recording->closeRegionSelector();
    m_updates->stop();
    m_recording->directoryAccess.close();
    m_effects->pointerTimer.reset();
    m_recording->startHotKey.unregister();
    m_effects->removeMonitor();
    for (const auto &connection : m_observers)
        QObject::disconnect(connection);
    m_observers.clear();
    m_effects->closePanels();
    // Changes still waiting for their write reach the disk now.
    defaults.sync();
}

// ===== Session =====

void AppDelegate::willSleep()
{
    sessionActive = false;
    m_zoom->screenZoom.closeWindows();
    m_recording->stopMicrophoneTest();
    m_recording->endCameraSheet();
    m_effects->updatePointerTracking();
    m_recording->stopIfBusy();
    m_effects->hidePanels();
}

void AppDelegate::didWake()
{
    sessionActive = true;
    m_effects->rebuildPanels();
}

} // namespace veltrim
