// The update alert and the notices as the user sees them, in English and in
// another language.
#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"
#include "updates/ReleaseAlert.h"
#include "updates/ReleaseAnnouncer.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <gtest/gtest.h>

using namespace veltrim;

namespace {

// Finds a button by its visible text, so the title must match exactly in the current language;
// null when none does.
QAbstractButton *buttonTitled(QMessageBox &box, const QString &title)
{
    for (QAbstractButton *button : box.buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

// Sets the stored appLanguage preference for its scope and removes it afterwards, so later tests
// see the default again.
struct Language {
    explicit Language(const char *code) { UserDefaults::standard().set(QStringLiteral("appLanguage"), code); }
    ~Language() { UserDefaults::standard().remove(QStringLiteral("appLanguage")); }
};

} // namespace

TEST(ReleaseAlert, OffersTheDownloadPageOrLater)
{
    // A fresh alert for each choice; only the download button calls the callback, and either
    // button hides the alert.
    for (const char *choice : {"Open Download Page", "Later"}) {
        int opened = 0;
        QMessageBox *alert = makeReleaseAlert(MacRelease{"2.1.0", "57"}, [&] { ++opened; });
        EXPECT_EQ(alert->text(), QStringLiteral("A Veltrim update is available"));
        EXPECT_EQ(alert->informativeText(),
                  QStringLiteral("Version 2.1.0 (57) is available from the official download page."));
        ASSERT_EQ(alert->buttons().size(), 2);
        QAbstractButton *button = buttonTitled(*alert, QString::fromUtf8(choice));
        ASSERT_TRUE(button) << choice;
        // The alert is shown first so that the click can be seen to hide it.
        alert->show();
        button->click();
        EXPECT_EQ(opened, QByteArray(choice) == "Open Download Page" ? 1 : 0) << choice;
        EXPECT_FALSE(alert->isVisible());
    }
}

TEST(ReleaseAlert, TextsFollowTheDisplayLanguage)
{
    Language german("de");
    // An empty callback is enough when no button is clicked.
    QMessageBox *alert = makeReleaseAlert(MacRelease{"2.1.0", "57"}, {});
    EXPECT_EQ(alert->text(), QStringLiteral("Ein Veltrim-Update ist verfügbar"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("Version 2.1.0 (57) ist auf der offiziellen Download-Seite erhältlich."));
    EXPECT_TRUE(buttonTitled(*alert, QStringLiteral("Später")));
    delete alert;

    // The notice's heading stays in English while its text follows the language.
    std::unique_ptr<QMessageBox> notice(MacNotice::make(QStringLiteral("You have the latest version.")));
    EXPECT_EQ(notice->text(), QStringLiteral("Veltrim for Linux"));
    EXPECT_EQ(notice->informativeText(), QStringLiteral("Du hast die neueste Version."));
    EXPECT_TRUE(buttonTitled(*notice, QStringLiteral("OK")));
}

// The notices are handed over in English and looked up where shown, so the
// source scan of the translation test cannot see them.
TEST(ReleaseAlert, EveryNoticeIsTranslated)
{
    // Four notice texts are expected, each with a Subscription translation in every language code
    // after the first one of codes().
    const QStringList notices = ReleaseAnnouncer::noticeTexts();
    EXPECT_EQ(notices.size(), 4);
    for (const QString &text : notices)
        for (const QString &code : AppLanguage::codes().mid(1))
            EXPECT_TRUE(AppLanguage::translation(code, QStringLiteral("Subscription"), text))
                << text.toStdString() << " / " << code.toStdString();
}
