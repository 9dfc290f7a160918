// The daily usage report against a local server: when it is due, what it
// holds, what counts as sent, and the running marker and crash record of
// real processes that crash or are asked to quit.
#include "LocalHttpServer.h"
#include "platform/core/UserDefaults.h"
#include "updates/UpdateService.h"
#include "updates/UsageReport.h"
#include "updates/UsageReporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace veltrim;
using namespace veltrim::test;
using namespace std::chrono_literals;

namespace {

const QByteArray pingPath = "/v1/mac/ping";

// Fake surroundings for one reporter: a temporary folder, a local server whose reply is steered by
// status and hang, a fixed clock and a queue of delayed work that the test runs by hand instead of
// waiting on timers.
struct UsageRig {
    QTemporaryDir dir;
    int status = 200;
    bool hang = false;
    // The handler captures this and reads status and hang at each request, so a test can switch to
    // a failing or hanging reply between two sends of the same reporter.
    LocalHttpServer server{[this](const HttpRequest &) { return HttpResponse{status, "ok", {}, false, hang}; }};
    // Members are built in declaration order, so server exists before service takes its base
    // address, and dir exists before defaults takes a path in it.
    UpdateService service{server.base()};
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults"))};
    // Thirty seconds before midnight UTC, so adding 60 s moves the clock into the next UTC day.
    QDateTime now{QDate(2024, 5, 17), QTime(23, 59, 30), Qt::UTC};
    // Each call to env.after lands here with its delay and is not run; firstCheck pops and runs
    // it, so no test waits out the real 20 s.
    QList<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
    UsageReporter::Environment env;

    UsageRig()
    {
        // Not created here; the tests that write a marker before launch create it themselves,
        // while the first test reads a marker without doing so.
        env.folder = dir.filePath(QStringLiteral("data"));
        env.eligibleBuild = true;
        // Returns the rig's current now at each call, so moving rig.now also moves the reporter's
        // clock.
        env.now = [this] { return now; };
        env.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            delayed.append({delay, std::move(work)});
        };
        env.service = &service;
        // Off by default; only the crash tests turn it on for the start that follows a child
        // process.
        env.captureCrashes = false;
        env.homeFolder = QStringLiteral("/home/tester");
        // No language chosen and German preferred, so the first test expects lang "de" with
        // langManual false.
        env.chosenLanguage = [] { return std::optional<QString>(); };
        env.preferredLanguages = [] { return QStringList{QStringLiteral("de-DE")}; };
    }

    // Clears the queue first, so after a second launch the queue holds only what the new
    // reporter's start() scheduled.
    std::unique_ptr<UsageReporter> launch()
    {
        delayed.clear();
        auto reporter = std::make_unique<UsageReporter>(defaults, env);
        reporter->start();
        return reporter;
    }
    // The check 20 s after launch.
    void firstCheck()
    {
        // Exactly one piece of work must be queued, 20 s out; running it is what lets a reporter
        // that has something due send.
        ASSERT_EQ(delayed.size(), 1);
        EXPECT_EQ(delayed.first().first, 20s);
        delayed.takeFirst().second();
    }
    // Counts every request that reached the ping path, including those answered with 500 or left
    // hanging.
    int reports() const { return server.count(pingPath); }
    bool waitForReports(int n, const UsageReporter &r)
    {
        // Waits both for the request count and for the reporter to finish handling the reply, so
        // later checks on the stored day or flags see the result.
        return waitUntil([&] { return reports() >= n && !r.sending(); });
    }
    // Parses the body of the last request; a body that is not a JSON object gives an empty object.
    QJsonObject lastReport() const { return QJsonDocument::fromJson(server.requests().last().body).object(); }
    // Missing or non-string values read as an empty string, which the tests treat as "no day
    // recorded".
    QString lastSentDay() const { return defaults.string(QStringLiteral("usageLastSentDay")).value_or(QString()); }
    QString marker() const { return QDir(env.folder).filePath(QStringLiteral("running")); }
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing file and an empty one both read as empty, so the display test's check on the
    // record holds either way.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(UsageReport, FirstLaunchReportsAfter20SecondsAndASecondLaunchThatDayDoesNot)
{
    UsageRig rig;
    auto first = rig.launch();
    EXPECT_FALSE(first->abnormalExit());
    // The marker holds this process's id and a newline; the second test shows stop() removes it
    // only while it still holds that id.
    EXPECT_EQ(readFile(rig.marker()), QByteArray::number(qint64(::getpid())) + '\n');
    // Lets any queued events run, so a send started during start() would already show up here.
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.reports(), 0) << "nothing before the first check";
    rig.firstCheck();
    ASSERT_TRUE(rig.waitForReports(1, *first));

