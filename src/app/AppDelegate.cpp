#include "app/AppDelegate.h"

#include "BuildConfig.h"
#include "app/AppLanguage.h"
#include "app/FrameTrace.h"
#include "app/FrontmostApplication.h"
#include "app/RegisteredDefaults.h"
#include "app/RipplePanel.h"
#include "platform/core/Clock.h"
#include "platform/core/UserDefaults.h"
#include "platform/x11/Coordinates.h"
#include "platform/x11/QuitWatcher.h"
#include "platform/x11/Screens.h"
#include "platform/x11/SessionMonitor.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QSystemTrayIcon>

#include <cmath>

namespace veltrim {

namespace {

constexpr double minimumTrailStep = 1.5;
constexpr int releaseCheckInterval = 21600; // seconds

QString sourceText(MouseEventSource source)
{
    // Shown as they stand when no application is known.
    return source == MouseEventSource::Local ? QStringLiteral("Veltrim") : QStringLiteral("Other app");
}

QIcon programIcon()
{
    return QIcon(QStringLiteral(":/icons/veltrim.svg"));
}

} // namespace

AppDelegate::AppDelegate()
    : screenZoomInstructions{QStringLiteral("Keep the pointer still and hold the left mouse button for about 0.5 "
                                            "seconds to zoom in."),
                             QStringLiteral("Right-click while zoomed to return")}
    , directoryAccess(UserDefaults::standard())
    , defaults(UserDefaults::standard())
    , colors(effectColors())
    , effects(UserDefaults::standard())
    , m_env(desktopEnvironment())
{}

AppDelegate::~AppDelegate()
{
    for (const auto &connection : m_observers)
        QObject::disconnect(connection);
}

AppDelegate::Environment AppDelegate::desktopEnvironment()
{
    Environment env;
    env.screens = [] {
        QList<PanelScreen> list;
        for (QScreen *screen : ScreenList::instance().screens())
            list.push_back(PanelScreen{QRectF(screen->geometry()), screen->devicePixelRatio(), screen});
        return list;
    };
    env.makePanel = [](const PanelScreen &screen) -> std::unique_ptr<EffectPanel> {
        return std::make_unique<RipplePanel>(screen, true);
    };
    env.pointerLocation = [] { return GlobalMouseMonitor::currentPointerLocation(); };
    env.frontmostApplication = [] { return frontmostApplicationName(); };
    env.exitEventLoop = [](int code) { QCoreApplication::exit(code); };
    return env;
}

void AppDelegate::setEnvironment(Environment environment)
{
    m_env = std::move(environment);
}

QVariantMap AppDelegate::registeredDefaults()
{
    return launchDefaults();
}

bool AppDelegate::checksForReleases()
{
    return QStringLiteral(VELTRIM_APP_ID) == QStringLiteral(VELTRIM_DIRECT_DISTRIBUTION_ID);
}

// ===== Launch =====

void AppDelegate::applicationDidFinishLaunching()
{
    // 1. A tray program: closing its only window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // 2. Defaults, then the effect values that depend on them.
    defaults.registerDefaults(registeredDefaults());
    effects.load();

    // 3. Zoom state; only an offered level replaces the zoom's own default.
    screenZoom.enabled = defaults.boolean(QStringLiteral("screenZoomEnabled"));
    const double level = defaults.real(QStringLiteral("screenZoomMagnification"));
    for (double offered : {1.5, 2.0, 2.5, 3.0, 4.0}) {
        if (level == offered)
            screenZoom.magnification = level;
    }

    // 4.
    QPointer<AppDelegate> weak(this);
    screenZoom.failed = [weak](const ScreenZoom::Failure &failure) {
        if (weak)
            weak->showZoomError(failure);
    };

    // 5. The tray icon and its menu.
    if (m_env.statusItem) {
        statusItem = new QSystemTrayIcon(this);
        statusItem->setToolTip(QStringLiteral("Veltrim for Linux"));
        updateStatusItemLook();
        statusItem->show();
    }
    buildStatusMenu();

    // 6.-7.
    createSettings();
    usage.start();

    // 8.
    recorder.changed = [weak](const QString &status) {
        if (weak)
            weak->recorderChanged(status);
    };
    recorder.completed = [weak](const std::optional<QUrl> &url, const std::optional<QString> &error) {
        if (weak)
            weak->recordingCompleted(url, error);
    };
    startHotKey.pressed = [weak] {
        if (weak)
            weak->startRecording();
    };

    // 9.-10.
    applyStartShortcut(true);
    rebuildPanels();

    // 11.-12. Observers and the mouse monitor.
    bool monitoring = true;
    if (m_env.installMonitors) {
        m_observers.push_back(
            connect(&ScreenList::instance(), &ScreenList::changed, this, &AppDelegate::rebuildPanels));
        sessionMonitor = std::make_unique<SessionMonitor>();
        m_observers.push_back(connect(sessionMonitor.get(), &SessionMonitor::activeChanged, this,
                                      [this](bool active) { active ? didWake() : willSleep(); }));
        m_observers.push_back(connect(&QuitWatcher::instance(), &QuitWatcher::quitRequested, this, &AppDelegate::quit));
        m_observers.push_back(connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
            if (!terminated)
                applicationWillTerminate();
        }));

