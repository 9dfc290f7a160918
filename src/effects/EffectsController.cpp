/*
 * Keeps one overlay panel per screen, built by rebuildPanels from the Environment's screen list
 * and panel factory, and feeds them every mouse event that reaches handle(). A press picks the
 * first panel whose frame holds the point for the click and starts a trail on every panel; drags
 * extend those trails and releases end them. dragPositions, keyed by button, holds the last trail
 * point of each drag and is emptied by each method that resets panels or settings. The spotlight
 * follows the pointer on a 16 ms timer only while effects are enabled, the session is active and
 * the spotlight setting is on. Each Link is optional and skipped when unset.
 */
#include "effects/EffectsController.h"

#include "common/AppLanguage.h"
#include "effects/EffectsLog.h"
#include "effects/FrameTrace.h"
#include "effects/FrontmostApplication.h"
#include "effects/RipplePanel.h"
#include "platform/core/UserDefaults.h"
#include "platform/x11/Coordinates.h"
#include "platform/x11/Screens.h"

#include <QPointer>
#include <QScreen>

#include <cmath>

namespace veltrim {

namespace {

constexpr double minimumTrailStep = 1.5;

QString sourceText(MouseEventSource source)
{
    // Shown as they stand when no application is known.
    return source == MouseEventSource::Local ? QStringLiteral("Veltrim") : QStringLiteral("Other app");
}

} // namespace

EffectsController::EffectsController(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , colors(effectColors())
    , values(defaults)
    , m_env(desktopEnvironment())
{}

EffectsController::~EffectsController() = default;

EffectsController::Environment EffectsController::desktopEnvironment()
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
    return env;
}

void EffectsController::setEnvironment(Environment environment)
{
    m_env = std::move(environment);
}

void EffectsController::setLinks(Links links)
{
    m_links = std::move(links);
}

bool EffectsController::sessionActive() const
{
    // An unset link counts as active, so a controller without links still handles events.
    return !m_links.sessionActive || m_links.sessionActive();
}

// ===== Event road =====

Result<void> EffectsController::installMonitor()
{
    globalMonitor = std::make_unique<GlobalMouseMonitor>();
    connect(globalMonitor.get(), &GlobalMouseMonitor::mouseEvent, this,
            [this](const MouseEvent &event) { handle(event, sourceText(event.source)); });
    Result<void> installed = globalMonitor->install();
    if (!installed)
        qCDebug(lcEffects) << "Click monitoring runs in the program's own windows only:" << installed.error().message;
    return installed;
}

void EffectsController::removeMonitor()
{
    if (globalMonitor)
        globalMonitor->remove();
}

void EffectsController::handle(const MouseEvent &event, const QString &source)
{
    if (!sessionActive())
        return;
    const QPointF point = event.point;
    // Runs before the enabled check, so the zoom sees events even while effects are switched off.
    if (m_links.zoomObserve)
        m_links.zoomObserve(event, point);
    if (!enabled)
        return;
    // The right click that ends a zoom belongs to the zoom: no effect for it.
    if (event.button == 1 && m_links.zoomSwallowsRightButton && m_links.zoomSwallowsRightButton())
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
        // A press outside every panel draws nothing and stores no position; that button's next
        // drag then only seeds dragPositions.
        if (!hit)
            return;
        const QColor color = values.color();
        if (values.trails()) {
            // Trails begin on every panel, not only the hit one, so a drag can be drawn across
            // screens.
            for (const auto &panel : panels)
                panel->beginTrail(point, color, values.trailWidth(), values.duration(), values.keepTrails(), button);
        }
        dragPositions[button] = point;
        const bool right = button == 1;
        FrameTrace::pressReceived(event.time);
        hit->showClick(point, color, values.diameter(), values.duration(), right, values.effect(right));
        ++eventCount;
        // Falls back to the monitor's source text when no application name is known.
        QString application = m_env.frontmostApplication ? m_env.frontmostApplication() : QString();
        if (application.isEmpty())
            application = source;
        setEventText(eventReadout(eventCount, right, application, point, int(panels.size())));
        return;
    }

    // Drag or release.
    const auto stored = dragPositions.find(button);
    // Points closer than minimumTrailStep leave the stored point as it is, so small moves add up
    // against the last drawn point rather than being lost one by one.
    if (values.trails() && stored != dragPositions.end() &&
        std::hypot(point.x() - stored->second.x(), point.y() - stored->second.y()) >= minimumTrailStep) {
        for (const auto &panel : panels)
            panel->extendTrail(point, button);
        stored->second = point;
    } else if (stored == dragPositions.end()) {
        dragPositions[button] = point;
    }
    // Comes after the extension above, so the release point itself can still lengthen the trail
    // before it ends.
    if (event.kind == MouseEventKind::Release) {
        for (const auto &panel : panels)
            panel->endTrail(button);
        dragPositions.erase(button);
    }
}

