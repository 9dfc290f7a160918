#include "updates/UpdatesController.h"

#include "BuildConfig.h"
#include "common/AppLanguage.h"
#include "common/SettingsKeys.h"
#include "platform/core/UserDefaults.h"

#include <QPointer>

namespace veltrim {

namespace {

constexpr int releaseCheckInterval = 21600; // seconds

} // namespace

UpdatesController::UpdatesController(QObject *parent)
    : QObject(parent)
{}

UpdatesController::~UpdatesController() = default;

void UpdatesController::setLinks(Links links)
{
    m_links = std::move(links);
}

bool UpdatesController::checksForReleases()
{
    return QStringLiteral(VELTRIM_APP_ID) == QStringLiteral(VELTRIM_DIRECT_DISTRIBUTION_ID);
}

void UpdatesController::startReleaseChecks()
{
    automaticReleaseCheck();
    updateTimer = std::make_unique<QTimer>();
    updateTimer->setInterval(releaseCheckInterval * 1000);
    QPointer<UpdatesController> weak(this);
    connect(updateTimer.get(), &QTimer::timeout, this, [weak] {
        if (weak)
            weak->automaticReleaseCheck();
    });
    updateTimer->start();
}

void UpdatesController::stop()
{
    updateTimer.reset();
    usage.stop();
}

void UpdatesController::automaticReleaseCheck()
{
    startReleaseCheck(false);
}

void UpdatesController::startReleaseCheck(bool userInitiated)
{
    if (checkingRelease)
        return;
    const std::optional<MacRelease> installed = MacRelease::installed();
    if (!installed)
        return;
    checkingRelease = true;
    updateReleaseControls();
    QPointer<UpdatesController> weak(this);
    QMetaObject::invokeMethod(
        this,
        [weak, userInitiated] {
            if (weak)
                weak->checkForRelease(userInitiated);
        },
        Qt::QueuedConnection);
}

void UpdatesController::updateReleaseControls()
{
    const QString title = availableRelease ? AppLanguage::text("Update Available…", "Subscription")
                                           : AppLanguage::text("Check for Updates…", "Subscription");
    if (m_links.releaseControlsChanged)
        m_links.releaseControlsChanged(title, !checkingRelease);
}

// The update service is not asked yet: the check ends at once without a
// release, the way a check that found nothing new ends.
void UpdatesController::checkForRelease(bool)
{
    checkingRelease = false;
    updateReleaseControls();
}

void UpdatesController::presentReleaseNoticeIfNeeded()
{}

void UpdatesController::showUpdateCheck()
{
    if ((!m_links.recorderIdle || m_links.recorderIdle()) && m_links.bringSettingsForward)
        m_links.bringSettingsForward();
    startReleaseCheck(true);
}

bool UpdatesController::sendCrashReports() const
{
    return usage.defaults.boolean(SettingsKeys::sendCrashReports.key());
}

void UpdatesController::setSendCrashReports(bool on)
{
    usage.defaults.set(SettingsKeys::sendCrashReports.key(), on);
    // A crash collected before the switch went off is never sent.
    if (!on)
        usage.pendingCrash.reset();
}

} // namespace veltrim