        globalMonitor = std::make_unique<GlobalMouseMonitor>();
        connect(globalMonitor.get(), &GlobalMouseMonitor::mouseEvent, this,
                [this](const MouseEvent &event) { handle(event, sourceText(event.source)); });
        monitoring = globalMonitor->install();
    }

    // 13.
    if (!monitoring)
        setEventText(AppLanguage::text("Could not start click monitoring. Reopen the app."));

    // 14.
    showSettings();

    // 15.
    if (checksForReleases()) {
        automaticReleaseCheck();
        updateTimer = std::make_unique<QTimer>();
        updateTimer->setInterval(releaseCheckInterval * 1000);
        connect(updateTimer.get(), &QTimer::timeout, this, [weak] {
            if (weak)
                weak->automaticReleaseCheck();
        });
        updateTimer->start();
    }
}

void AppDelegate::automaticReleaseCheck()
{
    startReleaseCheck(false);
}

void AppDelegate::startReleaseCheck(bool userInitiated)
{
    if (checkingRelease)
        return;
    const std::optional<MacRelease> installed = MacRelease::installed();
    if (!installed)
        return;
    checkingRelease = true;
    updateReleaseControls();
    QPointer<AppDelegate> weak(this);
    QMetaObject::invokeMethod(
        this,
        [weak, userInitiated] {
            if (weak)
                weak->checkForRelease(userInitiated);
        },
        Qt::QueuedConnection);
}

bool AppDelegate::applicationShouldHandleReopen(bool)
{
    showSettings();
    return true;
}

void AppDelegate::showSettings()
{
    // The window must be fully built. Its Record page (with the display and
    // microphone choices) comes with the recorder; until then the window
    // alone counts.
    if (!settingsWindow)
        return;
    if (recorder.phase() != DemoRecorder::Phase::idle)
        return;
    bringSettingsForward();
    presentReleaseNoticeIfNeeded();
}

void AppDelegate::bringSettingsForward()
{
    refreshRecordingDevices();
    if (!settingsWindow)
        return;
    settingsWindow->show();
    settingsWindow->raise();
    settingsWindow->activateWindow();
}

void AppDelegate::windowWillClose(QWidget *window)
{
    if (window && window == settingsWindow)
        stopMicrophoneTest();
}

// ===== Quit =====

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    if (recordingEditor && recordingEditor->exportTask)
        return TerminateReply::cancel;
    switch (recorder.phase()) {
    case DemoRecorder::Phase::idle:
    case DemoRecorder::Phase::preparing:
    case DemoRecorder::Phase::countdown:
        return TerminateReply::now;
    default:
        pendingQuit = true;
        recorder.stop(Clock::systemUptime());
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
    screenZoom.closeWindows();
    stopMicrophoneTest();
    endCameraSheet();
    updateTimer.reset();
    usage.stop();
    directoryAccess.close();
    pointerTimer.reset();
    startHotKey.unregister();
    if (globalMonitor)
        globalMonitor->remove();
    for (const auto &connection : m_observers)
        QObject::disconnect(connection);
    m_observers.clear();
    for (const auto &panel : panels) {
        panel->clear();
        panel->close();
    }
}

// ===== Session =====

void AppDelegate::willSleep()
{
    sessionActive = false;
    screenZoom.closeWindows();
    stopMicrophoneTest();
    endCameraSheet();
    updatePointerTracking();
    if (recorder.phase() != DemoRecorder::Phase::idle)
        recorder.stop(Clock::systemUptime());
    dragPositions.clear();
    for (const auto &panel : panels)
        panel->orderOut();
}

void AppDelegate::didWake()
{
    sessionActive = true;
    rebuildPanels();
}

// ===== Event road =====