QString EffectsController::eventReadout(qint64 count, bool rightButton, const QString &application, QPointF point,
                                        int displays)
{
    const QString separator = QStringLiteral(" \u00B7 ");
    const QString click = rightButton ? AppLanguage::text("Right click") : AppLanguage::text("Left click");
    // Whole numbers, truncated toward zero; a truncated -0.7 prints 0.
    const auto whole = [](double value) { return QString::number(qint64(std::trunc(value))); };
    // With count 3, a left click from "Other app" at (12.9, -4.6) and two displays this gives "#3
    // · Left click · Other app" and "Position (12, -4) · Displays: 2".
    return QStringLiteral("#") + QString::number(count) + separator + click + separator + application +
           QStringLiteral("\n") + AppLanguage::text("Position") + QStringLiteral(" (") + whole(point.x()) +
           QStringLiteral(", ") + whole(point.y()) + QStringLiteral(") · ") + AppLanguage::text("Displays") +
           QStringLiteral(": ") + QString::number(displays);
}

void EffectsController::setEventText(const QString &text)
{
    eventText = text;
    if (m_links.eventTextChanged)
        m_links.eventTextChanged(text);
}

void EffectsController::rebuildPanels()
{
    for (const auto &panel : panels) {
        panel->clear();
        panel->close();
    }
    panels.clear();
    // Stored points belong to trails of the panels just closed; keeping them would extend trails
    // that no longer exist.
    dragPositions.clear();
    if (m_env.screens && m_env.makePanel) {
        for (const PanelScreen &screen : m_env.screens())
            panels.push_back(m_env.makePanel(screen));
    }
    // Panels built while the session is inactive are hidden at once, and the zoom is told of them
    // only when it is active.
    if (sessionActive()) {
        if (m_links.panelsRebuilt)
            m_links.panelsRebuilt(panelWindowNumbers());
    } else {
        for (const auto &panel : panels)
            panel->orderOut();
    }
    // Re-runs after the rebuild so the new panels get the spotlight placed or hidden.
    updatePointerTracking();
    if (m_links.screensChanged)
        m_links.screensChanged();
}

QSet<quint32> EffectsController::panelWindowNumbers() const
{
    QSet<quint32> windows;
    for (const auto &panel : panels)
        windows.insert(panel->windowNumber());
    return windows;
}

// ===== Spotlight and effects switch =====

void EffectsController::updatePointerTracking()
{
    if (enabled && sessionActive() && values.spotlight()) {
        refreshPointer();
        // The timer is made once; later calls while tracking only refresh the pointer at once.
        if (!pointerTimer) {
            pointerTimer = std::make_unique<QTimer>();
            pointerTimer->setInterval(16);
            pointerTimer->setTimerType(Qt::PreciseTimer);
            QPointer<EffectsController> weak(this);
            connect(pointerTimer.get(), &QTimer::timeout, this, [weak] {
                if (weak)
                    weak->refreshPointer();
            });
            pointerTimer->start();
        }
        return;
    }
    // Destroying the timer stops it; the spotlight is hidden on every panel whenever any of the
    // three conditions fails.
    pointerTimer.reset();
    for (const auto &panel : panels)
        panel->hideSpotlight();
}

void EffectsController::refreshPointer()
{
    // Without a pointerLocation function the spotlight is placed at the origin.
    const QPointF pointer = m_env.pointerLocation ? m_env.pointerLocation() : QPointF();
    const QColor color = values.color();
    for (const auto &panel : panels)
        panel->placeSpotlight(pointer, color, values.spotlightDiameter(), values.spotlightOpacity());
}

void EffectsController::toggleEnabled()
{
    enabled = !enabled;
    // Switching off clears drawings and drags; switching on draws nothing until the next event.
    if (!enabled) {
        for (const auto &panel : panels)
            panel->clear();
        dragPositions.clear();
    }
    updatePointerTracking();
    // The switch, the menu's check mark, the status item and the labels.
    if (m_links.enabledChanged)
        m_links.enabledChanged(enabled);
}

void EffectsController::effectSettingsSaved()
{
    for (const auto &panel : panels)
        panel->clearTrails();
    dragPositions.clear();
}

void EffectsController::hidePanels()
{
    // Unlike closePanels, drawings stay and the panels remain in the list to be shown again.
    dragPositions.clear();
    for (const auto &panel : panels)
        panel->orderOut();
}

void EffectsController::closePanels()
{
    for (const auto &panel : panels) {
        panel->clear();
        panel->close();
    }
}

} // namespace veltrim