    const HttpRequest &request = rig.server.requests().last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/json");
    const QJsonObject report = rig.lastReport();
    EXPECT_EQ(report.value(QStringLiteral("abnormalExit")), QJsonValue(false));
    EXPECT_FALSE(report.contains(QStringLiteral("crash")));
    EXPECT_TRUE(UsageReport::isInstallID(report.value(QStringLiteral("install")).toString()));
    EXPECT_EQ(report.value(QStringLiteral("lang")).toString(), QStringLiteral("de"));
    EXPECT_EQ(report.value(QStringLiteral("langManual")), QJsonValue(false));
    EXPECT_EQ(report.value(QStringLiteral("os")).toString(), UsageReport::osVersion());
    EXPECT_EQ(report.value(QStringLiteral("arch")).toString(), UsageReport::architecture());
    EXPECT_EQ(report.value(QStringLiteral("version")).toString(), QStringLiteral("0.1.0 (1)"));
    EXPECT_EQ(rig.lastSentDay(), QStringLiteral("2024-05-17"));

    // Compact, and sorted by key.
    const QByteArray body = request.body;
    // No newlines and no space after a colon or comma: the body is compact JSON.
    EXPECT_FALSE(body.contains('\n') || body.contains("\": ") || body.contains(", \"")) << body.constData();
    const QStringList keys = report.keys();
    // Starting at -1 lets the first key sit at offset 0; each key must lie after the one before,
    // and a missing key gives -1 and fails.
    qsizetype position = -1;
    for (const QString &key : {"abnormalExit", "arch", "install", "lang", "langManual", "os", "version"}) {
        const qsizetype at = body.indexOf("\"" + key.toUtf8() + "\":");
        EXPECT_GT(at, position) << key.toStdString() << " out of order in " << body.constData();
        position = at;
    }
    // Seven keys and no more, so no crash entry is sent when none was recorded.
    EXPECT_EQ(keys.size(), 7);

    first->stop();
    EXPECT_FALSE(QFile::exists(rig.marker()));

    // Same UTC day after a normal quit: nothing; past midnight UTC: again.
    auto second = rig.launch();
    // A normal stop() removed the marker, so this start finds no leftover marker.
    EXPECT_FALSE(second->abnormalExit());
    rig.firstCheck();
    EXPECT_FALSE(second->sending());
    // 23:59:30 plus 60 s is 00:00:30 the next UTC day, so the day stored after the first send no
    // longer matches and a report is due again.
    rig.now = rig.now.addSecs(60);
    second->sendIfDue();
    ASSERT_TRUE(rig.waitForReports(2, *second));
    EXPECT_EQ(rig.lastSentDay(), QStringLiteral("2024-05-18"));
}

