/*
 * Checks the translation tables against the source code. One test scans every .cpp file under
 * src/settings for AppLanguage::text lookups and requires each non-English code to translate every
 * one. The other requires each present translation to keep the %@ and %.1f placeholders of its
 * English wording.
 */
#include "TestSupport.h"
#include "app/AppLanguage.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace veltrim;

namespace {

// Every text the settings window and the status menu look up has a
// translation in each of the six other languages.
TEST(SettingsTexts, EveryLookedUpTextIsTranslated)
{
    const QDir dir(test::sourcePath(QStringLiteral("src/settings")));
    // Captures the literal wording, with its escapes left as written, and an optional second
    // string naming the table; a lookup without one uses the Settings table.
    const QRegularExpression call(QStringLiteral(R"re(AppLanguage::text\("((?:[^"\\]|\\.)*)"(?:,\s*"(\w+)")?\))re"));
    int found = 0;
    for (const QString &name : dir.entryList({QStringLiteral("*.cpp")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        for (auto it = call.globalMatch(source); it.hasNext();) {
            const auto m = it.next();
            const QString wording = m.captured(1);
            const QString table = m.captured(2).isEmpty() ? QStringLiteral("Settings") : m.captured(2);
            ++found;
            for (const QString &code : AppLanguage::codes()) {
                // English is the wording itself, so it needs no table entry.
                if (code == u"en")
                    continue;
                EXPECT_TRUE(AppLanguage::translation(code, table, wording).has_value())
                    << name.toStdString() << ": \"" << wording.toStdString() << "\" in " << table.toStdString() << " lacks "
                    << code.toStdString();
            }
        }
    }
    // Guards against a pattern that matches nothing and so passes without checking anything.
    EXPECT_GT(found, 50) << "the source scan found the lookups";
}

// Placeholders survive translation, so a formatted text never loses its value.
TEST(SettingsTexts, TranslationsKeepTheirPlaceholders)
{
    for (const QString &table : {QStringLiteral("Settings"), QStringLiteral("Subscription")}) {
        for (const QString &wording : AppLanguage::wordings(table)) {
            for (const QString &placeholder : {QStringLiteral("%@"), QStringLiteral("%.1f")}) {
                if (!wording.contains(placeholder))
                    continue;
                for (const QString &code : AppLanguage::codes()) {
                    const auto text = AppLanguage::translation(code, table, wording);
                    // A missing translation is skipped here; only translations that exist must
                    // keep the placeholder.
                    if (text)
                        EXPECT_TRUE(text->contains(placeholder)) << wording.toStdString() << " / " << code.toStdString();
                }
            }
        }
    }
}

} // namespace
