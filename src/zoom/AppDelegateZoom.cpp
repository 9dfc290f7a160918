// The application delegate's zoom members: the status menu's "Screen Zoom"
// entry, the zoom switch and level of the menu and the Effects page, their
// storage, and the display of zoom failures.
#include "app/AppDelegate.h"

#include "app/AppLanguage.h"
#include "platform/core/UserDefaults.h"
#include "settings/SettingsControls.h"
#include "settings/SettingsFormat.h"
#include "settings/SettingsWindow.h"
#include "settings/SymbolImage.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>

#include <variant>

namespace veltrim {

void AppDelegate::updateZoomMenu()
{
    // Keeps the Effects page switch in step with the zoom state even when the status menu has no
    // zoom entry.
    if (screenZoomSwitch)
        screenZoomSwitch->setChecked(screenZoom.enabled);
    if (!screenZoomMenu)
        return;

    screenZoomMenu->setText(AppLanguage::text("Screen Zoom"));
    const QPixmap symbol = symbolImage(QStringLiteral("magnifyingglass"), 16, QColor(Qt::black));
    // A symbol that fails to load gives a null pixmap, and an empty icon is set in its place.
    screenZoomMenu->setIcon(symbol.isNull() ? QIcon() : QIcon(symbol));

    // A new submenu is built on every call instead of updating check marks in place; the old one
    // is swapped out at the end.
    auto *menu = new QMenu;
    QAction *toggle = menu->addAction(AppLanguage::text("Enable Screen Zoom"));
    toggle->setCheckable(true);
    toggle->setChecked(screenZoom.enabled);
    connect(toggle, &QAction::triggered, this, [this] { toggleScreenZoom(); });

    QMenu *levels = menu->addMenu(AppLanguage::text("Zoom Magnification"));
    for (double level : ScreenZoom::magnifications()) {
        QAction *item = levels->addAction(zoomMagnificationTitle(level));
        item->setData(level);
        item->setCheckable(true);
        // Exact comparison: a stored level that equals none of the offered values leaves no level
        // item checked.
        item->setChecked(level == screenZoom.magnification.value());
        // changeZoomMagnification reads the level back from the item's data.
        connect(item, &QAction::triggered, this, [this, item] { changeZoomMagnification(item); });
    }
    menu->addSeparator();
    for (const QString &line : screenZoomInstructions) {
        QAction *item = menu->addAction(AppLanguage::text(line));
        // Disabled, so the instruction lines show as text and cannot be chosen.
        item->setEnabled(false);
    }

    // The old menu is freed with deleteLater because this call can run from one of its own
    // actions' triggered handlers, such as the toggle.
    QMenu *previous = screenZoomMenu->menu();
    screenZoomMenu->setMenu(menu);
    if (previous)
        previous->deleteLater();
}

void AppDelegate::toggleScreenZoom()
{
    // An unavailable display or missing permissions refuse the switch: the Effects switch is
    // unchecked again, the reason is shown, and the menu is rebuilt so its check mark stays off.
    bool on = !screenZoom.enabled;
    if (on) {
        // Switching on needs what the zoom needs; switching off never does.
        const QString unavailable = screenZoom.unavailableReason();
        const QList<ScreenZoom::Permission> missing = screenZoom.missingPermissions();
        if (!unavailable.isEmpty() || !missing.isEmpty()) {
            if (screenZoomSwitch)
                screenZoomSwitch->setChecked(false);
            // An unavailable display takes precedence over missing permissions.
            if (!unavailable.isEmpty())
                showZoomError(ScreenZoom::CaptureUnavailable{unavailable});
            else
                showZoomError(ScreenZoom::PermissionRequired{missing});
            updateZoomMenu();
            return;
        }
    }
    screenZoom.enabled = on;
    defaults.set(QStringLiteral("screenZoomEnabled"), on);
    // rebuildWindows creates panels only while the zoom is enabled, so switching off closes them
    // all.
    screenZoom.rebuildWindows(panelWindowNumbers());
    updateZoomMenu();
}

void AppDelegate::changeZoomMagnification(QAction *item)
{
    if (!item)
        return;
    bool ok = false;
    // Data that is not numeric leaves the level unchanged.
    const double level = item->data().toDouble(&ok);
    if (ok)
        setZoomMagnification(level);
}

void AppDelegate::setZoomMagnification(double level)
{
    // The assignment goes through ZoomMagnification, which eases a zoom already on screen to the
    // new level.
    screenZoom.magnification = level;
    defaults.set(QStringLiteral("screenZoomMagnification"), level);
    if (zoomMagnificationSegment)
        zoomMagnificationSegment->setSelectedSegment(zoomMagnificationIndex(level));
    updateZoomMenu();
}

void AppDelegate::showZoomError(const ScreenZoom::Failure &failure)
{
    // When the CaptureUnavailable reason is not empty, it is appended on its own line after the
    // general message.
    QString message = zoomFailureMessage(failure);
    if (const auto *unavailable = std::get_if<ScreenZoom::CaptureUnavailable>(&failure))
        if (!unavailable->reason.isEmpty())
            message += QStringLiteral("\n") + unavailable->reason;

    // The route chosen for the recorder's current state decides first; the event-label route shows
    // the text in place and ends here.
    switch (routeZoomFailure(recorder.phase() == DemoRecorder::Phase::idle, false)) {
    case ZoomAlertRoute::EventLabel:
        setEventText(message);
        return;
    case ZoomAlertRoute::Alert:
    case ZoomAlertRoute::Dropped:
        break;
    }
    // Otherwise the settings window is opened and the route is asked again as if idle, this time
    // with whether a sheet is already attached; a dropped route or a missing window shows nothing.
    showSettings();
    if (!settingsWindow || routeZoomFailure(true, attachedSheet() != nullptr) == ZoomAlertRoute::Dropped)
        return;

    // This desktop has no settings pane that grants these permissions, so
    // the alert only tells; it offers no button that would open nothing.
    auto *alert = new QMessageBox;
    // Deletes itself when closed, so the alert needs no other owner.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(QStringLiteral("screenZoomAlert"));
    alert->setIcon(QMessageBox::Warning);
    alert->setText(AppLanguage::text("Screen Zoom"));
    alert->setInformativeText(message);
    alert->setStandardButtons(QMessageBox::Ok);
    beginSheetOn(settingsWindow, alert);
}

} // namespace veltrim