TEST(UsageReport, AMarkerLeftBehindForcesAReportAndOnlyOurOwnMarkerIsRemoved)
{
    UsageRig rig;
    // Today's report is already recorded, so only the leftover marker can make a report due.
    rig.defaults.set(QStringLiteral("usageLastSentDay"), QStringLiteral("2024-05-17"));
    QDir().mkpath(rig.env.folder);
    {
        QFile left(rig.marker());
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        left.write("4242\n");
    }
    auto reporter = rig.launch();
    // A marker holding another process id (4242) counts as a run that did not end normally.
    EXPECT_TRUE(reporter->abnormalExit());
    rig.firstCheck();
    ASSERT_TRUE(rig.waitForReports(1, *reporter));
    EXPECT_EQ(rig.lastReport().value(QStringLiteral("abnormalExit")), QJsonValue(true));
    EXPECT_FALSE(reporter->abnormalExit()) << "cleared once sent";

    // A marker another start wrote meanwhile is not ours to remove.
    {
        // Another start rewrote the marker with its own id; stop() must leave it because it no
        // longer holds this process's id.
        QFile other(rig.marker());
        ASSERT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
        other.write("4243\n");
    }
    reporter->stop();
    EXPECT_EQ(readFile(rig.marker()), QByteArray("4243\n"));
}

TEST(UsageReport, OnlyStatus200CountsAsSentAndAHangingServerFreesTheNextTry)
{
    UsageRig rig;
    // Shortened so the hanging request times out quickly.
    rig.service.reportTimeout = 200ms; // 20 s in the program
    QDir().mkpath(rig.env.folder);
    // An empty marker left before launch also counts as an abnormal exit.
    QFile(rig.marker()).open(QIODevice::WriteOnly);
    auto reporter = rig.launch();
    // A crash record is handed over directly; a failed send must keep it, a successful one must
    // clear it.
    reporter->pendingCrash = QHash<QString, QString>{{QStringLiteral("signal"), QStringLiteral("6")}};

    // The server answers, so the request is counted, but a status other than 200 records no day
    // and keeps both the abnormal flag and the crash.
    rig.status = 500;
    rig.firstCheck();
    ASSERT_TRUE(rig.waitForReports(1, *reporter));
    EXPECT_TRUE(rig.lastSentDay().isEmpty());
    EXPECT_TRUE(reporter->abnormalExit());
    EXPECT_TRUE(reporter->pendingCrash) << "kept for the next try";

    rig.hang = true;
    reporter->sendIfDue();
    EXPECT_TRUE(reporter->sending());
    // While a request is in flight this call sends nothing, which is why only two requests arrive
    // once the hung one times out.
    reporter->sendIfDue(); // one request at a time
    ASSERT_TRUE(waitUntil([&] { return !reporter->sending(); }));
    EXPECT_EQ(rig.reports(), 2);
    EXPECT_TRUE(rig.lastSentDay().isEmpty());

    rig.hang = false;
    rig.status = 200;
    // Same UTC day as before, so the day stored on success is the rig's starting day.
    reporter->sendIfDue();
    ASSERT_TRUE(rig.waitForReports(3, *reporter));
    EXPECT_EQ(rig.lastSentDay(), QStringLiteral("2024-05-17"));
    EXPECT_FALSE(reporter->abnormalExit());
    EXPECT_FALSE(reporter->pendingCrash);
    EXPECT_EQ(rig.lastReport().value(QStringLiteral("crash")).toObject().value(QStringLiteral("signal")),
              QJsonValue(QStringLiteral("6")));
}

