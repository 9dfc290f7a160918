// Which way a newer release reaches the user: the alert with the settings
// window in front, a notification in the background (and the alert at the
// next showing), nothing during a recording, and each release only once.
#include "FakeNotifier.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "platform/core/UserDefaults.h"
#include "updates/ReleaseAnnouncer.h"
#include "updates/UpdateService.h"

#include <QDir>
#include <QUuid>
#include <gtest/gtest.h>

using namespace veltrim;
using namespace veltrim::test;

namespace {

// Both newer and newest are above installed by version alone, and newest is above newer.
const MacRelease installed{"1.0.0", "10"};
const MacRelease newer{"1.1.0", "3"};
const MacRelease newest{"1.2.0", "1"};

// The program's windows: whether Settings is in front, whether a sheet is
// open on it, whether the recorder is idle; and what was shown.
class FakeSurface : public ReleaseSurface
{
public:
    // Set by the rig after construction, because showSettings calls back into the announcer.
    ReleaseAnnouncer *announcer = nullptr;
    bool inFront = true;
    // Becomes true when an alert is shown and false again after dismiss().
    bool sheet = false;
    bool idle = true;
    QStringList alerts; // release tags
    QStringList notices;
    QList<QUrl> opened;
    int controlChanges = 0;
    // The open callback of the last alert, so a test can press its download button.
    std::function<void()> openFromAlert;

    bool settingsWindowInFront() const override { return inFront; }
    bool sheetAttached() const override { return sheet; }
    bool recorderIdle() const override { return idle; }
    void showSettings() override
    {
        // As the program's own: only while idle, then the pending alert.
        if (!idle)
            return;
        inFront = true;
        announcer->presentReleaseNoticeIfNeeded();
    }
    void showReleaseAlert(const MacRelease &release, std::function<void()> open) override
    {
        alerts.append(release.tag());
        sheet = true;
        openFromAlert = std::move(open);
    }
    void showNotice(const QString &text) override { notices.append(text); }
    void openUrl(const QUrl &address) override { opened.append(address); }
    void releaseControlsChanged() override { ++controlChanges; }

    // The user dismisses the alert.
    void dismiss() { sheet = false; }
};

// A service whose answers the test hands out one by one.
struct FakeService {
    int asked = 0;
    std::function<void(Result<MacRelease>)> pending;

    // Each request only counts itself and stores its callback; answer() then decides when, and
    // with what, the announcer hears back.
    ReleaseAnnouncer::ReleaseSource source()
    {
        return [this](std::function<void(Result<MacRelease>)> done) {
            ++asked;
            pending = std::move(done);
        };
    }
    // The callback is taken out before it is called, so the announcer can start the next request
    // from inside it.
    void answer(Result<MacRelease> result) { std::exchange(pending, {})(std::move(result)); }
};

struct Rig {
    // A UserDefaults file under a fresh unique name, so every rig starts with no stored release
    // tags.
    UserDefaults defaults{QDir(scratchDir()).filePath(QUuid::createUuid().toString(QUuid::Id128))};
    FakeSurface surface;
    FakeNotifier notifier;
    FakeService service;
    std::optional<MacRelease> running = installed;
    // Declared last so that the members it takes are built before it; running is read through the
    // lambda at each check, so changing it later takes effect.
    ReleaseAnnouncer announcer{defaults, surface, notifier, service.source(), [this] { return running; }};

    Rig() { surface.announcer = &announcer; }

    // An automatic check, answered at once with the given result.
    void automaticCheck(const Result<MacRelease> &answer)
    {
        announcer.checkForRelease(false);
        service.answer(answer);
    }
    // An unset key reads as an empty string.
    QString stored(const char *key) const { return defaults.string(QString::fromLatin1(key)).value_or(QString()); }
};

Result<MacRelease> failure()
{
    return releaseError(ReleaseError::transport, QStringLiteral("offline"));
}

} // namespace

