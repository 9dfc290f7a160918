// The application delegate's settings-window and status-menu members: the
// tray icon's menu, the settings window with its pages (built by
// SettingsWindow), and what the window asks of the delegate.
#include "app/AppDelegate.h"

#include "app/AppLanguage.h"
#include "platform/core/Clock.h"
#include "platform/core/UserDefaults.h"
#include "updates/MacRelease.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace veltrim {

namespace {

// The delegate as the settings window sees it.
class DelegateSettingsHost : public SettingsHost
{
public:
    // The host keeps only a reference to the delegate, so it must not outlive it; createSettings
    // stores it in the delegate's own settingsHost member.
    explicit DelegateSettingsHost(AppDelegate &delegate)
        : d(delegate)
    {}

    bool effectsEnabled() const override { return d.enabled; }
    void toggleEnabled() override { d.toggleEnabled(); }
    EffectSettings &effectSettings() override { return d.effects; }
    // Saving new effect values clears every panel's trails and the stored drag positions, so no
    // trail or drag begun under the old values is carried on.
    void effectSettingsSaved() override
    {
        for (const auto &panel : d.panels)
            panel->clearTrails();
        d.dragPositions.clear();
    }
    void updatePointerTracking() override { d.updatePointerTracking(); }

    // True only in the idle phase; a pending start or a countdown counts as busy, as menuWillOpen
    // also treats them.
    bool recorderIdle() const override { return d.recorder.phase() == DemoRecorder::Phase::idle; }
    void stopMicrophoneTest() override { d.stopMicrophoneTest(); }
    void pagesBuilt() override { d.refreshRecordingDevices(); }
    // Runs after each build and copies the new window's widgets into the delegate's pointers.
    // After a rebuild, the delegate therefore holds the new widgets and not the ones waiting for
    // deleteLater.
    void windowBuilt() override
    {
        SettingsWindow &w = *d.settings;
        d.settingsWindow = w.settingsWindow.data();
        d.eventLabel = w.eventLabel.data();
        d.enabledSwitch = w.enabledSwitch.data();
        d.screenZoomSwitch = w.screenZoomSwitch.data();
        d.zoomMagnificationSegment = w.zoomMagnificationSegment.data();
        d.updateCheckButton = w.updateCheckButton.data();
        // The notification permission comes with the update notifications;
        // until then the button is shown but cannot be chosen.
        if (w.updateNotificationsButton)
            w.updateNotificationsButton->setEnabled(false);
    }
    void languageChanged() override
    {
        if (d.statusMenu)
            d.statusMenu->retitle();
        d.updateZoomMenu();
        d.updateReleaseControls();
    }
    // Passes the window pointer that windowBuilt last recorded.
    void windowClosed() override { d.windowWillClose(d.settingsWindow); }

    bool screenZoomEnabled() const override { return d.screenZoom.enabled; }
    double screenZoomMagnification() const override { return d.screenZoom.magnification.value(); }
    QList<double> zoomMagnifications() const override { return ScreenZoom::magnifications(); }
    // Each stored line is translated at the moment it is asked for, so a language change shows on
    // the next call without storing new text.
    QStringList screenZoomInstructions() const override
    {
        QStringList lines;
        for (const QString &line : d.screenZoomInstructions)
            lines << AppLanguage::text(line);
        return lines;
    }
    void toggleScreenZoom() override { d.toggleScreenZoom(); }
    void setZoomMagnification(double level) override { d.setZoomMagnification(level); }

    QString eventText() const override { return d.eventText; }

    bool checksForReleases() const override { return AppDelegate::checksForReleases(); }
    // Gives none when MacRelease::installed finds no release; otherwise gives its version and
    // build.
    std::optional<Release> installedRelease() const override
    {
        const std::optional<MacRelease> installed = MacRelease::installed();
        if (!installed)
            return std::nullopt;
        return Release{installed->version, installed->build};
    }
    void updatesPageBuilt(QAbstractButton *checkButton) override
    {
        d.updateCheckButton = checkButton;
        d.updateReleaseControls();
    }
    void showUpdateCheck() override { d.showUpdateCheck(); }

    // The switch is read from, and written to, the "sendCrashReports" key of the usage defaults.
    bool sendCrashReports() const override { return d.usage.defaults.boolean(QStringLiteral("sendCrashReports")); }
    void setSendCrashReports(bool on) override
    {
        d.usage.defaults.set(QStringLiteral("sendCrashReports"), on);
        // A crash collected before the switch went off is never sent.
        if (!on)
            d.usage.pendingCrash.reset();
    }

private:
    AppDelegate &d;
};

} // namespace