TEST(UsageReport, InstallIdIsKeptWhenValidAndReplacedOtherwise)
{
    struct Case {
        const char *name;
        QVariant stored;
        bool kept;
    };
    // Valid UUID text in either case is sent as stored; anything else, including other types,
    // braces or a trailing newline, is replaced by a new upper-case ID that is saved.
    const Case cases[] = {
        {"lower-case UUID", QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"), true},
        {"upper-case UUID", QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"), true},
        {"nothing", QVariant(), false},
        {"text", QStringLiteral("not-a-uuid"), false},
        {"braces", QStringLiteral("{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}"), false},
        {"trailing newline", QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B\n"), false},
        {"number", 42, false},
        {"list", QVariantList{1, 2}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UsageRig rig;
        // The "nothing" case leaves the key absent instead of storing an invalid QVariant.
        if (c.stored.isValid())
            rig.defaults.set(QStringLiteral("usageInstallID"), c.stored);
        // A day and a dry-run path of the wrong type are read as none.
        rig.defaults.set(QStringLiteral("usageLastSentDay"), QVariantList{QStringLiteral("2024-05-17")});
        // A dry-run path that is not a string reads as no dry run, so each case still sends over
        // the network.
        rig.defaults.set(QStringLiteral("usageDryRunFile"), 7);
        auto reporter = rig.launch();
        rig.firstCheck();
        ASSERT_TRUE(rig.waitForReports(1, *reporter));
        const QString sent = rig.lastReport().value(QStringLiteral("install")).toString();
        if (c.kept) {
            EXPECT_EQ(sent, c.stored.toString());
        } else {
            EXPECT_TRUE(UsageReport::isInstallID(sent)) << sent.toStdString();
            EXPECT_EQ(sent, sent.toUpper());
            EXPECT_EQ(rig.defaults.string(QStringLiteral("usageInstallID")), sent) << "the new one is kept";
        }
    }
}

TEST(UsageReport, DryRunWritesTheReportToAnAbsolutePathInAnyBuildAndSendsNothing)
{
    struct Case {
        const char *name;
        bool eligible;
        QString path; // relative to the rig's folder when it starts with "@"
        bool written;
    };
    // An "@" path becomes absolute inside the rig's temporary folder; relative, empty or
    // missing-folder paths write nothing.
    const Case cases[] = {
        {"eligible build", true, QStringLiteral("@report.json"), true},
        {"other build", false, QStringLiteral("@report.json"), true},
        {"relative path", true, QStringLiteral("report.json"), false},
        {"empty path", true, QString(), false},
        {"missing folder", true, QStringLiteral("@missing/report.json"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UsageRig rig;
        rig.env.eligibleBuild = c.eligible;
        const QString path = c.path.startsWith(u'@') ? rig.dir.filePath(c.path.mid(1)) : c.path;
        rig.defaults.set(QStringLiteral("usageDryRunFile"), path);
        auto reporter = rig.launch();
        reporter->pendingCrash = QHash<QString, QString>{{QStringLiteral("signal"), QStringLiteral("11")}};
        // Created before firstCheck and checked right after it without waiting, so a dry run must
        // emit reportFinished during that call.
        QSignalSpy finished(reporter.get(), &UsageReporter::reportFinished);
        rig.firstCheck();
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.first().first().toBool(), c.written);
        // Only a written report counts as sent: it records the day and consumes the crash; a
        // failed write keeps the crash for later.
        EXPECT_EQ(rig.lastSentDay().isEmpty(), !c.written);
        EXPECT_EQ(bool(reporter->pendingCrash), !c.written);
        if (c.written) {
            const QJsonObject report = QJsonDocument::fromJson(readFile(path)).object();
            EXPECT_EQ(report.value(QStringLiteral("crash")).toObject().value(QStringLiteral("signal")),
                      QJsonValue(QStringLiteral("11")));
        }
        QCoreApplication::processEvents();
        // Even a successful dry run makes no network request, and "other build" shows eligibility
        // does not matter for it.
        EXPECT_EQ(rig.reports(), 0);
    }
}

TEST(UsageReport, NothingIsSentFromAnExcludedMachineOrAnotherBuild)
{
    for (const char *situation : {"excluded", "other build"}) {
        SCOPED_TRACE(situation);
        UsageRig rig;
        // The exclusion flag and an ineligible build each stop sending and also drop the pending
        // crash.
        if (QByteArray(situation) == "excluded")
            rig.defaults.set(QStringLiteral("usageExcludeThisMac"), true);
        else
            rig.env.eligibleBuild = false;
        auto reporter = rig.launch();
        reporter->pendingCrash = QHash<QString, QString>{{QStringLiteral("signal"), QStringLiteral("11")}};
        rig.firstCheck();
        EXPECT_FALSE(reporter->sending());
        EXPECT_FALSE(reporter->pendingCrash) << "dropped on a machine that does not send";
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.reports(), 0);
    }

    // This build's own rule: only the build that checks for releases sends.
    UsageRig rig;
    // The desktop environment ties eligibility to whether this build checks for releases, so the
    // expected outcome depends on the build under test.
    rig.env.eligibleBuild = UsageReporter::desktopEnvironment().eligibleBuild;
    EXPECT_EQ(rig.env.eligibleBuild, UpdateService::checksForReleases());
    auto reporter = rig.launch();
    rig.firstCheck();
    if (UpdateService::checksForReleases()) {
        ASSERT_TRUE(rig.waitForReports(1, *reporter));
    } else {
        EXPECT_FALSE(reporter->sending());
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.reports(), 0);
    }
}

TEST(UsageReport, ReportLanguageAndSystemVersion)
{
    struct Language {
        std::optional<QString> chosen;
        QStringList preferred;
        const char *lang;
    };
    // A chosen language wins only when it is offered ("xx" falls back); otherwise the first
    // offered preferred language, so "fr-FR, de-DE" gives "de"; "zh-TW" gives "zh-Hant", "ja_JP"
    // gives "ja"; nothing offered gives "other"; an empty list or only C/POSIX gives "en".
    const Language languages[] = {
        {QStringLiteral("pt-BR"), {QStringLiteral("fr-FR")}, "pt-BR"},
        {std::nullopt, {QStringLiteral("pt-BR")}, "pt-BR"},
        {std::nullopt, {QStringLiteral("zh-TW"), QStringLiteral("en-US")}, "zh-Hant"},
        {std::nullopt, {QStringLiteral("ja_JP")}, "ja"},
        // The language shown: the first preferred one that is offered.
        {std::nullopt, {QStringLiteral("fr-FR"), QStringLiteral("en-US")}, "en"},
        {std::nullopt, {QStringLiteral("fr-FR"), QStringLiteral("de-DE")}, "de"},
        {std::nullopt, {QStringLiteral("fr-FR")}, "other"},
        {std::nullopt, {QStringLiteral("zh-CN")}, "other"},
        {std::nullopt, {}, "en"},
        // LANG=C.UTF-8 and its kin name no language; English is shown.
        {std::nullopt, {QStringLiteral("C")}, "en"},
        {std::nullopt, {QStringLiteral("POSIX")}, "en"},
        {std::nullopt, {QStringLiteral("C"), QStringLiteral("ja-JP")}, "ja"},
        {QStringLiteral("xx"), {QStringLiteral("de")}, "de"},
    };
    for (const Language &c : languages)
        EXPECT_EQ(UsageReport::language(c.chosen, c.preferred), QString::fromUtf8(c.lang))
            << c.preferred.join(u',').toStdString();

    UsageRig rig;
    // A chosen language is sent as is and marks langManual true.
    rig.env.chosenLanguage = [] { return std::optional<QString>(QStringLiteral("pt-BR")); };
    auto reporter = rig.launch();
    rig.firstCheck();
    ASSERT_TRUE(rig.waitForReports(1, *reporter));
    EXPECT_EQ(rig.lastReport().value(QStringLiteral("lang")).toString(), QStringLiteral("pt-BR"));
    EXPECT_EQ(rig.lastReport().value(QStringLiteral("langManual")), QJsonValue(true));

    struct Kernel {
        const char *release;
        const char *os;
    };
    // Up to three leading numeric parts are kept and padded with zeros, and leading zeros are
    // dropped: "5.10-rc1" gives "5.10.0", "06.01.002" gives "6.1.2"; text with no leading number
    // gives "0.0.0".
    const Kernel kernels[] = {
        {"6.1.0-18-amd64", "6.1.0"},
        {"5.15.0-91-generic", "5.15.0"},
        {"6.8", "6.8.0"},
        {"5.10-rc1", "5.10.0"},
        {"4.19.0", "4.19.0"},
        {"06.01.002", "6.1.2"},
        {"6", "6.0.0"},
        {"unknown", "0.0.0"},
        {"", "0.0.0"},
    };
    for (const Kernel &k : kernels)
        EXPECT_EQ(UsageReport::osVersion(QString::fromLatin1(k.release)), QString::fromLatin1(k.os)) << k.release;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(UsageReport::osVersion()).hasMatch());
    // An empty version string is reported as "0", followed by the build in parentheses.
    EXPECT_EQ(UsageReport::programVersion(QString(), QStringLiteral("3")), QStringLiteral("0 (3)"));
}

// ---- Real processes ----

namespace {

// Runs the helper program with a mode and the rig's folder, so that program's marker and crash
// record land where the rig's next reporter looks.
struct Child {
    QProcess process;
    bool start(const QString &mode, const QString &folder, const QString &display = {})
    {
        if (!display.isEmpty()) {
            // DISPLAY is set on a copy of this process's environment, so only the child talks to
            // the test's own X server.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), display);
            process.setProcessEnvironment(env);
        }
        process.start(QStringLiteral(VELTRIM_USAGE_CHILD), {mode, folder});
        // Succeeds only if the child starts within 10 s and its first line is "ready"; a child
        // that exits first fails instead of hanging the wait.
        return process.waitForStarted(10000) &&
               waitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, 20000) &&
               process.readLine().trimmed() == "ready";
    }
    bool finish()
    {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000);
    }
};

} // namespace