TEST(ReleaseRouting, AutomaticCheckPicksAlertNotificationOrNothing)
{
    struct Case {
        const char *name;
        bool inFront;
        bool idle;
        bool notificationsAllowed;
        bool alert;
        bool notification;
    };
    // Only an idle recorder lets anything show: in front means the alert, in the background a
    // notification when the notifier allows it, otherwise nothing.
    const Case cases[] = {
        {"settings in front", true, true, true, true, false},
        {"in the background", false, true, true, false, true},
        {"background, no notification service", false, true, false, false, false},
        {"recording, settings in front", true, false, true, false, false},
        {"recording in the background", false, false, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.surface.inFront = c.inFront;
        rig.surface.idle = c.idle;
        rig.notifier.allowed = c.notificationsAllowed;
        rig.automaticCheck(newer);

        // The release is remembered whatever was shown.
        ASSERT_TRUE(rig.announcer.availableRelease);
        EXPECT_EQ(*rig.announcer.availableRelease, newer);
        EXPECT_EQ(rig.surface.alerts, c.alert ? QStringList{newer.tag()} : QStringList());
        // The alert stores its tag as lastNotifiedMacRelease and the notification as
        // lastDeliveredMacRelease, so the two routes are recorded apart.
        EXPECT_EQ(rig.stored("lastNotifiedMacRelease"), c.alert ? newer.tag() : QString());
        ASSERT_EQ(rig.notifier.delivered.size(), c.notification ? 1 : 0);
        EXPECT_EQ(rig.stored("lastDeliveredMacRelease"), c.notification ? newer.tag() : QString());
        if (c.notification) {
            const Delivery &d = rig.notifier.delivered.first();
            EXPECT_EQ(d.identifier, QStringLiteral("mac-release"));
            EXPECT_EQ(d.title, QStringLiteral("A Veltrim update is available"));
            EXPECT_EQ(d.body, QStringLiteral("Version 1.1.0 (3) is available from the official download page."));
        }
        EXPECT_TRUE(rig.surface.notices.isEmpty()) << "an automatic check shows no notice";
        EXPECT_FALSE(rig.announcer.checkingRelease);
        // The control title changes once a release is known.
        EXPECT_EQ(rig.announcer.releaseControlTitle(), QStringLiteral("Update Available…"));

        // The next time Settings comes forward with the recorder idle, the
        // alert shows unless it did already; its notification goes.
        rig.surface.idle = true;
        // showSettings brings the window forward and asks the announcer to present; in the
        // settings-in-front case the alert already shown is not repeated, in every other case it
        // appears now, and the notification identifier is withdrawn each time.
        rig.surface.dismiss();
        rig.surface.inFront = false;
        rig.surface.showSettings();
        EXPECT_EQ(rig.surface.alerts, QStringList{newer.tag()});
        EXPECT_EQ(rig.stored("lastNotifiedMacRelease"), newer.tag());
        EXPECT_TRUE(rig.notifier.withdrawn.contains(QStringLiteral("mac-release")));
    }
}

TEST(ReleaseRouting, EachReleaseIsAnnouncedOnceAndANewerOneAgain)
{
    for (bool inFront : {true, false}) {
        SCOPED_TRACE(inFront ? "in front" : "background");
        Rig rig;
        rig.surface.inFront = inFront;
        rig.automaticCheck(newer);
        rig.surface.dismiss();
        const qsizetype alerts = rig.surface.alerts.size();
        const qsizetype notifications = rig.notifier.delivered.size();
        // One release gives exactly one announcement, by alert or by notification depending on the
        // window.
        EXPECT_EQ(alerts + notifications, 1);

        // Two more checks finding the same release add nothing.
        for (int again = 0; again < 2; ++again)
            rig.automaticCheck(newer);
        EXPECT_EQ(rig.surface.alerts.size(), alerts);
        EXPECT_EQ(rig.notifier.delivered.size(), notifications);

        // The newer release is announced again through the same route, and its tag replaces the
        // stored one.
        rig.automaticCheck(newest);
        EXPECT_EQ(rig.surface.alerts.size() + rig.notifier.delivered.size(), 2);
        EXPECT_EQ(inFront ? rig.stored("lastNotifiedMacRelease") : rig.stored("lastDeliveredMacRelease"), newest.tag());
    }

    // A notification is never sent for a release whose alert was shown.
    Rig rig;
    rig.automaticCheck(newer);
    rig.surface.dismiss();
    rig.surface.inFront = false;
    rig.automaticCheck(newer);
    EXPECT_TRUE(rig.notifier.delivered.isEmpty());
}

TEST(ReleaseRouting, TheWindowIsReadAgainAfterWaitingForTheNotifier)
{
    // Settings came forward (or a recording started) while the notifier was
    // being asked: no notification.
    for (bool recordingStarted : {false, true}) {
        Rig rig;
        rig.surface.inFront = false;
        std::function<void(bool)> answer;
        // This notifier keeps the permission callback instead of answering, so the test can change
        // the windows before the answer arrives.
        struct WaitingNotifier : FakeNotifier {
            std::function<void(bool)> *answer;
            void checkAllowed(std::function<void(bool)> a) override { *answer = std::move(a); }
        } waiting;
        waiting.answer = &answer;
        // A separate announcer wired to the waiting notifier; the surface is pointed at it so
        // showSettings reaches this one.
        ReleaseAnnouncer announcer(rig.defaults, rig.surface, waiting, rig.service.source(), [] { return installed; });
        rig.surface.announcer = &announcer;
        announcer.checkForRelease(false);
        rig.service.answer(newer);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(announcer.checkingRelease) << "the check lasts until the notification is decided";
        if (recordingStarted)
            rig.surface.idle = false;
        else
            rig.surface.inFront = true;
        // On this answer the announcer finds Settings in front or a recording running, so nothing
        // is delivered and the check ends.
        answer(true);
        EXPECT_TRUE(waiting.delivered.isEmpty());
        EXPECT_FALSE(announcer.checkingRelease);
    }
}

TEST(ReleaseRouting, UserCheckAlwaysAnswersAndAutomaticFailuresStayQuiet)
{
    {
        Rig rig;
        rig.announcer.showUpdateCheck();
        EXPECT_TRUE(rig.announcer.checkingRelease);
        // The release controls are off while a check runs.
        EXPECT_FALSE(rig.announcer.releaseControlsEnabled());
        rig.announcer.showUpdateCheck(); // a second request while one runs asks nothing
        EXPECT_EQ(rig.service.asked, 1);
        // Answering with the installed release itself means there is no update.
        rig.service.answer(installed);
        EXPECT_EQ(rig.surface.notices, QStringList{QStringLiteral("You have the latest version.")});
        EXPECT_FALSE(rig.announcer.availableRelease);
        EXPECT_TRUE(rig.announcer.releaseControlsEnabled());
        EXPECT_EQ(rig.announcer.releaseControlTitle(), QStringLiteral("Check for Updates…"));
    }
    {
        // A release found earlier: the alert at once, without asking, even
        // when it was shown before.
        Rig rig;
        rig.automaticCheck(newer);
        rig.surface.dismiss();
        // The user check shows the known release straight away: the service count stays at one and
        // the alert appears a second time.
        rig.announcer.showUpdateCheck();
        EXPECT_EQ(rig.service.asked, 1);
        EXPECT_EQ(rig.surface.alerts, (QStringList{newer.tag(), newer.tag()}));
        // Pressing the alert's download button opens the download page.
        rig.surface.openFromAlert();
        EXPECT_EQ(rig.surface.opened, QList<QUrl>{MacRelease::downloadPage()});
    }
    {
        // Failures: silent when automatic, a notice when asked; the release
        // found before stays known.
        Rig rig;
        rig.surface.inFront = false;
        rig.notifier.allowed = false;
        // In the background with notifications refused, the first check shows nothing, and the
        // failing check after it changes nothing.
        rig.automaticCheck(newer);
        rig.automaticCheck(failure());
        EXPECT_TRUE(rig.surface.notices.isEmpty());
        EXPECT_EQ(rig.announcer.availableRelease, newer);
        // Forgetting the release makes the next user check ask the service, so its failure becomes
        // a notice.
        rig.announcer.availableRelease.reset();
        rig.announcer.showUpdateCheck();
        rig.service.answer(failure());
        EXPECT_EQ(rig.surface.notices,
                  QStringList{QStringLiteral("Could not check for updates. Try again in a moment.")});
        EXPECT_FALSE(rig.announcer.checkingRelease);
    }
    {
        // Without a description of the running copy nothing is asked.
        Rig rig;
        rig.running.reset();
        rig.announcer.showUpdateCheck();
        EXPECT_EQ(rig.service.asked, 0);
        EXPECT_FALSE(rig.announcer.checkingRelease);
        // With a malformed one every answer is "not newer".
        rig.running = MacRelease{"1.0", "10"};
        // The running version 1.0 breaks the rule, so even newest is not taken as newer.
        rig.automaticCheck(newest);
        EXPECT_FALSE(rig.announcer.availableRelease);
    }
}

TEST(ReleaseRouting, UpdateNotificationsSendsATestNoticeOrSaysWhereTheSettingsAre)
{
    {
        Rig rig;
        rig.surface.inFront = false;
        // With notifications allowed and taken, a test notice goes out under its own identifier,
        // Settings comes to the front and the same text is shown there.
        rig.announcer.configureUpdateNotifications();
        ASSERT_EQ(rig.notifier.delivered.size(), 1);
        EXPECT_NE(rig.notifier.delivered.first().identifier, QStringLiteral("mac-release"));
        EXPECT_EQ(rig.notifier.delivered.first().body, QStringLiteral("Update notifications are on."));
        EXPECT_TRUE(rig.surface.inFront);
        EXPECT_EQ(rig.surface.notices, QStringList{QStringLiteral("Update notifications are on.")});
    }
    // Whether the notifier refuses permission or grants it and then refuses the notice, the user
    // is told that no service answered.
    for (bool serviceAnswers : {false, true}) {
        Rig rig;
        rig.notifier.allowed = serviceAnswers;
        rig.notifier.takes = false; // when it answers, it refuses the notice
        rig.announcer.configureUpdateNotifications();
        ASSERT_EQ(rig.surface.notices.size(), 1);
        EXPECT_TRUE(rig.surface.notices.first().startsWith(QStringLiteral("No notification service answered.")));
    }
    {
        // No notice is put over a sheet already open on Settings.
        Rig rig;
        rig.surface.sheet = true;
        rig.announcer.configureUpdateNotifications();
        EXPECT_TRUE(rig.surface.notices.isEmpty());
    }
}

TEST(ReleaseRouting, ChecksTheLocalServiceEndToEnd)
{
    // The announcer with the real request: a newer and an equal release.
    struct Case {
        const char *manifest;
        bool announced;
    };
    for (const Case &c :
         {Case{R"({"version":"1.0.0","build":"11"})", true}, Case{R"({"version":"1.0.0","build":"10"})", false}}) {
        // HttpResponse{200, c.manifest} sets the status and body and leaves the rest at their
        // defaults.
        LocalHttpServer server([&](const HttpRequest &) { return HttpResponse{200, c.manifest}; });
        UpdateService service(server.base());
        Rig rig;
        // The rig's own announcer is left unused; this one asks the real UpdateService against the
        // local server.
        ReleaseAnnouncer announcer(
            rig.defaults, rig.surface, rig.notifier,
            [&service](std::function<void(Result<MacRelease>)> done) { service.latestRelease(std::move(done)); },
            [] { return installed; });
        rig.surface.announcer = &announcer;
        announcer.showUpdateCheck();
        // The request goes over a socket, so the event loop must run until the check ends.
        ASSERT_TRUE(waitUntil([&] { return !announcer.checkingRelease; }));
        // Build 11 over build 10 with the same version is announced; an equal release only brings
        // the latest-version notice.
        EXPECT_EQ(announcer.availableRelease.has_value(), c.announced) << c.manifest;
        EXPECT_EQ(rig.surface.alerts.size(), c.announced ? 1 : 0);
        EXPECT_EQ(rig.surface.notices,
                  c.announced ? QStringList() : QStringList{QStringLiteral("You have the latest version.")});
    }
}
