// The display language: which language the lookups use, and the fallbacks.
#include "common/AppLanguage.h"
#include "platform/core/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace veltrim;

namespace {

struct LanguageScope {
    ~LanguageScope()
    {
        UserDefaults::standard().remove(QStringLiteral("appLanguage"));
        AppLanguage::setPreferredLanguagesForTesting({QStringLiteral("en-US")});
    }
};

void store(const std::optional<QString> &code)
{
    if (code)
        UserDefaults::standard().set(QStringLiteral("appLanguage"), *code);
    else
        UserDefaults::standard().remove(QStringLiteral("appLanguage"));
}

} // namespace

TEST(AppLanguage, OffersSevenLanguagesWithTheirOwnNames)
{
    EXPECT_EQ(AppLanguage::codes(), (QStringList{"en", "ja", "ko", "zh-Hant", "de", "pt-BR", "es"}));
    ASSERT_EQ(AppLanguage::names().size(), 7);
    EXPECT_EQ(AppLanguage::names()[1], QStringLiteral("日本語"));
    EXPECT_EQ(AppLanguage::names()[5], QStringLiteral("Português (Brasil)"));
}

TEST(AppLanguage, ChoiceOfLanguage)
{
    LanguageScope scope;
    struct Case {
        std::optional<QString> stored;
        QStringList system;
        std::optional<QString> chosen;
        QString effective;
    };
    const Case cases[] = {
        {std::nullopt, {"ja-JP", "en-US"}, std::nullopt, "ja"},
        {QStringLiteral("fr"), {"de-AT"}, std::nullopt, "de"},         // not offered: no override
        {QStringLiteral("EN"), {"ja-JP"}, std::nullopt, "ja"},         // codes are case-sensitive
        {QStringLiteral("en"), {"ja-JP"}, QStringLiteral("en"), "en"}, // the override wins
        {QStringLiteral("zh-Hant"), {"en-US"}, QStringLiteral("zh-Hant"), "zh-Hant"},
        {std::nullopt, {"zh-TW"}, std::nullopt, "zh-Hant"},
        {std::nullopt, {"zh-CN", "ko-KR"}, std::nullopt, "ko"}, // simplified Chinese is not offered
        {std::nullopt, {"pt-PT"}, std::nullopt, "pt-BR"},
        {std::nullopt, {"fr-FR", "it"}, std::nullopt, "en"}, // nothing offered: English
        {std::nullopt, {}, std::nullopt, "en"},
    };
    for (const Case &c : cases) {
        store(c.stored);
        AppLanguage::setPreferredLanguagesForTesting(c.system);
        const std::string name =
            c.stored.value_or(QStringLiteral("(none)")).toStdString() + " over " + c.system.join(u',').toStdString();
        EXPECT_EQ(AppLanguage::chosen(), c.chosen) << name;
        EXPECT_EQ(AppLanguage::effectiveCode(), c.effective) << name;
    }
}

TEST(AppLanguage, TextFollowsTheLanguageAndFallsBackToEnglish)
{
    LanguageScope scope;
    const QString wording = QStringLiteral("Left click");
    ASSERT_TRUE(AppLanguage::translation(QStringLiteral("ja"), QStringLiteral("Settings"), wording).has_value());

    store(QStringLiteral("ja"));
    EXPECT_EQ(AppLanguage::text(wording),
              *AppLanguage::translation(QStringLiteral("ja"), QStringLiteral("Settings"), wording));
    EXPECT_NE(AppLanguage::text(wording), wording);
    // A key missing from a present table, or a missing table: the wording.
    EXPECT_EQ(AppLanguage::text("No such text anywhere"), QStringLiteral("No such text anywhere"));
    EXPECT_EQ(AppLanguage::text("Left click", "NoSuchTable"), wording);
    // The same wording in the other table is a different entry.
    EXPECT_EQ(AppLanguage::text("Left click", "Subscription"), wording);

    // "en" never looks anything up, even over a Japanese system.
    store(QStringLiteral("en"));
    AppLanguage::setPreferredLanguagesForTesting({QStringLiteral("ja-JP")});
    EXPECT_EQ(AppLanguage::text(wording), wording);

    // No override: the system's preference; a change shows at the next lookup.
    store(std::nullopt);
    EXPECT_EQ(AppLanguage::text(wording),
              *AppLanguage::translation(QStringLiteral("ja"), QStringLiteral("Settings"), wording));
    AppLanguage::setPreferredLanguagesForTesting({QStringLiteral("de-DE")});
    EXPECT_EQ(AppLanguage::text(wording), QStringLiteral("Linksklick"));
}

// Qt's own texts (its file choosers' labels and buttons) follow the display
// language, from Qt's translations; where those are not installed they stay
// in English.
TEST(AppLanguage, QtsOwnTextsFollowTheDisplayLanguage)
{
    LanguageScope scope;
    const auto lookIn = [] { return QCoreApplication::translate("QFileDialog", "Look in:"); };
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    struct Case {
        std::optional<QString> stored;
        QStringList system;
        const char *lookIn;
        const char *cancel;
    };
    const Case cases[] = {
        {QStringLiteral("de"), {}, "Suchen in:", "Abbrechen"},
        {QStringLiteral("ja"), {}, "アドレス:", "キャンセル"},
        {QStringLiteral("ko"), {}, "다음에서 찾기:", "취소"},
        {QStringLiteral("zh-Hant"), {}, "尋找於：", "取消"},
        {QStringLiteral("pt-BR"), {}, "Procurar em:", "Cancelar"},
        {QStringLiteral("es"), {}, "Ver en:", "Cancelar"},
        {QStringLiteral("en"), {QStringLiteral("de-DE")}, "Look in:", "Cancel"},
        // No choice stored: the system's language, as for the program's own
        // texts.
        {std::nullopt, {QStringLiteral("es-MX")}, "Ver en:", "Cancelar"},
        {std::nullopt, {QStringLiteral("fr-FR")}, "Look in:", "Cancel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.value_or(c.system.join(u',')).toStdString());
        store(c.stored);
        AppLanguage::setPreferredLanguagesForTesting(c.system);
        AppLanguage::applyToQt();
        EXPECT_EQ(lookIn().toStdString(), c.lookIn);
        EXPECT_EQ(cancel().toStdString(), c.cancel);
    }

    // Qt's translations missing: English, whatever the language.
    store(QStringLiteral("de"));
    const QTemporaryDir empty;
    AppLanguage::applyToQt(empty.path());
    EXPECT_EQ(lookIn(), QStringLiteral("Look in:"));
    AppLanguage::applyToQt();
    EXPECT_EQ(lookIn(), QStringLiteral("Suchen in:"));
    store(std::nullopt);
    AppLanguage::setPreferredLanguagesForTesting({QStringLiteral("en-US")});
    AppLanguage::applyToQt();
    EXPECT_EQ(lookIn(), QStringLiteral("Look in:"));
}
