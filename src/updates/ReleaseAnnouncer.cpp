/*
 * Drives a release check from the request to the source, through handleAnswer and announce, to
 * finishCheck. checkingRelease stays set for that whole span, so only one check runs at a time.
 * The result is kept in availableRelease and shown by presentReleaseNotice as the alert, or by
 * sendReleaseNotification as a desktop notification; both are gated on window and recorder state
 * read through ReleaseSurface. Tags stored under two keys keep a release from being announced
 * twice, and every callback holds a QPointer so that an announcer destroyed during a wait is left
 * alone.
 */
#include "updates/ReleaseAnnouncer.h"

#include "common/SettingsKeys.h"
#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"
#include "updates/UpdatesLog.h"

#include <QPointer>

namespace veltrim {

namespace {

// English texts, passed untranslated to showNotice; noticeTexts() lists the same four.
const QString couldNotCheck = QStringLiteral("Could not check for updates. Try again in a moment.");
const QString latestVersion = QStringLiteral("You have the latest version.");
const QString notificationsOn = QStringLiteral("Update notifications are on.");
const QString noNotificationService = QStringLiteral(
    "No notification service answered. Turn notifications on in your desktop's settings, usually under Settings › "
    "Notifications.");

const QString lastNotifiedKey = SettingsKeys::lastNotifiedMacRelease.key();
const QString lastDeliveredKey = SettingsKeys::lastDeliveredMacRelease.key();

} // namespace

const QString ReleaseAnnouncer::notificationIdentifier = QStringLiteral("mac-release");
const QString ReleaseAnnouncer::testNotificationIdentifier = QStringLiteral("notifications-test");

ReleaseAnnouncer::ReleaseAnnouncer(UserDefaults &defaults, ReleaseSurface &surface, ReleaseNotifier &notifier,
                                   ReleaseSource source, InstalledRelease installed, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_surface(surface)
    , m_notifier(notifier)
    , m_source(source ? std::move(source) : ReleaseSource(&MacRelease::latest))
    , m_installed(installed ? std::move(installed) : InstalledRelease(&MacRelease::installed))
{}

ReleaseAnnouncer::~ReleaseAnnouncer() = default;

QString ReleaseAnnouncer::releaseControlTitle() const
{
    return availableRelease ? AppLanguage::text("Update Available…", "Subscription")
                            : AppLanguage::text("Check for Updates…", "Subscription");
}

void ReleaseAnnouncer::checkForRelease(bool userInitiated)
{
    if (checkingRelease)
        return;
    const std::optional<MacRelease> installed = m_installed();
    // Without a description of the running copy the check never starts, so neither
    // releaseControlsChanged nor checkFinished is signalled.
    if (!installed)
        return;
    checkingRelease = true;
    m_surface.releaseControlsChanged();
    QPointer<ReleaseAnnouncer> self(this);
    // The installed description is copied into the callback, so the answer is compared with the
    // one read at the start. An answer arriving after the announcer is gone is dropped.
    m_source([self, installed = *installed, userInitiated](Result<MacRelease> answer) {
        if (self)
            self->handleAnswer(answer, installed, userInitiated);
    });
}

void ReleaseAnnouncer::handleAnswer(const Result<MacRelease> &answer, const MacRelease &installed, bool userInitiated)
{
    if (!answer) {
        qCDebug(lcUpdates) << "release check failed:" << answer.error().domain << answer.error().code
                           << answer.error().message;
        if (userInitiated)
            m_surface.showNotice(couldNotCheck);
    } else {
        // A successful answer that is not newer, including one breaking the version rule, clears a
        // release found earlier.
        availableRelease = answer->newerThan(installed) ? std::optional<MacRelease>(*answer) : std::nullopt;
        if (userInitiated) {
            // A check the user asked for bypasses the stored tag and shows the alert even for a
            // release announced before. presentReleaseNotice still refuses it unless the settings
            // window is in front.
            if (availableRelease)
                presentReleaseNotice(*availableRelease);
            else
                m_surface.showNotice(latestVersion);
        } else if (availableRelease) {
            // At launch the answer can come before the settings window just
            // shown has the focus: the announcement waits for it, as
            // "Settings…" does, and the check counts as running meanwhile.
            QPointer<ReleaseAnnouncer> self(this);
            m_surface.whenSettingsInFront([self] {
                if (self)
                    self->announce();
            });
            return;
        }
    }
    finishCheck();
}

void ReleaseAnnouncer::announce()
{
    // The alert needs the settings window in front and the notification needs it not to be, so one
    // check brings at most one of them.
    presentReleaseNoticeIfNeeded();
    if (availableRelease && !m_surface.settingsWindowInFront()) {
        // The check counts as running until the notification is decided, so
        // that the next one cannot overtake it.
        QPointer<ReleaseAnnouncer> self(this);
        sendReleaseNotification(*availableRelease, [self] {
            if (self)
                self->finishCheck();
        });
        return;
    }
    finishCheck();
}

void ReleaseAnnouncer::finishCheck()
{
    // Cleared before releaseControlsChanged so the surface reads the controls as enabled again.
    checkingRelease = false;
    m_surface.releaseControlsChanged();
    emit checkFinished();
}

void ReleaseAnnouncer::presentReleaseNoticeIfNeeded()
{
    if (!availableRelease)
        return;
    const std::optional<QString> shown = m_defaults.string(lastNotifiedKey);
    // The tag includes the build, so the same version under another build counts as not yet shown.
    if (shown && *shown == availableRelease->tag())
        return;
    presentReleaseNotice(*availableRelease);
}

void ReleaseAnnouncer::presentReleaseNotice(const MacRelease &release)
{
    // Refused without storing anything, so a later automatic path can still show the alert.
    if (!m_surface.settingsWindowInFront() || m_surface.sheetAttached() || !m_surface.recorderIdle())
        return;
    // Stored before the alert shows, so that no later automatic path shows
    // it again; "Check for Updates…" still does.
    m_defaults.set(lastNotifiedKey, release.tag());
    m_notifier.withdraw(notificationIdentifier);
    QPointer<ReleaseAnnouncer> self(this);
    m_surface.showReleaseAlert(release, [self] {
        if (self)
            self->m_surface.openUrl(MacRelease::downloadPage());
    });
}

void ReleaseAnnouncer::sendReleaseNotification(const MacRelease &release, std::function<void()> done)
{
    // Wraps `done` so every exit can call it whether or not one was given; each path below calls
    // it once.
    auto finish = [done] {
        if (done)
            done();
    };
    if (!m_surface.recorderIdle())
        return finish();
    const QString tag = release.tag();
    const std::optional<QString> shown = m_defaults.string(lastNotifiedKey);
    const std::optional<QString> delivered = m_defaults.string(lastDeliveredKey);
    // The alert's key counts too: a release already shown in the alert never gets a notification.
    if ((shown && *shown == tag) || (delivered && *delivered == tag))
        return finish();

    QPointer<ReleaseAnnouncer> self(this);
    m_notifier.checkAllowed([self, tag, finish](bool allowed) {
        // Read again after the wait: a recording may have started, or the
        // settings window come forward (and shown the alert).
        if (!self || !allowed || !self->m_surface.recorderIdle() || self->m_surface.settingsWindowInFront())
            return finish();
        const QString title = AppLanguage::text("A Veltrim update is available", "Subscription");
        const QString body =
            AppLanguage::text("Version %@ is available from the official download page.", "Subscription")
                .replace(QStringLiteral("%@"), tag);
        self->m_notifier.deliver(notificationIdentifier, title, body, [self, tag, finish](bool ok) {
            // Stored only when the service took the notification, so a failed delivery is tried
            // again by the next automatic check.
            if (self && ok)
                self->m_defaults.set(lastDeliveredKey, tag);
            else if (!ok)
                qCDebug(lcUpdates) << "the update notification was not taken";
            finish();
        });
    });
}

QStringList ReleaseAnnouncer::noticeTexts()
{
    return {couldNotCheck, latestVersion, notificationsOn, noNotificationService};
}

void ReleaseAnnouncer::showUpdateCheck()
{
    // While the recorder is busy Settings stays where it is and presentReleaseNotice does nothing.
    // A check still starts when no release is known, and it is ignored if one already runs.
    if (m_surface.recorderIdle())
        m_surface.showSettings();
    if (availableRelease)
        presentReleaseNotice(*availableRelease);
    else
        checkForRelease(true);
}

void ReleaseAnnouncer::configureUpdateNotifications()
{
    QPointer<ReleaseAnnouncer> self(this);
    auto explain = [self] {
        if (!self)
            return;
        self->m_surface.showSettings();
        if (!self->m_surface.sheetAttached())
            self->m_surface.showNotice(noNotificationService);
    };
    // A missing service and a refused test notice both end in the same explanation.
    m_notifier.checkAllowed([self, explain](bool allowed) {
        if (!self)
            return;
        if (!allowed)
            return explain();
        // A notice of its own shows how update notifications will look.
        self->m_notifier.deliver(testNotificationIdentifier, QStringLiteral("Veltrim"),
                                 AppLanguage::text(notificationsOn, QStringLiteral("Subscription")),
                                 [self, explain](bool delivered) {
                                     if (!self)
                                         return;
                                     if (!delivered)
                                         return explain();
                                     // This notice gets the English text, while deliver above got
                                     // it translated. Both notices are skipped while a sheet is on
                                     // the settings window, such as an update alert brought up by
                                     // showSettings.
                                     self->m_surface.showSettings();
                                     if (!self->m_surface.sheetAttached())
                                         self->m_surface.showNotice(notificationsOn);
                                 });
    });
}

} // namespace veltrim
