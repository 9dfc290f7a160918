#include "updates/UpdatesController.h"

#include "BuildConfig.h"
#include "common/SettingsKeys.h"
#include "platform/core/UserDefaults.h"
#include "updates/DesktopNotifier.h"
#include "updates/ReleaseAlert.h"
#include "updates/UpdateService.h"
#include "updates/UpdatesLog.h"

#include <QDesktopServices>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace veltrim {

namespace {

constexpr std::chrono::milliseconds frontWaitStep{25};

bool buildChecksForReleases()
{
    return QStringLiteral(VELTRIM_APP_ID) == QStringLiteral(VELTRIM_DIRECT_DISTRIBUTION_ID);
}

UsageReporter::Environment usageEnvironment(const UpdatesController::Config &config)
{
    UsageReporter::Environment env = config.usage ? *config.usage : UsageReporter::desktopEnvironment();
    // Only the build that checks for releases sends reports.
    env.eligibleBuild = config.checksForReleases.value_or(buildChecksForReleases());
    if (config.service)
        env.service = config.service;
    return env;
}

} // namespace

// The program around the release announcer, as the Links describe it.
class UpdatesController::Surface : public ReleaseSurface
{
public:
    explicit Surface(UpdatesController &owner)
        : m_owner(owner)
    {}

    const Links &links() const { return m_owner.m_links; }

    bool settingsWindowInFront() const override
    {
        return links().settingsWindowInFront && links().settingsWindowInFront();
    }
    bool sheetAttached() const override { return links().attachedSheet && links().attachedSheet() != nullptr; }
    bool recorderIdle() const override { return !links().recorderIdle || links().recorderIdle(); }
    void showSettings() override
    {
        if (links().showSettings)
            links().showSettings();
    }
    void showReleaseAlert(const MacRelease &release, std::function<void()> openDownloadPage) override
    {
        QMessageBox *alert = makeReleaseAlert(release, std::move(openDownloadPage));
        if (!links().beginSheet) {
            delete alert;
            return;
        }
        links().beginSheet(alert);
    }
    void showNotice(const QString &englishText) override
    {
        if (links().showNotice)
            return links().showNotice(englishText);
        MacNotice::show(englishText, links().settingsWindow ? links().settingsWindow() : nullptr);
    }
    void openUrl(const QUrl &address) override
    {
        if (links().openUrl)
            return links().openUrl(address);
        if (!QDesktopServices::openUrl(address))
            qCDebug(lcUpdates) << "the browser did not open" << address;
    }
    void releaseControlsChanged() override { m_owner.updateReleaseControls(); }
    void whenSettingsInFront(std::function<void()> work) override
    {
        // Only a window on screen can still take the focus.
        QWidget *window = links().settingsWindow ? links().settingsWindow() : nullptr;
        if (window && window->isVisible() && !window->isMinimized())
            return m_owner.whenSettingsInFront(std::move(work));
        work();
    }

private:
    UpdatesController &m_owner;
};

UpdatesController::UpdatesController(QObject *parent)
    : UpdatesController(Config{}, parent)
{}

UpdatesController::UpdatesController(Config config, QObject *parent)
    : QObject(parent)
    , usage(config.defaults ? *config.defaults : UserDefaults::standard(), usageEnvironment(config))
    , m_checks(config.checksForReleases.value_or(buildChecksForReleases()))
    , m_notifier(config.notifier ? std::move(config.notifier) : std::make_unique<DesktopNotifier>())
    , m_surface(std::make_unique<Surface>(*this))
{
    ReleaseAnnouncer::ReleaseSource source;
    if (UpdateService *service = config.service) {
        QPointer<UpdateService> weak(service);
        source = [weak](std::function<void(Result<MacRelease>)> done) {
            if (!weak)
                return done(releaseError(ReleaseError::transport, QStringLiteral("no update service")));
            weak->latestRelease(std::move(done));
        };
    }
    m_announcer = std::make_unique<ReleaseAnnouncer>(usage.defaults, *m_surface, *m_notifier, std::move(source),
                                                     std::move(config.installed));
    connect(m_announcer.get(), &ReleaseAnnouncer::checkFinished, this, &UpdatesController::releaseCheckFinished);
    m_frontTimer.setInterval(frontWaitStep);
    connect(&m_frontTimer, &QTimer::timeout, this, &UpdatesController::frontWaitTick);
}