TEST(UsageCrash, ACrashedChildIsReportedAtItsNextStartWithTheCrashOnlyWhenAllowed)
{
    // The same crash is read back once with crash reports allowed and once without.
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "crash reports on" : "crash reports off");
        UsageRig rig;
        Child child;
        ASSERT_TRUE(child.start(QStringLiteral("crash"), rig.env.folder));
        ASSERT_TRUE(child.finish());
        EXPECT_EQ(child.process.exitStatus(), QProcess::CrashExit);
        // The crash skips stop(), so the marker stays and a non-empty crash record is left in the
        // folder.
        EXPECT_TRUE(QFile::exists(rig.marker())) << "a crash leaves the marker";
        EXPECT_FALSE(readFile(CrashCapture::recordPath(rig.env.folder)).isEmpty());

        // The next start, the same day as a report already sent.
        rig.defaults.set(QStringLiteral("usageLastSentDay"), QStringLiteral("2024-05-17"));
        // The day is already recorded, so only the abnormal exit can make a report due.
        rig.defaults.set(QStringLiteral("sendCrashReports"), allowed);
        rig.env.captureCrashes = true;
        // With the child's directory as home, the reported program path shortens to
        // "~/usage_child".
        rig.env.homeFolder = QFileInfo(QStringLiteral(VELTRIM_USAGE_CHILD)).absolutePath();
        auto reporter = rig.launch();
        EXPECT_TRUE(reporter->abnormalExit());
        // Allowed: the crash is sent at start without running the delayed check. Not allowed: the
        // crash is dropped and the report waits for the 20 s check, still marked abnormal.
        if (allowed) {
            // Sent at once, not 20 s later.
            ASSERT_TRUE(rig.waitForReports(1, *reporter));
        } else {
            QCoreApplication::processEvents();
            EXPECT_FALSE(reporter->pendingCrash);
            EXPECT_EQ(rig.reports(), 0);
            rig.firstCheck();
            ASSERT_TRUE(rig.waitForReports(1, *reporter));
        }
        const QJsonObject report = rig.lastReport();
        EXPECT_EQ(report.value(QStringLiteral("abnormalExit")), QJsonValue(true));
        ASSERT_EQ(report.contains(QStringLiteral("crash")), allowed);
        if (allowed) {
            const QJsonObject crash = report.value(QStringLiteral("crash")).toObject();
            // Exactly these three keys; "report" holds its own JSON text with the signal, version,
            // program path and at least two addresses.
            EXPECT_EQ(crash.keys(), (QStringList{"exception", "report", "signal"}));
            EXPECT_EQ(crash.value(QStringLiteral("signal")).toString(), QString::number(SIGSEGV));
            const QJsonObject details =
                QJsonDocument::fromJson(crash.value(QStringLiteral("report")).toString().toUtf8()).object();
            EXPECT_EQ(details.value(QStringLiteral("signal")).toInt(), SIGSEGV);
            EXPECT_EQ(details.value(QStringLiteral("version")).toString(), QStringLiteral("0.1.0 (1)"));
            EXPECT_EQ(details.value(QStringLiteral("program")).toString(), QStringLiteral("~/usage_child"));
            EXPECT_GE(details.value(QStringLiteral("addresses")).toArray().size(), 2);
        }
        reporter->stop();
        EXPECT_FALSE(QFile::exists(rig.marker()));
        // stop() also removes a crash record that was read but not sent.
        EXPECT_FALSE(QFile::exists(CrashCapture::recordPath(rig.env.folder))) << "an unused record goes at quit";
    }
}

