#pragma once

// The small anonymous usage report: at most once per UTC day, sooner when the
// last run ended without quitting (it left its running marker behind) or a
// crash was recorded, with the crash summary only while "sendCrashReports"
// is on. Nothing of it is shown; every failure is silent.
//
//   UsageReporter usage;          // made with the application
//   usage.start();                // at launch: marker, crash capture, first check in 20 s
//   …
//   usage.stop();                 // at quit: the marker goes
//
// Only the build that checks for releases sends, and not from a machine
// marked with "usageExcludeThisMac". A path under "usageDryRunFile" makes
// any build write the report to that file instead of sending it (only to an
// absolute path, and atomically, so a reader never sees half a report).
// Only an answer with status 200, or a dry-run file written, counts as sent.
//
// The running marker ("running" in the application data folder) holds the
// process id: stop() removes only a marker of its own process. It is also
// removed when the program leaves through exit() or the display-loss path,
// which are orderly ends (see ExitCleanup); a crash or a kill leaves it.

#include "updates/CrashCapture.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace veltrim {

class UpdateService;
class UserDefaults;

class UsageReporter : public QObject
{
    Q_OBJECT
public:
    // What the reporter needs of the machine; tests replace it.
    struct Environment {
        // The folder of the running marker and the crash record.
        QString folder;
        // This build sends reports (the build that checks for releases).
        bool eligibleBuild = false;
        // The current time.
        std::function<QDateTime()> now;
        // Runs `work` once on the main thread after `delay`.
        std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;
        // Where reports go; null: the build's update service.
        UpdateService *service = nullptr;
        // Arms the crash capture (tests that only look at the reports leave
        // the test process's signals alone).
        bool captureCrashes = true;
        // Stripped from crash summaries.
        QString homeFolder;
        // The chosen display language and the system's preferred ones.
        std::function<std::optional<QString>()> chosenLanguage;
        std::function<QStringList()> preferredLanguages;
    };
    static Environment desktopEnvironment();

    // The standard user defaults and this machine.
    UsageReporter();
    UsageReporter(UserDefaults &defaults, Environment environment);
    ~UsageReporter() override;

    // Notes whether the last run left its marker, writes this run's, reads
    // the crash record a crashed run left, arms the crash capture and checks
    // 20 s later whether a report is due.
    void start();
    // Removes this run's marker and disarms the crash capture.
    void stop();
    // Sends the report when one is due (see the class comment).
    void sendIfDue();

    // The settings store ("sendCrashReports" and the usage keys).
    UserDefaults &defaults;
    // The crash summary waiting for the next report; clearing it drops it.
    std::optional<QHash<QString, QString>> pendingCrash;

    bool abnormalExit() const { return m_abnormalExit; }
    bool sending() const { return m_sending; }
    QString markerPath() const;

signals:
    // A report was handed on (sent or written), with whether it counts as
    // sent (tests wait for it).
    void reportFinished(bool sent);

private:
    QString installID();
    QString today() const;
    QString language() const;
    void markSent(const QString &day);
    void crashReceived(const QHash<QString, QString> &summary);

    Environment m_env;
    bool m_abnormalExit = false;
    bool m_sending = false;
    bool m_started = false;
    bool m_capturing = false;
    int m_cleanupSlot = -1;
    QByteArray m_markerContent;
};

} // namespace veltrim
