#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace veltrim {

class EffectSettings;

// The one interface between the settings window and the program around it:
// what the window shows (the effect values it edits, the zoom's switch and
// level, the release and crash-report state), what decides whether it may
// rebuild itself, and what the user did in it. No widget of the window
// crosses it: whatever changes elsewhere reaches the window through its
// follow…() calls. The application delegate
// implements it for the running program, forwarding to the subsystems'
// controllers; tests use their own.
//
// A subsystem adds a page by supplying its widgets here (the Record page
// comes from makeRecordPage(), built again at every rebuild of the window).
class SettingsHost
{
public:
    virtual ~SettingsHost() = default;

    // The master effects switch (never stored) and its action.
    virtual bool effectsEnabled() const = 0;
    virtual void toggleEnabled() = 0;

    // The effect values the controls edit.
    virtual EffectSettings &effectSettings() = 0;
    // After the values were stored: drop the panels' trails and the road's
    // drag positions.
    virtual void effectSettingsSaved() {}
    // Start or stop the spotlight as the switch now says.
    virtual void updatePointerTracking() {}

    // What refuses a language change: a busy recorder, an open region picker.
    virtual bool recorderIdle() const { return true; }
    virtual bool regionSelectorOpen() const { return false; }
    virtual void stopMicrophoneTest() {}

    // The Record page, or none while it is not built.
    virtual QWidget *makeRecordPage() { return nullptr; }
    // Every page exists: bring the page controls up to date.
    virtual void pagesBuilt() {}
    // The window (and every control in it) was built or rebuilt.
    virtual void windowBuilt() {}
    // After a language change: retitle what lies outside the window.
    virtual void languageChanged() {}
    // The settings window was closed (it is only hidden).
    virtual void windowClosed() {}

    // Screen zoom.
    virtual bool screenZoomEnabled() const { return false; }
    virtual double screenZoomMagnification() const { return 2.0; }
    virtual QList<double> zoomMagnifications() const { return {1.5, 2.0, 2.5, 3.0, 4.0}; }
    virtual QStringList screenZoomInstructions() const { return {}; }
    virtual void toggleScreenZoom() {}
    virtual void setZoomMagnification(double) {}

    // Updates: only the build that checks for releases has the page.
    virtual bool checksForReleases() const { return false; }
    struct Release {
        QString version;
        QString build;
    };
    virtual std::optional<Release> installedRelease() const { return std::nullopt; }
    // The state of the release check's controls when the page is built
    // (later changes come through SettingsWindow::followReleaseControls).
    struct ReleaseControls {
        QString title;
        bool checkEnabled = true;
        bool notificationsAvailable = true;
    };
    virtual ReleaseControls releaseControls() const { return {}; }
    virtual void showUpdateCheck() {}
    virtual void configureUpdateNotifications() {}

    // Crash reports.
    virtual bool sendCrashReports() const { return true; }
    virtual void setSendCrashReports(bool on) {}

    // Writes the support address to the clipboard and answers whether it
    // arrived there.
    virtual bool copyToClipboard(const QString &text);
    // The support address of this build.
    virtual QString supportAddress() const;
};

} // namespace veltrim
