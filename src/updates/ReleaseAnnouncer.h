#pragma once

// Runs the release check and tells the user about a newer release: by the
// update alert when the settings window is in front, by a desktop
// notification when the program is in the background (and by the alert the
// next time the settings window comes forward), never while a recording is
// being prepared or runs. Each release is announced once: its tag is stored
// under "lastNotifiedMacRelease" when its alert is shown and under
// "lastDeliveredMacRelease" when its notification went out.
//
//   ReleaseAnnouncer updates(defaults, surface, notifier);
//   updates.checkForRelease(false);     // launch and every 6 hours
//   updates.presentReleaseNoticeIfNeeded();   // whenever Settings comes forward
//   menuItem->setText(updates.releaseControlTitle());
//
// The announcer holds no window: what it needs of the program's windows and
// dialogs comes through ReleaseSurface, and the notifications through a
// ReleaseNotifier, so the routing is tested with fakes of both. Everything
// runs on the main thread; the waits (the service's answer, the notifier's)
// are callbacks, and the window state is read again after each of them.

#include "updates/MacRelease.h"
#include "updates/ReleaseNotifier.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace veltrim {

class UserDefaults;

// What the update members need of the program around them.
class ReleaseSurface
{
public:
    virtual ~ReleaseSurface() = default;

    // The program is the active one and its settings window has the focus.
    virtual bool settingsWindowInFront() const = 0;
    // A sheet (an alert bound to the settings window) is open on it.
    virtual bool sheetAttached() const = 0;
    // The recorder is idle: no recording is being prepared, counted down,
    // running or saved.
    virtual bool recorderIdle() const = 0;

    // Brings the settings window forward as the program's "Settings…" does,
    // which also calls presentReleaseNoticeIfNeeded().
    virtual void showSettings() = 0;
    // Shows the update alert for the release as a sheet on the settings
    // window; `openDownloadPage` runs when the user chooses to open it.
    virtual void showReleaseAlert(const MacRelease &release, std::function<void()> openDownloadPage) = 0;
    // A modal notice with the English text, looked up in the table
    // "Subscription" when shown.
    virtual void showNotice(const QString &englishText) = 0;
    // Opens an address in the user's web browser.
    virtual void openUrl(const QUrl &address) = 0;
    // The check started or ended: the update item and button follow
    // releaseControlTitle() and releaseControlsEnabled().
    virtual void releaseControlsChanged() = 0;
    // Runs `work` once the settings window that is coming forward has the
    // focus, or when it will not get it: at once unless told otherwise.
    virtual void whenSettingsInFront(std::function<void()> work) { work(); }
};

class ReleaseAnnouncer : public QObject
{
    Q_OBJECT
public:
    // Asks for the newest release; the answer comes through the callback.
    using ReleaseSource = std::function<void(std::function<void(Result<MacRelease>)>)>;
    using InstalledRelease = std::function<std::optional<MacRelease>()>;

    // The notification's identifier, and the one of the test notice that
    // "Update Notifications…" sends.
    static const QString notificationIdentifier; // "mac-release"
    static const QString testNotificationIdentifier;

    // Without a source or installed description, the update service of the
    // build and the running copy are used.
    ReleaseAnnouncer(UserDefaults &defaults, ReleaseSurface &surface, ReleaseNotifier &notifier,
                     ReleaseSource source = {}, InstalledRelease installed = {}, QObject *parent = nullptr);
    ~ReleaseAnnouncer() override;

    // A check is running (from its start until its answer was handled).
    bool checkingRelease = false;
    // The newer release found by the last successful check; none when that
    // check found none. A failed check leaves it as it was.
    std::optional<MacRelease> availableRelease;

    // "Check for Updates…" while no newer release is known, "Update
    // Available…" when one is (looked up in "Subscription"); the controls
    // are enabled exactly while no check runs.
    QString releaseControlTitle() const;
    bool releaseControlsEnabled() const { return !checkingRelease; }

    // Asks the service unless a check runs or the running copy has no
    // description. A check the user asked for answers in any case ("You have
    // the latest version.", the alert, or "Could not check for updates. Try
    // again in a moment."); an automatic one only announces a newer release,
    // and fails silently.
    void checkForRelease(bool userInitiated);

    // The alert for the known newer release, unless it was shown already.
    void presentReleaseNoticeIfNeeded();
    // The alert for the release, only while the settings window is in front
    // with no sheet on it and the recorder idle. Remembers the release as
    // announced and withdraws its notification.
    void presentReleaseNotice(const MacRelease &release);
    // The notification for the release, only while the recorder is idle, the
    // release was neither shown in the alert nor delivered before, the
    // notifier can show notifications and the settings window is not in
    // front. `done` runs once the decision is made (tests wait for it).
    void sendReleaseNotification(const MacRelease &release, std::function<void()> done = {});

    // The English texts the announcer hands to ReleaseSurface::showNotice.
    static QStringList noticeTexts();

    // "Check for Updates…": brings Settings forward (while the recorder is
    // idle), then shows the alert of a release already known, or checks.
    void showUpdateCheck();
    // "Update Notifications…": sends a test notice when the desktop's
    // notification service answers, or says where the desktop's notification
    // settings are when none does.
    void configureUpdateNotifications();

signals:
    // A check ended, whatever its outcome (tests wait for it).
    void checkFinished();

private:
    void handleAnswer(const Result<MacRelease> &answer, const MacRelease &installed, bool userInitiated);
    // An automatic check's announcement: the alert, or the notification
    // when the settings window is not in front; then the check ends.
    void announce();
    void finishCheck();

    UserDefaults &m_defaults;
    ReleaseSurface &m_surface;
    ReleaseNotifier &m_notifier;
    ReleaseSource m_source;
    InstalledRelease m_installed;
};

} // namespace veltrim
