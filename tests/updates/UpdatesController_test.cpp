// The release checks and usage reports as the program runs them, against a
// local update service: the check the user asks for, the automatic checks
// and how they reach the user, the pause during a recording, and the build
// that does not check, which sends nothing at all.
#include "FakeNotifier.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "platform/core/UserDefaults.h"
#include "updates/UpdateService.h"
#include "updates/UpdatesController.h"

#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <gtest/gtest.h>

using namespace veltrim;
using namespace veltrim::test;

namespace {

const MacRelease installed{"1.0.0", "10"};

QByteArray manifest(const char *version, const char *build)
{
    return QByteArray("{\"version\":\"") + version + "\",\"build\":\"" + build + "\"}";
}

// The program around the controller, as its Links see it: whether the
// settings window is in front and the recorder idle, the sheets opened on
// the window, the notices, the opened addresses and the controls' state.
struct Rig {
    LocalHttpServer server;
    UpdateService service{server.base()};
    UserDefaults defaults{QDir(scratchDir()).filePath(QUuid::createUuid().toString(QUuid::Id128))};
    FakeNotifier *notifier = nullptr;
    std::unique_ptr<UpdatesController> updates;
    QList<std::function<void()>> delayed; // the usage reporter's delayed checks

    bool inFront = true;
    bool idle = true;
    // The settings window, on screen only when a test shows it.
    QWidget window;
    QPointer<QMessageBox> sheet;
    QStringList alerts; // the alerts' informative texts
    QStringList notices;
    QList<QUrl> opened;
    QString title;
    bool enabled = true;

    // The manifest and the ping's answers.
    QByteArray release = manifest("1.0.0", "10");
    int releaseStatus = 200;
    int pingStatus = 200;

    explicit Rig(std::optional<bool> checks = true)
    {
        server.setHandler([this](const HttpRequest &request) {
            if (request.path == "/v1/mac/release")
                return HttpResponse{releaseStatus, release, {}, false, false};
            if (request.path == "/v1/mac/ping")
                return HttpResponse{pingStatus, {}, {}, false, false};
            return HttpResponse{404, {}, {}, false, false};
        });

        UpdatesController::Config config;
        config.checksForReleases = checks;
        config.defaults = &defaults;
        UsageReporter::Environment env;
        env.folder = QDir(scratchDir()).filePath(QUuid::createUuid().toString(QUuid::Id128));
        env.now = [] { return QDateTime(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC); };
        env.after = [this](std::chrono::milliseconds, std::function<void()> work) { delayed.append(work); };
        env.captureCrashes = false;
        env.chosenLanguage = [] { return std::optional<QString>(); };
        env.preferredLanguages = [] { return QStringList{QStringLiteral("en")}; };
        config.usage = env;
        config.service = &service;
        auto fake = std::make_unique<FakeNotifier>();
        notifier = fake.get();
        config.notifier = std::move(fake);
        config.installed = [] { return std::optional<MacRelease>(installed); };
        updates = std::make_unique<UpdatesController>(std::move(config));

        UpdatesController::Links links;
        links.recorderIdle = [this] { return idle; };
        links.showSettings = [this] { showSettings(); };
        links.settingsWindowInFront = [this] { return inFront; };
        links.settingsWindow = [this] { return &window; };
        links.attachedSheet = [this]() -> QDialog * { return sheet.data(); };
        links.beginSheet = [this](QDialog *dialog) {
            sheet = qobject_cast<QMessageBox *>(dialog);
            ASSERT_NE(sheet, nullptr);
            alerts << sheet->informativeText();
        };
        links.showNotice = [this](const QString &text) { notices << text; };
        links.openUrl = [this](const QUrl &address) { opened << address; };
        links.releaseControlsChanged = [this](const QString &t, bool e) {
            title = t;
            enabled = e;
        };
        updates->setLinks(std::move(links));
    }

    ~Rig()
    {
        updates.reset();
        delete sheet.data();
    }

    // How the window manager hands the focus to the settings window brought
    // forward: at once, a moment later, or not at all.
    enum class Focus { atOnce, later, never } focus = Focus::atOnce;

    // The program's "Settings…": only while idle, then the pending alert.
    void showSettings()
    {
        if (!idle)
            return;
        if (focus == Focus::atOnce)
            inFront = true;
        else if (focus == Focus::later)
            QTimer::singleShot(0, [this] { inFront = true; });
        updates->presentReleaseNoticeIfNeeded();
    }

    bool checkEnds()
    {
        return waitUntil([this] { return !updates->checkingRelease(); });
    }

    // The user dismisses the alert with the given button.
    void answerAlert(const QString &button)
    {
        ASSERT_TRUE(sheet);
        for (QAbstractButton *b : sheet->buttons())
            if (b->text() == button)
                b->click();
        delete sheet.data();
    }

