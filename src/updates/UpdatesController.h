#pragma once

// The release checks and usage reports as the application runs them: the
// check at launch and every six hours, the check the user asks for, the
// update alert on the settings window, the desktop notification, the
// "Update Notifications…" set-up, the daily usage report with its crash
// summary, and the crash-report switch.
//
//   UpdatesController updates;            // the build's service and notifier
//   updates.setLinks({...});              // recorder, settings window, controls
//   updates.usage.start();                // at launch: the one usage sender
//   updates.startReleaseChecks();         // after Settings was shown
//   updates.stop();                       // at termination
//
// Only the build that checks for releases (the one whose application
// identifier is the direct-distribution one) asks the service, announces
// releases and sends usage reports; in any other build the release entry
// points do nothing and the usage reporter only ever writes a dry-run file
// when one is configured. An automatic check that ends while the recorder is
// busy announces nothing, so a recording is never interrupted; the release it
// found is shown by the next showing of the settings window.
//
// The controller holds no window. What it needs of the settings window (is
// it in front, is a sheet open on it, open the alert as a sheet) comes
// through its Links, so the whole road is tested with a local service, a
// fake notifier and plain callbacks.

#include "updates/MacRelease.h"
#include "updates/ReleaseAnnouncer.h"
#include "updates/UsageReporter.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QWidget;

namespace veltrim {

class ReleaseNotifier;
class UpdateService;
class UserDefaults;

class UpdatesController : public QObject
{
    Q_OBJECT
public:
    // What the update checks ask of the rest of the program.
    struct Links {
        std::function<bool()> recorderIdle;
        // "Settings…": brings the window forward (only while the recorder is
        // idle) and then calls presentReleaseNoticeIfNeeded().
        std::function<void()> showSettings;
        // The settings window, null while it is not built.
        std::function<QWidget *()> settingsWindow;
        // The program is active and the settings window has the focus.
        std::function<bool()> settingsWindowInFront;
        // The sheet open on the settings window, null when none is.
        std::function<QDialog *()> attachedSheet;
        // Opens a dialog as a sheet of the settings window.
        std::function<void(QDialog *)> beginSheet;
        // The check's menu item and page button take this title and state.
        std::function<void(const QString &title, bool enabled)> releaseControlsChanged;
        // A modal notice with the English text (looked up when shown);
        // without it, MacNotice on the settings window.
        std::function<void(const QString &englishText)> showNotice;
        // Opens a web address; without it, the desktop's browser.
        std::function<void(const QUrl &)> openUrl;
    };

    // How the controller is made; every member left empty means the
    // program's own (the build's flag, the standard user defaults, this
    // machine, the build's update service, the desktop's notification
    // service, the running copy's release).
    struct Config {
        std::optional<bool> checksForReleases;
        UserDefaults *defaults = nullptr;
        std::optional<UsageReporter::Environment> usage;
        UpdateService *service = nullptr;
        std::unique_ptr<ReleaseNotifier> notifier;
        ReleaseAnnouncer::InstalledRelease installed;
    };

    static constexpr std::chrono::seconds releaseCheckInterval{21600};

    explicit UpdatesController(QObject *parent = nullptr);
    explicit UpdatesController(Config config, QObject *parent = nullptr);
    ~UpdatesController() override;

    void setLinks(Links links);

    // True in the build that checks for releases.
    static bool checksForReleases();
    // This controller's: the build's unless the Config said otherwise.
    bool checksReleases() const { return m_checks; }

    // In the build that checks: a check at once (when the running copy has
    // a version and build), then one every six hours.
    void startReleaseChecks();
    // What the six-hour timer runs: an automatic check.
    void releaseCheckTick();
    // Tear-down: the timer stops, then usage reporting.
    void stop();

    // The menu item's and the Updates page button's title and state, handed
    // to the releaseControlsChanged link.
    void updateReleaseControls();
    QString releaseControlTitle() const;
    bool checkingRelease() const;
    std::optional<MacRelease> availableRelease() const;
    // An alert (or an automatic check's announcement) that waits for the
    // settings window to come in front.
    bool alertWaiting() const { return !m_frontWork.empty(); }
    // How long an alert waits for the settings window at most.
    static constexpr std::chrono::milliseconds frontWaitLimit{1500};

    void checkForRelease(bool userInitiated);
    // The alert for a newer release not shown yet. The settings window that
    // was just brought forward gets the focus some moments later on X11:
    // the alert waits for that (a short while at most) before it decides.
    void presentReleaseNoticeIfNeeded();
    // Action of the menu's and the Updates page's check.
    void showUpdateCheck();
    // Action of both "Update Notifications…" entries.
    void configureUpdateNotifications();

    // The crash-report switch of the Support page.
    bool sendCrashReports() const;
    void setSendCrashReports(bool on);

    UsageReporter usage;
    std::unique_ptr<QTimer> updateTimer;

signals:
    // A release check ended, whatever its outcome (tests wait for it).
    void releaseCheckFinished();

private:
    class Surface;

    // Runs `work` as soon as the settings window is in front, or once the
    // wait limit has passed (the work then finds it not in front).
    void whenSettingsInFront(std::function<void()> work);
    void frontWaitTick();
    void runFrontWork();

    Links m_links;
    bool m_checks = false;
    QTimer m_frontTimer;
    int m_frontTicks = 0;
    std::vector<std::function<void()>> m_frontWork;
    std::unique_ptr<ReleaseNotifier> m_notifier;
    std::unique_ptr<Surface> m_surface;
    std::unique_ptr<ReleaseAnnouncer> m_announcer;
};

} // namespace veltrim
