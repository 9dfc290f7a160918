// Every text the code looks up has a translation in every language, and every
// translation entry is complete.
#include "app/AppDelegate.h"
#include "common/AppLanguage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace veltrim;

namespace {

// The six language codes every looked-up text must be translated into; the English wording itself
// is the lookup key, so it needs no entry of its own.
const QStringList translatedCodes{QStringLiteral("ja"), QStringLiteral("ko"),    QStringLiteral("zh-Hant"),
                                  QStringLiteral("de"), QStringLiteral("pt-BR"), QStringLiteral("es")};

// Turns a string literal as written in C++ source into the text the running code would pass:
// backslash-n and backslash-t become newline and tab, and any other escaped character stands for
// itself. For example, `Say \"hi\"\n` becomes `Say "hi"` followed by a newline. A lone backslash
// at the very end is kept as it is.
QString unescape(const QString &literal)
{
    QString out;
    for (qsizetype i = 0; i < literal.size(); ++i) {
        if (literal[i] == u'\\' && i + 1 < literal.size()) {
            const QChar next = literal[++i];
            out += next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next;
        } else {
            out += literal[i];
        }
    }
    return out;
}

// One call site found by the scan: the file relative to src, the table, and the wording after
// unescaping.
struct Lookup {
    QString file;
    QString table;
    QString wording;
};

// Every AppLanguage::text("…") and AppLanguage::text("…", "Table") call with
// literal arguments in the sources.
std::vector<Lookup> lookupsInSources()
{
    // The first group captures the wording and the optional second group the table.
    // `(?:[^"\\]|\\.)*` lets escaped quotes sit inside a literal. Calls whose arguments are
    // variables or joined literals do not match and are never checked.
    static const QRegularExpression call(
        QStringLiteral(R"re(AppLanguage::text\(\s*"((?:[^"\\]|\\.)*)"\s*(?:,\s*"((?:[^"\\]|\\.)*)"\s*)?\))re"));
    std::vector<Lookup> lookups;
    // VELTRIM_SOURCE_DIR must expand to a string literal, because it is joined to "/src" by
    // literal concatenation.
    const QDir source(QStringLiteral(VELTRIM_SOURCE_DIR "/src"));
    QDirIterator it(source.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // An unreadable file is skipped without failing; the seesReadout check in the test still
        // catches a scan that finds nothing.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        auto matches = call.globalMatch(text);
        while (matches.hasNext()) {
            const auto match = matches.next();
            // Without a second argument the lookup goes to the Settings table, so
            // `AppLanguage::text("Left click")` becomes {file, "Settings", "Left click"}. An
            // explicit "" table is treated the same way.
            const QString table =
                match.captured(2).isEmpty() ? QStringLiteral("Settings") : unescape(match.captured(2));
            lookups.push_back({source.relativeFilePath(path), table, unescape(match.captured(1))});
        }
    }
    return lookups;
}

} // namespace

TEST(Translations, EveryLookedUpTextIsTranslatedInEveryLanguage)
{
    const std::vector<Lookup> lookups = lookupsInSources();
    // The scan itself works: the read-out's own words are among the lookups.
    const bool seesReadout = std::any_of(lookups.begin(), lookups.end(), [](const Lookup &l) {
        return l.wording == QStringLiteral("Left click") && l.table == QStringLiteral("Settings");
    });
    EXPECT_TRUE(seesReadout) << "the source scan found nothing";

    for (const Lookup &lookup : lookups) {
        // Only two tables exist; a misspelled table name would otherwise just show up as six
        // missing translations.
        EXPECT_TRUE(lookup.table == u"Settings" || lookup.table == u"Subscription")
            << lookup.file.toStdString() << ": unknown table " << lookup.table.toStdString();
        for (const QString &code : translatedCodes) {
            EXPECT_TRUE(AppLanguage::translation(code, lookup.table, lookup.wording).has_value())
                << lookup.file.toStdString() << ": \"" << lookup.wording.toStdString() << "\" (table "
                << lookup.table.toStdString() << ") has no " << code.toStdString() << " text";
        }
    }
}

// Texts kept in English in a field and looked up where they are shown; the
// source scan above cannot see them.
TEST(Translations, TextsLookedUpFromTheDelegatesFieldsAreTranslated)
{
    const AppDelegate delegate;
    // These wordings live in a field and are looked up only when shown, so the regex scan cannot
    // find them.
    for (const QString &wording : delegate.zoom().screenZoomInstructions) {
        for (const QString &code : translatedCodes)
            EXPECT_TRUE(AppLanguage::translation(code, QStringLiteral("Settings"), wording).has_value())
                << "\"" << wording.toStdString() << "\" has no " << code.toStdString() << " text";
    }
}

TEST(Translations, EveryEntryOfEveryFileHasAllSixLanguages)
{
    const QDir dir(QStringLiteral(VELTRIM_SOURCE_DIR "/resources/translations"));
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files);
    // Stops at once if the folder is empty or wrongly placed, instead of passing with no files
    // checked.
    ASSERT_FALSE(files.isEmpty());
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        // A file that fails to parse ends the test, since its entries cannot be checked.
        ASSERT_EQ(error.error, QJsonParseError::NoError)
            << name.toStdString() << ": " << error.errorString().toStdString();
        const QJsonObject tables = document.object();
        for (auto t = tables.begin(); t != tables.end(); ++t) {
            EXPECT_TRUE(t.key() == u"Settings" || t.key() == u"Subscription")
                << name.toStdString() << ": unknown table " << t.key().toStdString();
            // An entry value that is not an object turns into an empty object, so every language
            // is reported missing for it.
            const QJsonObject entries = t.value().toObject();
            for (auto e = entries.begin(); e != entries.end(); ++e) {
                const QJsonObject languages = e.value().toObject();
                for (const QString &code : translatedCodes) {
                    // `trimmed` makes a text that is only whitespace count as missing. An absent
                    // code gives an undefined value, whose string is empty.
                    EXPECT_FALSE(languages.value(code).toString().trimmed().isEmpty())
                        << name.toStdString() << ": \"" << e.key().toStdString() << "\" lacks " << code.toStdString();
                }
            }
        }
    }
}

// Placeholders survive translation, so a formatted text never loses its value.
TEST(Translations, TranslationsKeepTheirPlaceholders)
{
    for (const QString &table : {QStringLiteral("Settings"), QStringLiteral("Subscription")}) {
        for (const QString &wording : AppLanguage::wordings(table)) {
            for (const QString &placeholder : {QStringLiteral("%@"), QStringLiteral("%.1f"), QStringLiteral("%1")}) {
                // Only placeholders that appear in the English wording are required, and only by
                // presence: a translation that holds "%1" once where the wording has it twice
                // still passes.
                if (!wording.contains(placeholder))
                    continue;
                for (const QString &code : translatedCodes) {
                    const auto text = AppLanguage::translation(code, table, wording);
                    // Missing translations are skipped here, because the first test already
                    // reports them.
                    if (text)
                        EXPECT_TRUE(text->contains(placeholder))
                            << wording.toStdString() << " / " << code.toStdString();
                }
            }
        }
    }
}