void AppDelegate::handle(const MouseEvent &event, const QString &source)
{
    if (!sessionActive)
        return;
    const QPointF point = event.point;
    screenZoom.observe(event, point);
    if (!enabled)
        return;
    // The right click that ends a zoom belongs to the zoom: no effect for it.
    if (event.button == 1 && screenZoom.swallowsRightButton())
        return;
    const int button = event.button;

    if (event.kind == MouseEventKind::Press) {
        EffectPanel *hit = nullptr;
        for (const auto &panel : panels) {
            if (panelContains(panel->frame(), point)) {
                hit = panel.get();
                break;
            }
        }
        if (!hit)
            return;
        const QColor color = effects.color();
        if (effects.trails()) {
            for (const auto &panel : panels)
                panel->beginTrail(point, color, effects.trailWidth(), effects.duration(), effects.keepTrails(), button);
        }
        dragPositions[button] = point;
        const bool right = button == 1;
        FrameTrace::pressReceived(event.time);
        hit->showClick(point, color, effects.diameter(), effects.duration(), right, effects.effect(right));
        ++eventCount;
        QString application = m_env.frontmostApplication ? m_env.frontmostApplication() : QString();
        if (application.isEmpty())
            application = source;
        setEventText(eventReadout(eventCount, right, application, point, int(panels.size())));
        return;
    }

    // Drag or release.
    const auto stored = dragPositions.find(button);
    if (effects.trails() && stored != dragPositions.end() &&
        std::hypot(point.x() - stored->second.x(), point.y() - stored->second.y()) >= minimumTrailStep) {
        for (const auto &panel : panels)
            panel->extendTrail(point, button);
        stored->second = point;
    } else if (stored == dragPositions.end()) {
        dragPositions[button] = point;
    }
    if (event.kind == MouseEventKind::Release) {
        for (const auto &panel : panels)
            panel->endTrail(button);
        dragPositions.erase(button);
    }
}

QString AppDelegate::eventReadout(qint64 count, bool rightButton, const QString &application, QPointF point,
                                  int displays)
{
    const QString separator = QStringLiteral(" \u00B7 ");
    const QString click = rightButton ? AppLanguage::text("Right click") : AppLanguage::text("Left click");
    // Whole numbers, truncated toward zero; a truncated -0.7 prints 0.
    const auto whole = [](double value) { return QString::number(qint64(std::trunc(value))); };
    return QStringLiteral("#") + QString::number(count) + separator + click + separator + application +
           QStringLiteral("\n") + AppLanguage::text("Position") + QStringLiteral(" (") + whole(point.x()) +
           QStringLiteral(", ") + whole(point.y()) + QStringLiteral(") · ") + AppLanguage::text("Displays") +
           QStringLiteral(": ") + QString::number(displays);
}

void AppDelegate::setEventText(const QString &text)
{
    eventText = text;
    if (eventLabel)
        eventLabel->setText(text);
}

void AppDelegate::rebuildPanels()
{
    for (const auto &panel : panels) {
        panel->clear();
        panel->close();
    }
    panels.clear();
    dragPositions.clear();
    if (m_env.screens && m_env.makePanel) {
        for (const PanelScreen &screen : m_env.screens())
            panels.push_back(m_env.makePanel(screen));
    }
    if (sessionActive) {
        screenZoom.rebuildWindows(panelWindowNumbers());
    } else {
        for (const auto &panel : panels)
            panel->orderOut();
    }
    updatePointerTracking();
    if (screenPicker && recorder.phase() == DemoRecorder::Phase::idle)
        refreshRecordingDevices();
}

QSet<quint32> AppDelegate::panelWindowNumbers() const
{
    QSet<quint32> windows;
    for (const auto &panel : panels)
        windows.insert(panel->windowNumber());
    return windows;
}

// ===== Spotlight and effects switch =====

void AppDelegate::updatePointerTracking()
{
    if (enabled && sessionActive && effects.spotlight()) {
        refreshPointer();
        if (!pointerTimer) {
            pointerTimer = std::make_unique<QTimer>();
            pointerTimer->setInterval(16);
            pointerTimer->setTimerType(Qt::PreciseTimer);
            QPointer<AppDelegate> weak(this);
            connect(pointerTimer.get(), &QTimer::timeout, this, [weak] {
                if (weak)
                    weak->refreshPointer();
            });
            pointerTimer->start();
        }
        return;
    }
    pointerTimer.reset();
    for (const auto &panel : panels)
        panel->hideSpotlight();
}

void AppDelegate::refreshPointer()
{
    const QPointF pointer = m_env.pointerLocation ? m_env.pointerLocation() : QPointF();
    const QColor color = effects.color();
    for (const auto &panel : panels)
        panel->placeSpotlight(pointer, color, effects.spotlightDiameter(), effects.spotlightOpacity());
}

void AppDelegate::toggleEnabled()
{
    enabled = !enabled;
    if (enabledSwitch)
        enabledSwitch->setChecked(enabled);
    if (enabledItem)
        enabledItem->setChecked(enabled);
    updateStatusItemLook();
    if (!enabled) {
        for (const auto &panel : panels)
            panel->clear();
        dragPositions.clear();
    }
    updatePointerTracking();
    updateLabels();
}

void AppDelegate::updateStatusItemLook()
{
    if (!statusItem)
        return;
    const QIcon icon = programIcon();
    if (enabled) {
        statusItem->setIcon(icon);
        return;
    }
    // The tray's dimmed look of a switched-off item.
    QIcon dimmed;
    for (int size : {16, 22, 24, 32, 48, 64})
        dimmed.addPixmap(icon.pixmap(QSize(size, size), QIcon::Disabled));
    statusItem->setIcon(dimmed);
}

} // namespace veltrim