// Every menu action calls back through a QPointer. An action fired after the delegate is destroyed
// therefore does nothing instead of calling into a dead object.
void AppDelegate::buildStatusMenu()
{
    QPointer<AppDelegate> weak(this);
    // Turns a member-function pointer into a guarded callback; for example,
    // call(&AppDelegate::quit) yields a lambda that runs quit() only while weak still points at
    // the delegate.
    auto call = [weak](void (AppDelegate::*member)()) {
        return [weak, member] {
            if (weak)
                (weak.data()->*member)();
        };
    };
    StatusMenu::Actions actions;
    actions.toggleEnabled = call(&AppDelegate::toggleEnabled);
    actions.showSettings = call(&AppDelegate::showSettings);
    actions.startRecording = call(&AppDelegate::startRecording);
    actions.stopRecording = call(&AppDelegate::stopRecording);
    actions.showUpdateCheck = call(&AppDelegate::showUpdateCheck);
    actions.quit = call(&AppDelegate::quit);
    actions.opened = call(&AppDelegate::menuWillOpen);
    statusMenu = std::make_unique<StatusMenu>(checksForReleases(), std::move(actions));

    // The delegate keeps raw pointers to the menu's items. They stay valid while statusMenu lives
    // and are replaced when the menu is rebuilt.
    enabledItem = statusMenu->enabledItem.data();
    enabledItem->setChecked(enabled);
    settingsMenuItem = statusMenu->settingsMenuItem.data();
    startRecordItem = statusMenu->startRecordItem.data();
    stopRecordItem = statusMenu->stopRecordItem.data();
    screenZoomMenu = statusMenu->screenZoomMenu.data();
    updateMenuItem = statusMenu->updateMenuItem.data();
    updateNotificationsItem = statusMenu->updateNotificationsItem.data();
    quitMenuItem = statusMenu->quitMenuItem.data();
    // The notification permission comes with the update notifications;
    // until then the entry is shown but cannot be chosen.
    if (updateNotificationsItem)
        updateNotificationsItem->setEnabled(false);
    // The zoom submenu is filled only after the item pointers above are in place.
    updateZoomMenu();
    // Without a tray icon the menu is still built, but it is attached nowhere.
    if (statusItem)
        statusItem->setContextMenu(statusMenu->menu());
}

void AppDelegate::menuWillOpen()
{
    // Opening the menu ends a busy recorder: a pending start or countdown is
    // cancelled, a recording is stopped and saved.
    if (recorder.phase() != DemoRecorder::Phase::idle)
        recorder.stop(Clock::systemUptime());
}

// The host and the SettingsWindow object are each made once and then reused; later calls only
// rebuild the window's widgets.
void AppDelegate::createSettings()
{
    if (!settingsHost)
        settingsHost = std::make_unique<DelegateSettingsHost>(*this);
    if (!settings)
        settings = std::make_unique<SettingsWindow>(*settingsHost);
    // A rebuild replaces the window; the old one goes once control is back
    // in the event loop.
    if (settings->settingsWindow) {
        // Hiding now takes the old window off the screen at once, even though its deletion waits
        // for the event loop.
        settings->settingsWindow->hide();
        settings->settingsWindow->deleteLater();
    }
    settings->createSettings();
}

// Like updateLabels and saveSettings, this forwards to the settings window and does nothing before
// the first createSettings.
void AppDelegate::showPage(int index)
{
    if (settings)
        settings->showPage(index);
}

void AppDelegate::updateLabels()
{
    if (settings)
        settings->updateLabels();
}

void AppDelegate::saveSettings()
{
    if (settings)
        settings->saveSettings();
}

QDialog *AppDelegate::attachedSheet() const
{
    return sheetAttachedTo(settingsWindow);
}

// The status text is translated before it is shown. The menu follows the recorder's phase even
// when there is no label.
void AppDelegate::recorderChanged(const QString &status)
{
    if (recordingLabel)
        recordingLabel->setText(AppLanguage::text(status));
    if (statusMenu)
        statusMenu->followRecorder(recorder.phase());
}

// While the recorder is busy, the settings window is left where it is; the release check starts in
// every phase, with true passed to startReleaseCheck.
void AppDelegate::showUpdateCheck()
{
    if (recorder.phase() == DemoRecorder::Phase::idle)
        bringSettingsForward();
    startReleaseCheck(true);
}

} // namespace veltrim