TEST(UsageCrash, QuittingBySigtermOrExitIsNeitherACrashNorAnAbnormalExit)
{
    struct Case {
        const char *mode;
        int signal; // sent once the child runs; 0: it ends by itself
    };
    // SIGTERM is sent after "ready"; the exit modes end by themselves.
    for (const Case &c : {Case{"quit", SIGTERM}, Case{"exit", 0}, Case{"quick-exit", 0}}) {
        SCOPED_TRACE(c.mode);
        UsageRig rig;
        Child child;
        ASSERT_TRUE(child.start(QString::fromLatin1(c.mode), rig.env.folder));
        if (c.signal)
            ::kill(pid_t(child.process.processId()), c.signal);
        ASSERT_TRUE(child.finish());
        EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
        // Each of these ways out runs the reporter's shutdown, so no marker is left.
        EXPECT_FALSE(QFile::exists(rig.marker()));

        rig.defaults.set(QStringLiteral("usageLastSentDay"), QStringLiteral("2024-05-17"));
        rig.env.captureCrashes = true;
        auto reporter = rig.launch();
        EXPECT_FALSE(reporter->abnormalExit());
        QCoreApplication::processEvents();
        EXPECT_FALSE(reporter->pendingCrash);
        rig.firstCheck();
        // No marker and the day already recorded, so the delayed check finds nothing due.
        EXPECT_FALSE(reporter->sending()) << "nothing is due";
    }
}

