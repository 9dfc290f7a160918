/*
 * Stands in for the program behind the settings window. Each SettingsHost call either flips or
 * stores a public field or increments a counter. A test sets the state it needs through those
 * fields, then reads back what the window asked for. Effect settings go through the shared
 * UserDefaults store, which registerLaunchDefaults fills with the defaults registered at launch.
 */
#pragma once

// A settings host that records what the window asks of the program, with
// every state a test may need to set.

#include "common/AppLanguage.h"
#include "common/EffectSettings.h"
#include "common/SettingsKeys.h"
#include "platform/core/UserDefaults.h"
#include "settings/SettingsHost.h"

namespace veltrim::test {

// The effect and recording defaults the program registers at launch.
inline void registerLaunchDefaults()
{
    UserDefaults::standard().registerDefaults(registeredDefaults());
}

class FakeSettingsHost : public SettingsHost
{
public:
    FakeSettingsHost()
        : effects(UserDefaults::standard())
    {}

    bool effectsEnabled() const override { return enabled; }
    // Each toggle is counted, so a test can tell one call apart from two calls that cancel out.
    void toggleEnabled() override
    {
        enabled = !enabled;
        ++toggles;
    }
    EffectSettings &effectSettings() override { return effects; }
    void effectSettingsSaved() override { ++saves; }
    void updatePointerTracking() override { ++pointerUpdates; }
    bool recorderIdle() const override { return idle; }
    bool regionSelectorOpen() const override { return regionOpen; }
    void stopMicrophoneTest() override { ++microphoneStops; }
    void windowBuilt() override { ++builds; }
    void languageChanged() override { ++retitles; }
    bool screenZoomEnabled() const override { return zoomOn; }
    double screenZoomMagnification() const override { return zoomLevel; }
    QStringList screenZoomInstructions() const override
    {
        return {AppLanguage::text(
                    "Keep the pointer still and hold the left mouse button for about 0.5 seconds to zoom in."),
                AppLanguage::text("Right-click while zoomed to return")};
    }
    void toggleScreenZoom() override { zoomOn = !zoomOn; }
    void setZoomMagnification(double level) override { zoomLevel = level; }
    bool checksForReleases() const override { return updates; }
    std::optional<Release> installedRelease() const override { return release; }
    ReleaseControls releaseControls() const override
    {
        // The second value is true only while checking is false; the third is always true.
        return {AppLanguage::text("Check for Updates…", "Subscription"), !checking, true};
    }
    void showUpdateCheck() override { ++updateChecks; }
    void configureUpdateNotifications() override { ++notificationSetups; }
    bool sendCrashReports() const override { return crashReports; }
    void setSendCrashReports(bool on) override
    {
        crashReports = on;
        // Turning reports off also sets pendingCrashDropped, and turning them on again does not
        // clear it.
        if (!on)
            pendingCrashDropped = true;
    }
    bool copyToClipboard(const QString &text) override
    {
        copied = text;
        // The text is recorded even when clipboardWorks is false; in that case the base copy is
        // skipped and false is returned.
        return clipboardWorks ? SettingsHost::copyToClipboard(text) : false;
    }

    EffectSettings effects;
    bool enabled = true;
    bool idle = true;
    bool regionOpen = false;
    bool zoomOn = false;
    double zoomLevel = 2.0;
    bool updates = true;
    bool checking = false;
    int updateChecks = 0;
    int notificationSetups = 0;
    bool crashReports = true;
    bool pendingCrashDropped = false;
    bool clipboardWorks = true;
    // Set this to std::nullopt to make installedRelease report no release.
    std::optional<Release> release = Release{QStringLiteral("2.1.0"), QStringLiteral("57")};
    QString copied;
    int toggles = 0;
    int saves = 0;
    int pointerUpdates = 0;
    int microphoneStops = 0;
    int builds = 0;
    int retitles = 0;
};

} // namespace veltrim::test