UpdatesController::~UpdatesController()
{
    // The announcer answers into the surface and the notifier: it goes first.
    m_announcer.reset();
}

void UpdatesController::setLinks(Links links)
{
    m_links = std::move(links);
}

bool UpdatesController::checksForReleases()
{
    return buildChecksForReleases();
}

void UpdatesController::startReleaseChecks()
{
    if (!m_checks)
        return;
    // The announcer itself skips the check when the running copy has no
    // version and build; the timer is set up in any case.
    releaseCheckTick();
    updateTimer = std::make_unique<QTimer>();
    updateTimer->setInterval(std::chrono::milliseconds(releaseCheckInterval));
    QPointer<UpdatesController> weak(this);
    connect(updateTimer.get(), &QTimer::timeout, this, [weak] {
        if (weak)
            weak->releaseCheckTick();
    });
    updateTimer->start();
}

void UpdatesController::releaseCheckTick()
{
    // A check that ends during a recording announces nothing (the announcer
    // asks the recorder); the release it found is shown by the next showing
    // of the settings window once the recorder is idle again.
    if (m_checks)
        m_announcer->checkForRelease(false);
}

void UpdatesController::stop()
{
    updateTimer.reset();
    m_frontTimer.stop();
    m_frontWork.clear();
    usage.stop();
}

QString UpdatesController::releaseControlTitle() const
{
    return m_announcer->releaseControlTitle();
}

bool UpdatesController::checkingRelease() const
{
    return m_announcer->checkingRelease;
}

std::optional<MacRelease> UpdatesController::availableRelease() const
{
    return m_announcer->availableRelease;
}

void UpdatesController::updateReleaseControls()
{
    if (m_links.releaseControlsChanged)
        m_links.releaseControlsChanged(m_announcer->releaseControlTitle(), m_announcer->releaseControlsEnabled());
}

void UpdatesController::checkForRelease(bool userInitiated)
{
    if (m_checks)
        m_announcer->checkForRelease(userInitiated);
}

void UpdatesController::presentReleaseNoticeIfNeeded()
{
    if (!m_checks)
        return;
    const std::optional<MacRelease> release = m_announcer->availableRelease;
    const std::optional<QString> shown = usage.defaults.string(SettingsKeys::lastNotifiedMacRelease.key());
    if (!release || (shown && *shown == release->tag()))
        return;
    QPointer<UpdatesController> self(this);
    whenSettingsInFront([self] {
        if (self)
            self->m_announcer->presentReleaseNoticeIfNeeded();
    });
}

void UpdatesController::showUpdateCheck()
{
    if (!m_checks)
        return;
    const std::optional<MacRelease> known = m_announcer->availableRelease;
    if (!known || !m_surface->recorderIdle())
        return m_announcer->showUpdateCheck();
    // A release is known: Settings comes forward, then its alert shows,
    // whatever was announced before.
    m_surface->showSettings();
    QPointer<UpdatesController> self(this);
    whenSettingsInFront([self, release = *known] {
        if (self)
            self->m_announcer->presentReleaseNotice(release);
    });
}

void UpdatesController::whenSettingsInFront(std::function<void()> work)
{
    // Every waiting piece of work runs, in order, when the window is in
    // front; a release check waiting here ends only then. Each new request
    // gets the whole wait.
    m_frontWork.push_back(std::move(work));
    if (m_surface->settingsWindowInFront())
        return runFrontWork();
    m_frontTicks = 0;
    m_frontTimer.start();
}

void UpdatesController::frontWaitTick()
{
    ++m_frontTicks;
    if (!m_surface->settingsWindowInFront() && m_frontTicks * frontWaitStep < frontWaitLimit)
        return;
    runFrontWork();
}

void UpdatesController::runFrontWork()
{
    m_frontTimer.stop();
    for (const std::function<void()> &work : std::exchange(m_frontWork, {}))
        work();
}

void UpdatesController::configureUpdateNotifications()
{
    if (m_checks)
        m_announcer->configureUpdateNotifications();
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