TEST(UsageCrash, LosingTheDisplayIsNotAnAbnormalExit)
{
    // An X server of the test's own, to be taken away.
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    // Needs an X server it may kill; without Xvfb the test is skipped.
    if (xvfb.isEmpty())
        GTEST_SKIP() << "no Xvfb";
    QProcess server;
    // With -displayfd 1 the server prints its display number on stdout once ready; it is read and
    // prefixed with ":".
    server.start(xvfb,
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("320x240x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(server.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return server.canReadLine(); }));
    const QString display = QLatin1Char(':') + QString::fromLatin1(server.readLine()).trimmed();

    UsageRig rig;
    Child child;
    // On failure the child's stderr shows why it could not start.
    ASSERT_TRUE(child.start(QStringLiteral("display"), rig.env.folder, display))
        << child.process.readAllStandardError().constData();
    EXPECT_TRUE(QFile::exists(rig.marker()));
    // Killing the X server makes the child end through its display-loss path.
    server.kill();
    server.waitForFinished();
    ASSERT_TRUE(child.finish());
    EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
    // A normal exit with a non-zero code, and no marker and no crash record left: losing the
    // display is neither a crash nor an abnormal exit.
    EXPECT_NE(child.process.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(rig.marker()));
    EXPECT_TRUE(readFile(CrashCapture::recordPath(rig.env.folder)).isEmpty());
}
