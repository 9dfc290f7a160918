#pragma once

// The release checks and usage reports as the application runs them: the
// check at launch and every six hours (only in the build that checks for
// releases), the check the user asks for, the controls that show a running
// check, and the crash-report switch.
//
//   UpdatesController updates;
//   updates.setLinks({...});          // recorder, settings window, controls
//   updates.usage.start();            // at launch
//   updates.startReleaseChecks();     // in the build that checks
//   updates.stop();                   // at termination

#include "updates/MacRelease.h"
#include "updates/UsageReporter.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace veltrim {

class UpdatesController : public QObject
{
    Q_OBJECT
public:
    // What the update checks ask of the rest of the program.
    struct Links {
        std::function<bool()> recorderIdle;
        // Refreshes the device lists and brings the settings window forward.
        std::function<void()> bringSettingsForward;
        // The check's menu item and page button take this title and state.
        std::function<void(const QString &title, bool enabled)> releaseControlsChanged;
    };

    explicit UpdatesController(QObject *parent = nullptr);
    ~UpdatesController() override;

    void setLinks(Links links);

    // True in the build that checks for releases.
    static bool checksForReleases();

    // A check at once, then one every six hours.
    void startReleaseChecks();
    // Tear-down: the timer stops, then usage reporting.
    void stop();

    void updateReleaseControls();
    void checkForRelease(bool userInitiated);
    void presentReleaseNoticeIfNeeded();
    // Action of the menu's and the Updates page's check.
    void showUpdateCheck();

    // The crash-report switch of the Support page.
    bool sendCrashReports() const;
    void setSendCrashReports(bool on);

    UsageReporter usage;
    std::unique_ptr<QTimer> updateTimer;
    bool checkingRelease = false;
    std::optional<MacRelease> availableRelease;

private:
    void automaticReleaseCheck();
    // Starts a release check unless one runs or the installed version is
    // unknown.
    void startReleaseCheck(bool userInitiated);

    Links m_links;
};

} // namespace veltrim
