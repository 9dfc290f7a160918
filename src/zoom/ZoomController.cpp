/*
 * Connects the screen zoom to stored settings, the status menu and failure reporting. start()
 * loads the stored switch and level into screenZoom and routes its failures to showZoomError().
 * Switching and level changes are written to UserDefaults and end in updateZoomMenu(), which
 * notifies zoomChanged and hands the status menu a new submenu. Every link is checked before use,
 * so an empty link is simply skipped.
 */
#include "zoom/ZoomController.h"

#include "common/AppLanguage.h"
#include "common/SettingsKeys.h"
#include "platform/core/UserDefaults.h"
#include "settings/Neon.h"
#include "settings/SettingsFormat.h"
#include "settings/SettingsWindow.h"
#include "settings/SymbolImage.h"
#include "zoom/ZoomLog.h"

#include <QAction>
#include <QDialog>
#include <QActionGroup>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

#include <variant>

namespace veltrim {

namespace keys = SettingsKeys;

ZoomController::ZoomController(UserDefaults &defaults, std::unique_ptr<ZoomPlatform> platform, QObject *parent)
    : QObject(parent)
    , screenZoom(std::move(platform))
    , screenZoomInstructions{QStringLiteral("Keep the pointer still and hold the left mouse button for about 0.5 "
                                            "seconds to zoom in."),
                             QStringLiteral("Right-click while zoomed to return")}
    , m_defaults(defaults)
{}

ZoomController::~ZoomController() = default;

void ZoomController::setLinks(Links links)
{
    m_links = std::move(links);
}

void ZoomController::start()
{
    // The stored switch is taken without checking availability or permissions. Only
    // toggleScreenZoom() checks those, and only when switching on.
    screenZoom.enabled = m_defaults.boolean(keys::screenZoomEnabled.key());
    // Only an offered level replaces the zoom's own default.
    const double level = m_defaults.real(keys::screenZoomMagnification.key());
    // A stored level outside magnifications() leaves the zoom's own default in place.
    if (ScreenZoom::magnifications().contains(level))
        screenZoom.magnification = level;

    // The guard makes the failure callback do nothing once this controller has been destroyed.
    QPointer<ZoomController> weak(this);
    screenZoom.failed = [weak](const ScreenZoom::Failure &failure) {
        if (weak)
            weak->showZoomError(failure);
    };
}

void ZoomController::updateZoomMenu()
{
    if (m_links.zoomChanged)
        m_links.zoomChanged();
    if (!m_links.showMenu)
        return;

    // Drawn in the text colour of the menu's dark look.
    const QPixmap symbol = symbolImage(QStringLiteral("magnifyingglass"), 16, Neon::text());
    // The menu has no parent. It reaches the status menu only through showMenu, and without that
    // link the function has already returned.
    auto *menu = new QMenu;
    QAction *toggle = menu->addAction(AppLanguage::text("Enable Screen Zoom"));
    toggle->setCheckable(true);
    toggle->setChecked(screenZoom.enabled);
    connect(toggle, &QAction::triggered, this, [this] { toggleScreenZoom(); });

    QMenu *levels = menu->addMenu(AppLanguage::text("Zoom Magnification"));
    // One level of several: exclusive choices, drawn as radio items.
    auto *levelGroup = new QActionGroup(levels);
    levelGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (double level : ScreenZoom::magnifications()) {
        QAction *item = levels->addAction(zoomMagnificationTitle(level));
        item->setData(level);
        item->setCheckable(true);
        levelGroup->addAction(item);
        item->setChecked(level == screenZoom.magnification.value());
        // The clicked item is captured so that its stored data supplies the chosen level.
        connect(item, &QAction::triggered, this, [this, item] { changeZoomMagnification(item); });
    }
    menu->addSeparator();
    for (const QString &line : screenZoomInstructions) {
        QAction *item = menu->addAction(AppLanguage::text(line));
        item->setEnabled(false);
    }
    m_links.showMenu(AppLanguage::text("Screen Zoom"), symbol.isNull() ? QIcon() : QIcon(symbol), menu);
}

void ZoomController::toggleScreenZoom()
{
    bool on = !screenZoom.enabled;
    if (on) {
        // Switching on needs what the zoom needs; switching off never does.
        const QString unavailable = screenZoom.unavailableReason();
        const QList<ScreenZoom::Permission> missing = screenZoom.missingPermissions();
        // When refused, screenZoom.enabled stays unchanged. An unavailable reason is reported in
        // preference to missing permissions.
        if (!unavailable.isEmpty() || !missing.isEmpty()) {
            // The switch that was just clicked on goes back off.
            if (m_links.zoomChanged)
                m_links.zoomChanged();
            if (!unavailable.isEmpty())
                showZoomError(ScreenZoom::CaptureUnavailable{unavailable});
            else
                showZoomError(ScreenZoom::PermissionRequired{missing});
            updateZoomMenu();
            return;
        }
    }
    screenZoom.enabled = on;
    m_defaults.set(keys::screenZoomEnabled.key(), on);
    // The panel windows are passed so the rebuilt zoom leaves them out. Without that link, an
    // empty set is passed.
    screenZoom.rebuildWindows(m_links.panelWindowNumbers ? m_links.panelWindowNumbers() : QSet<quint32>());
    if (m_links.panelsRebuilt)
        m_links.panelsRebuilt();
    updateZoomMenu();
}

void ZoomController::changeZoomMagnification(QAction *item)
{
    if (!item)
        return;
    bool ok = false;
    // The ok flag guards against an item whose data is not a number.
    const double level = item->data().toDouble(&ok);
    if (ok)
        setZoomMagnification(level);
}

void ZoomController::setZoomMagnification(double level)
{
    screenZoom.magnification = level;
    m_defaults.set(keys::screenZoomMagnification.key(), level);
    updateZoomMenu();
}

void ZoomController::showZoomError(const ScreenZoom::Failure &failure)
{
    QString message = zoomFailureMessage(failure);
    // For CaptureUnavailable, its reason is added on a line below the general message.
    if (const auto *unavailable = std::get_if<ScreenZoom::CaptureUnavailable>(&failure))
        if (!unavailable->reason.isEmpty())
            message += QStringLiteral("\n") + unavailable->reason;
    qCDebug(lcZoom) << "Zoom failure:" << message;

    // Without a recorderIdle link, the recorder counts as idle.
    const bool recorderIdle = !m_links.recorderIdle || m_links.recorderIdle();
    // EventLabel only sets the read-out text. Alert and Dropped both go on to bring the settings
    // window forward.
    switch (routeZoomFailure(recorderIdle, false)) {
    case ZoomAlertRoute::EventLabel:
        if (m_links.setEventText)
            m_links.setEventText(message);
        return;
    case ZoomAlertRoute::Alert:
    case ZoomAlertRoute::Dropped:
        break;
    }
    if (m_links.showSettings)
        m_links.showSettings();
    QWidget *window = m_links.settingsWindow ? m_links.settingsWindow() : nullptr;
    // Routing is asked again as if the recorder were idle, passing whether the window already
    // holds a sheet. A Dropped answer, or having no window at all, means no alert is made.
    if (!window || routeZoomFailure(true, sheetAttachedTo(window) != nullptr) == ZoomAlertRoute::Dropped)
        return;

    // This desktop has no settings pane that grants these permissions, so
    // the alert only tells; it offers no button that would open nothing.
    auto *alert = new QMessageBox;
    // The alert has no parent, so this attribute frees it once it is closed.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(QStringLiteral("screenZoomAlert"));
    alert->setIcon(QMessageBox::Warning);
    alert->setText(AppLanguage::text("Screen Zoom"));
    alert->setInformativeText(message);
    alert->setStandardButtons(QMessageBox::Ok);
    beginSheetOn(window, alert);
}

} // namespace veltrim