    // Waits until the server answered a request of its own, sent after
    // everything else: whatever the controller sent before has arrived.
    void settle()
    {
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(server.base().resolved(QUrl(QStringLiteral("settle")))));
        waitUntil([reply] { return reply->isFinished(); });
        delete reply;
    }
};

} // namespace

TEST(UpdatesController, UserCheckSaysLatestOffersTheDownloadPageOrFails)
{
    struct Case {
        const char *name;
        QByteArray release;
        int status;
        QString notice; // empty: the alert shows
        QString title;
    };
    const Case cases[] = {
        {"same release", manifest("1.0.0", "10"), 200, QStringLiteral("You have the latest version."),
         QStringLiteral("Check for Updates…")},
        {"older release", manifest("0.9.9", "99"), 200, QStringLiteral("You have the latest version."),
         QStringLiteral("Check for Updates…")},
        {"newer release", manifest("1.0.1", "1"), 200, QString(), QStringLiteral("Update Available…")},
        {"service fails", manifest("1.0.1", "1"), 500,
         QStringLiteral("Could not check for updates. Try again in a moment."), QStringLiteral("Check for Updates…")},
        {"not a release", QByteArray("{\"version\":1,\"build\":2}"), 200,
         QStringLiteral("Could not check for updates. Try again in a moment."), QStringLiteral("Check for Updates…")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.inFront = false;
        rig.release = c.release;
        rig.releaseStatus = c.status;
        rig.updates->showUpdateCheck();
        EXPECT_TRUE(rig.inFront) << "the settings window comes forward first";
        EXPECT_FALSE(rig.enabled) << "the controls wait for the answer";
        ASSERT_TRUE(rig.checkEnds());
        EXPECT_TRUE(rig.enabled);
        EXPECT_EQ(rig.title, c.title);
        ASSERT_EQ(rig.server.requests().size(), 1);
        EXPECT_EQ(rig.server.requests().first().method, QByteArray("GET"));
        EXPECT_EQ(rig.server.requests().first().path, QByteArray("/v1/mac/release"));
        EXPECT_TRUE(rig.notifier->delivered.isEmpty());
        if (!c.notice.isEmpty()) {
            EXPECT_EQ(rig.notices, QStringList{c.notice});
            EXPECT_TRUE(rig.alerts.isEmpty());
            continue;
        }
        EXPECT_TRUE(rig.notices.isEmpty());
        ASSERT_EQ(rig.alerts.size(), 1);
        EXPECT_EQ(rig.sheet->text(), QStringLiteral("A Veltrim update is available"));
        EXPECT_EQ(rig.alerts.first(),
                  QStringLiteral("Version 1.0.1 (1) is available from the official download page."));
        rig.answerAlert(QStringLiteral("Open Download Page"));
        EXPECT_EQ(rig.opened, QList<QUrl>{MacRelease::downloadPage()});
        EXPECT_EQ(rig.opened.first().scheme(), QStringLiteral("https")) << "the build's page, never the answer's";

        // Asked again, the known release shows at once, without a request;
        // "Later" opens nothing.
        rig.updates->showUpdateCheck();
        EXPECT_EQ(rig.alerts.size(), 2);
        EXPECT_FALSE(rig.updates->checkingRelease());
        rig.answerAlert(QStringLiteral("Later"));
        EXPECT_EQ(rig.opened.size(), 1);
        EXPECT_EQ(rig.server.requests().size(), 1);
    }
}

TEST(UpdatesController, AutomaticChecksAnnounceEachReleaseOnceByAlertOrNotification)
{
    Rig rig;
    rig.release = manifest("1.1.0", "3");
    rig.updates->startReleaseChecks();
    ASSERT_TRUE(rig.updates->updateTimer);
    EXPECT_TRUE(rig.updates->updateTimer->isActive());
    EXPECT_EQ(rig.updates->updateTimer->interval(), 21600 * 1000);
    ASSERT_TRUE(rig.checkEnds());
    // In front: the alert, no notification.
    EXPECT_EQ(rig.alerts,
              QStringList{QStringLiteral("Version 1.1.0 (3) is available from the official download page.")});
    EXPECT_TRUE(rig.notifier->delivered.isEmpty());
    EXPECT_TRUE(rig.notices.isEmpty()) << "an automatic check shows no notice";
    rig.answerAlert(QStringLiteral("Later"));

    // The same release stays quiet, in front and in the background.
    for (bool inFront : {true, false}) {
        rig.inFront = inFront;
        rig.updates->releaseCheckTick();
        ASSERT_TRUE(rig.checkEnds());
    }
    EXPECT_EQ(rig.alerts.size(), 1);
    EXPECT_TRUE(rig.notifier->delivered.isEmpty());

    // A newer one in the background: a notification, then the alert the next
    // time Settings comes forward, which withdraws the notification.
    rig.release = manifest("1.2.0", "1");
    rig.updates->releaseCheckTick();
    ASSERT_TRUE(rig.checkEnds());
    EXPECT_EQ(rig.alerts.size(), 1);
    ASSERT_EQ(rig.notifier->delivered.size(), 1);
    EXPECT_EQ(rig.notifier->delivered.first().identifier, QStringLiteral("mac-release"));
    EXPECT_EQ(rig.notifier->delivered.first().title, QStringLiteral("A Veltrim update is available"));
    EXPECT_EQ(rig.notifier->delivered.first().body,
              QStringLiteral("Version 1.2.0 (1) is available from the official download page."));
    rig.updates->releaseCheckTick();
    ASSERT_TRUE(rig.checkEnds());
    EXPECT_EQ(rig.notifier->delivered.size(), 1) << "delivered once";

    rig.notifier->withdrawn.clear();
    rig.updates->presentReleaseNoticeIfNeeded(); // still in the background
    EXPECT_EQ(rig.alerts.size(), 1);
    rig.inFront = true;
    rig.updates->presentReleaseNoticeIfNeeded();
    EXPECT_EQ(rig.alerts.size(), 2);
    EXPECT_EQ(rig.notifier->withdrawn, QStringList{QStringLiteral("mac-release")});
    EXPECT_EQ(rig.server.count("/v1/mac/release"), 5);
}

TEST(UpdatesController, AnAnswerBeforeTheSettingsWindowHasTheFocusWaitsForIt)
{
    // At launch: the settings window is on screen, the window manager has
    // not given it the focus yet when the service answers.
    Rig rig;
    rig.release = manifest("1.1.0", "3");
    rig.window.show();
    rig.inFront = false;
    rig.updates->startReleaseChecks();
    ASSERT_TRUE(waitUntil([&] { return rig.updates->alertWaiting(); })) << "the announcement did not wait";
    EXPECT_TRUE(rig.updates->checkingRelease());
    EXPECT_TRUE(rig.alerts.isEmpty());
    EXPECT_TRUE(rig.notifier->delivered.isEmpty());
    // The user picks "Settings…" meanwhile; then the focus comes: one alert,
    // no notification, and the check ends.
    rig.focus = Rig::Focus::later;
    rig.showSettings();
    ASSERT_TRUE(rig.checkEnds());
    EXPECT_EQ(rig.alerts,
              QStringList{QStringLiteral("Version 1.1.0 (3) is available from the official download page.")});
    EXPECT_TRUE(rig.notifier->delivered.isEmpty());
    rig.answerAlert(QStringLiteral("Later"));

    // A window on screen that never gets the focus: after the wait, the
    // notification.
    rig.release = manifest("1.2.0", "1");
    rig.inFront = false;
    rig.updates->releaseCheckTick();
    ASSERT_TRUE(waitUntil([&] { return rig.updates->alertWaiting(); }));
    ASSERT_TRUE(rig.checkEnds());
    EXPECT_EQ(rig.alerts.size(), 1);
    ASSERT_EQ(rig.notifier->delivered.size(), 1);
    EXPECT_EQ(rig.notifier->delivered.first().body,
              QStringLiteral("Version 1.2.0 (1) is available from the official download page."));
}

TEST(UpdatesController, ACheckDuringARecordingAnnouncesOnlyAtTheNextShowing)
{
    Rig rig;
    rig.release = manifest("1.1.0", "3");
    rig.idle = false;
    rig.inFront = false;
    rig.updates->startReleaseChecks();
    ASSERT_TRUE(rig.checkEnds());
    EXPECT_EQ(rig.server.count("/v1/mac/release"), 1) << "the check itself runs";
    ASSERT_TRUE(rig.updates->availableRelease());
    rig.settle();
    EXPECT_TRUE(rig.alerts.isEmpty()) << "no alert during a recording";
    EXPECT_TRUE(rig.notifier->delivered.isEmpty()) << "no notification during a recording";

    // The recording is over: the next showing of the settings window alerts.
    rig.idle = true;
    rig.settle();
    EXPECT_TRUE(rig.alerts.isEmpty()) << "nothing until the window is shown";
    rig.showSettings();
    rig.settle();
    EXPECT_EQ(rig.alerts.size(), 1);
    EXPECT_TRUE(rig.notifier->delivered.isEmpty());
}

TEST(UpdatesController, UpdateNotificationsSendATestNoticeOrExplain)
{
    for (bool serviceAnswers : {true, false}) {
        SCOPED_TRACE(serviceAnswers);
        Rig rig;
        rig.inFront = false;
        rig.notifier->allowed = serviceAnswers;
        rig.updates->configureUpdateNotifications();
        EXPECT_TRUE(rig.inFront) << "the notice shows on the settings window";
        ASSERT_EQ(rig.notices.size(), 1);
        if (serviceAnswers) {
            EXPECT_EQ(rig.notices.first(), QStringLiteral("Update notifications are on."));
            ASSERT_EQ(rig.notifier->delivered.size(), 1);
            EXPECT_EQ(rig.notifier->delivered.first().body, QStringLiteral("Update notifications are on."));
        } else {
            EXPECT_TRUE(rig.notices.first().startsWith(QStringLiteral("No notification service answered.")));
            EXPECT_TRUE(rig.notifier->delivered.isEmpty());
        }
    }
}

TEST(UpdatesController, OnlyTheBuildThatChecksAsksOrReports)
{
    struct Case {
        const char *name;
        std::optional<bool> checks;
        bool sends;
    };
    const Case cases[] = {
        {"build that checks", true, true},
        {"store build", false, false},
        {"this build", std::nullopt, UpdatesController::checksForReleases()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.checks);
        rig.inFront = false;
        rig.release = manifest("1.1.0", "3");
        EXPECT_EQ(rig.updates->checksReleases(), c.sends);

        // Every road that could reach the network or the desktop.
        rig.updates->usage.start();
        rig.updates->startReleaseChecks();
        EXPECT_EQ(rig.updates->updateTimer != nullptr, c.sends);
        ASSERT_TRUE(rig.checkEnds());
        rig.updates->releaseCheckTick();
        ASSERT_TRUE(rig.checkEnds());
        rig.updates->showUpdateCheck();
        ASSERT_TRUE(rig.checkEnds());
        rig.updates->configureUpdateNotifications();
        for (const auto &work : std::exchange(rig.delayed, {}))
            work();
        ASSERT_TRUE(waitUntil([&] { return !rig.updates->usage.sending(); }));
        rig.settle();

        EXPECT_EQ(rig.server.count("/v1/mac/release"), c.sends ? 2 : 0);
        EXPECT_EQ(rig.server.count("/v1/mac/ping"), c.sends ? 1 : 0);
        EXPECT_EQ(rig.notifier->delivered.isEmpty(), !c.sends);
        EXPECT_EQ(rig.alerts.isEmpty(), !c.sends);
        EXPECT_EQ(rig.defaults.string(QStringLiteral("usageLastSentDay")).value_or(QString()),
                  c.sends ? QStringLiteral("2026-03-04") : QString());
        for (const HttpRequest &request : rig.server.requests()) {
            if (request.path == "/v1/mac/ping") {
                EXPECT_EQ(request.method, QByteArray("POST"));
                EXPECT_TRUE(request.body.startsWith("{\"abnormalExit\":false,\"arch\":")) << request.body.toStdString();
            }
        }
        rig.updates->stop();
    }
}

TEST(UpdatesController, TheAlertWaitsForTheSettingsWindowToTakeTheFocus)
{
    // A newer release found in the background: its notification goes out.
    Rig rig;
    rig.inFront = false;
    rig.release = manifest("1.1.0", "3");
    rig.updates->releaseCheckTick();
    ASSERT_TRUE(rig.checkEnds());
    ASSERT_EQ(rig.notifier->delivered.size(), 1);
    ASSERT_TRUE(rig.alerts.isEmpty());

    // "Settings…" while another program has the focus: the window takes it
    // a moment later, and the alert follows.
    rig.focus = Rig::Focus::later;
    rig.showSettings();
    EXPECT_TRUE(rig.alerts.isEmpty());
    EXPECT_TRUE(rig.updates->alertWaiting());
    ASSERT_TRUE(waitUntil([&] { return rig.alerts.size() == 1; }));
    EXPECT_EQ(rig.notifier->withdrawn, QStringList{QStringLiteral("mac-release")});
    rig.answerAlert(QStringLiteral("Later"));

    // "Update Available…" from the tray: the known release's alert again,
    // once the window is in front, without asking the service.
    rig.inFront = false;
    rig.updates->showUpdateCheck();
    ASSERT_TRUE(waitUntil([&] { return rig.alerts.size() == 2; }));
    rig.answerAlert(QStringLiteral("Later"));
    EXPECT_EQ(rig.server.count("/v1/mac/release"), 1);

    // A window that never gets the focus: the wait ends, nothing shows.
    rig.inFront = false;
    rig.focus = Rig::Focus::never;
    rig.updates->showUpdateCheck();
    EXPECT_TRUE(rig.updates->alertWaiting());
    ASSERT_TRUE(waitUntil([&] { return !rig.updates->alertWaiting(); }));
    EXPECT_EQ(rig.alerts.size(), 2);
    EXPECT_TRUE(rig.notices.isEmpty());
}
