/*
 * Decides whether a usage report is due and hands it either to a dry-run file or to the update
 * service. start() records whether the previous run left its running marker, writes a marker
 * holding this process id, may arm crash capture and queue a crash summary that an earlier run
 * left, then schedules the first sendIfDue() 20 seconds later. sendIfDue() builds the fields from
 * the settings store and the Environment. markSent() clears the abnormal-exit flag and the pending
 * crash only after a report counts as sent. m_sending keeps a second network send from starting
 * while one is outstanding, and stop() undoes what start() set up.
 */
#include "updates/UsageReporter.h"

#include "BuildConfig.h"
#include "common/AppLanguage.h"
#include "common/SettingsKeys.h"
#include "platform/core/ExitCleanup.h"
#include "platform/core/Paths.h"
#include "platform/core/UserDefaults.h"
#include "updates/UpdateService.h"
#include "updates/UpdatesLog.h"
#include "updates/UsageReport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <unistd.h>

namespace veltrim {

namespace {

// Gives the launch time to settle before the first check; start() passes it to m_env.after when
// that is set, and otherwise to a single-shot timer owned by this object.
constexpr std::chrono::seconds firstCheckDelay{20};

const QString installKey = SettingsKeys::usageInstallID.key();
const QString lastSentKey = SettingsKeys::usageLastSentDay.key();
const QString excludeKey = SettingsKeys::usageExcludeThisMac.key();
const QString dryRunKey = SettingsKeys::usageDryRunFile.key();
const QString crashReportsKey = SettingsKeys::sendCrashReports.key();

// The text stored under a key, only when a text is stored there: a number or
// a list under a path key is not a path.
std::optional<QString> storedText(const UserDefaults &defaults, const QString &key)
{
    // An absent key and a value that is not a QString both give nullopt, so a boolean or number
    // stored under the dry-run or install key is treated as not set.
    if (!defaults.contains(key))
        return std::nullopt;
    const QVariant value = defaults.object(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace

UsageReporter::Environment UsageReporter::desktopEnvironment()
{
    // Each field is filled from the running desktop; captureCrashes and service keep their struct
    // defaults, so crash capture is armed and reports go to the shared update service.
    Environment env;
    env.folder = Paths::dataDir();
    // Builds that do not check for releases are never eligible, so from them only the dry-run file
    // can produce a report.
    env.eligibleBuild = UpdateService::checksForReleases();
    env.now = [] { return QDateTime::currentDateTimeUtc(); };
    // The work is parented to the application object, so it runs on the main thread; start() still
    // wraps it in a QPointer because the reporter can be destroyed before the delay ends.
    env.after = [](std::chrono::milliseconds delay, std::function<void()> work) {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
    };
    env.homeFolder = QDir::homePath();
    env.chosenLanguage = [] { return AppLanguage::chosen(); };
    env.preferredLanguages = [] { return AppLanguage::preferredLanguages(); };
    return env;
}

UsageReporter::UsageReporter()
    : UsageReporter(UserDefaults::standard(), desktopEnvironment())
{}

UsageReporter::UsageReporter(UserDefaults &store, Environment environment)
    : defaults(store)
    , m_env(std::move(environment))
{
    // Registers the setting's declared default, so a crash-report switch the user never set still
    // reads as that default in crashReceived and sendIfDue.
    defaults.registerDefaults({{crashReportsKey, SettingsKeys::sendCrashReports.defaultValue()}});
}

UsageReporter::~UsageReporter()
{
    // Only a started reporter is stopped, so destroying one that never ran touches neither the
    // marker nor crash capture.
    if (m_started)
        stop();
}

QString UsageReporter::markerPath() const
{
    return QDir(m_env.folder).filePath(QStringLiteral("running"));
}

void UsageReporter::start()
{
    // A second start() without a stop() in between does nothing; otherwise it would find its own
    // marker and take it for an abnormal exit.
    if (m_started)
        return;
    m_started = true;

    const QString marker = markerPath();
    // Checked before this run writes its own marker: a marker still present here was left by a run
    // that reached neither stop() nor an ExitCleanup path.
    m_abnormalExit = QFile::exists(marker);
    QDir().mkpath(m_env.folder);
    // The exact bytes are kept so that stop() can compare the file byte for byte; for example, pid
    // 4321 gives "4321\n".
    m_markerContent = QByteArray::number(qint64(::getpid())) + '\n';
    QFile file(marker);
    // Only a fully written marker is registered with ExitCleanup; otherwise m_cleanupSlot stays -1
    // and the failure is only logged.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
        file.write(m_markerContent) == m_markerContent.size()) {
        file.close();
        m_cleanupSlot = ExitCleanup::add(marker);
    } else {
        qCDebug(lcUpdates) << "running marker not written:" << marker << file.errorString();
    }

    // installed() keeps capture from being armed twice in one process, and m_capturing records
    // whether this reporter armed it, so stop() uninstalls only what it installed.
    if (m_env.captureCrashes && !CrashCapture::installed()) {
        const std::optional<CrashRecord> left = CrashCapture::install(m_env.folder);
        m_capturing = CrashCapture::installed();
        if (left) {
            // Handled like any other delivery: after this call, on the main
            // thread.
            const QHash<QString, QString> summary = crashSummary(*left, m_env.homeFolder);
            QPointer<UsageReporter> self(this);
            // The QPointer drops the queued delivery if the reporter is destroyed before the event
            // loop runs it.
            QTimer::singleShot(0, this, [self, summary] {
                if (self)
                    self->crashReceived(summary);
            });
        }
    }

    QPointer<UsageReporter> self(this);
    // The check captures a QPointer rather than this, because m_env.after may run it after the
    // reporter is gone.
    auto check = [self] {
        if (self)
            self->sendIfDue();
    };
    // A test Environment can leave after empty; a timer owned by this object is then used instead,
    // and Qt cancels it along with the object.
    if (m_env.after)
        m_env.after(firstCheckDelay, check);
    else
        QTimer::singleShot(firstCheckDelay, this, check);
}

void UsageReporter::stop()
{
    if (!m_started)
        return;
    // Cleared first, so a repeated stop() returns at once; ExitCleanup::remove is also called with
    // -1 when no marker was registered.
    m_started = false;
    ExitCleanup::remove(m_cleanupSlot);
    m_cleanupSlot = -1;
    // Only this run's marker: a marker holding another process's id is not
    // ours to remove.
    QFile file(markerPath());
    if (!m_markerContent.isEmpty() && file.open(QIODevice::ReadOnly)) {
        // Reads at most 64 bytes and compares them with this run's content, so a marker rewritten
        // by a process with another pid fails the comparison and is kept.
        const bool ours = file.read(64) == m_markerContent;
        file.close();
        if (ours)
            file.remove();
    }
    if (m_capturing) {
        CrashCapture::uninstall();
        m_capturing = false;
    }
}

void UsageReporter::crashReceived(const QHash<QString, QString> &summary)
{
    // The switch is read when the summary arrives; with it off, the summary is never stored.
    // sendIfDue reads the switch again before attaching a stored summary.
    if (!defaults.boolean(crashReportsKey)) {
        qCDebug(lcUpdates) << "crash summary dropped: crash reports are off";
        return;
    }
    pendingCrash = summary;
    // A pending crash overrides the once-a-day rule in sendIfDue, so this can send a second report
    // on the same day.
    sendIfDue();
}

void UsageReporter::sendIfDue()
{
    // While a network send is outstanding, further checks return here; only the reply callback
    // clears m_sending, and the dry-run path never sets it.
    if (m_sending)
        return;
    const bool eligible = m_env.eligibleBuild && !defaults.boolean(excludeKey);
    const std::optional<QString> dryRun = storedText(defaults, dryRunKey);
    // With neither eligibility nor a dry-run path, nothing could ever carry the crash summary, so
    // it is dropped rather than kept.
    if (!dryRun && !eligible) {
        pendingCrash.reset();
        return;
    }
    const std::optional<QString> lastSent = defaults.string(lastSentKey);
    // A report already recorded for today's UTC day returns early unless an abnormal exit or a
    // pending crash gives a new reason to report.
    if (lastSent && *lastSent == today() && !m_abnormalExit && !pendingCrash)
        return;

    UsageReport::Fields fields;
    fields.abnormalExit = m_abnormalExit;
    fields.arch = UsageReport::architecture();
    // The summary is attached only while the switch is still on; pendingCrash itself is cleared
    // only by markSent or by the ineligible path above.
    if (pendingCrash && defaults.boolean(crashReportsKey))
        fields.crash = pendingCrash;
    // May generate a new install ID and save it to the defaults as a side effect.
    fields.install = installID();
    fields.lang = language();
    // True only when a chosenLanguage function exists and it returns a value.
    fields.langManual = m_env.chosenLanguage && m_env.chosenLanguage().has_value();
    fields.os = UsageReport::osVersion();
    fields.version = UsageReport::programVersion(QStringLiteral(VELTRIM_VERSION), QStringLiteral(VELTRIM_BUILD_NUMBER));
    const QByteArray json = UsageReport::encode(fields);
    // The day is taken once and passed on to markSent, so a reply that arrives after UTC midnight
    // records the day the report was built for.
    const QString day = today();

    if (dryRun) {
        // Written in place of sending, in any build; only a complete file at
        // an absolute path counts.
        bool written = false;
        // A relative path counts as not written: lastSent stays unchanged and
        // reportFinished(false) is emitted.
        if (QDir::isAbsolutePath(*dryRun)) {
            QSaveFile file(*dryRun);
            // QSaveFile replaces the target only on commit(); a short write or a failed commit
            // leaves written false and the target untouched.
            written = file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.commit();
            if (!written)
                qCDebug(lcUpdates) << "usage report not written to" << *dryRun << file.errorString();
        } else {
            qCDebug(lcUpdates) << "usage dry-run path is not absolute:" << *dryRun;
        }
        if (written)
            markSent(day);
        emit reportFinished(written);
        return;
    }

    m_sending = true;
    // A test Environment can supply its own service; otherwise the process-wide shared one is
    // used.
    UpdateService &service = m_env.service ? *m_env.service : UpdateService::shared();
    QPointer<UsageReporter> self(this);
    // The callback holds a QPointer and the day; if the reporter is destroyed before the reply
    // arrives, neither m_sending nor the defaults are touched.
    service.sendReport(json, [self, day](int status) {
        if (!self)
            return;
        self->m_sending = false;
        // Only status 200 counts; any other status keeps lastSent, the abnormal-exit flag and the
        // pending crash, so a later check reports them again.
        if (status == 200)
            self->markSent(day);
        else
            qCDebug(lcUpdates) << "usage report not accepted, status" << status;
        emit self->reportFinished(status == 200);
    });
}

void UsageReporter::markSent(const QString &day)
{
    // Recording the day and clearing both reasons together makes sendIfDue's same-day test return
    // early until the next UTC day or a new crash.
    defaults.set(lastSentKey, day);
    m_abnormalExit = false;
    pendingCrash.reset();
}

QString UsageReporter::installID()
{
    const std::optional<QString> stored = storedText(defaults, installKey);
    // A stored value that is not text or fails isInstallID is replaced by a fresh ID, which is
    // saved so later reports reuse it.
    if (stored && UsageReport::isInstallID(*stored))
        return *stored;
    const QString fresh = UsageReport::newInstallID();
    defaults.set(installKey, fresh);
    return fresh;
}

QString UsageReporter::today() const
{
    // UsageReport::day turns the time into the text that sendIfDue compares with the stored
    // last-sent day.
    return UsageReport::day(m_env.now ? m_env.now() : QDateTime::currentDateTimeUtc());
}

QString UsageReporter::language() const
{
    // A missing Environment function counts as no chosen language and an empty list of preferred
    // languages.
    return UsageReport::language(m_env.chosenLanguage ? m_env.chosenLanguage() : std::nullopt,
                                 m_env.preferredLanguages ? m_env.preferredLanguages() : QStringList());
}

} // namespace veltrim
