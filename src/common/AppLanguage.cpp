/*
 * Resolves the display language and looks texts up in it. The JSON translation files in the
 * resource folder are merged once, on first use, into a static store that translation(), text()
 * and wordings() read. effectiveCode() is worked out again on every lookup: the stored override
 * first, then the preferred languages (the system's, or the test list), then English. applyToQt()
 * uses the same code to pick Qt's own translation file, and it keeps at most one translator of its
 * own installed at a time.
 */
#include "common/AppLanguage.h"

#include "common/SettingsKeys.h"
#include "platform/core/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace veltrim::AppLanguage {
namespace {

// Translations are JSON files compiled into the program, one per area:
//   { "Settings": { "English wording": { "ja": "...", "de": "...", ... } },
//     "Subscription": { ... } }
// All files are merged into one store: table -> wording -> code -> text.
using Store = QHash<QString, QHash<QString, QHash<QString, QString>>>;

// Files are read in name order, so when two files hold the same table, wording and code, the later
// file's text wins. A file that cannot be opened is skipped. One that is not valid JSON adds
// nothing, because object() of a failed parse is empty. A value that is not a string is stored as
// an empty text.
Store load()
{
    Store store;
    const QDir dir(QStringLiteral(":/translations"));
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject tables = QJsonDocument::fromJson(file.readAll()).object();
        for (auto t = tables.begin(); t != tables.end(); ++t) {
            const QJsonObject entries = t.value().toObject();
            for (auto e = entries.begin(); e != entries.end(); ++e) {
                const QJsonObject languages = e.value().toObject();
                // The wording's slot is created even when it lists no languages, so wordings()
                // still reports it.
                auto &slot = store[t.key()][e.key()];
                for (auto l = languages.begin(); l != languages.end(); ++l)
                    slot.insert(l.key(), l.value().toString());
            }
        }
    }
    return store;
}

const Store &store()
{
    // Loaded on the first call only; a function-local static, so its initialisation happens once
    // even with concurrent first calls.
    static const Store s = load();
    return s;
}

// Unset until the test setter runs; once set, even to an empty list, it replaces the system's list
// for the rest of the run.
std::optional<QStringList> &preferredOverride()
{
    static std::optional<QStringList> languages;
    return languages;
}

} // namespace

// Maps a system language tag ("ja-JP", "zh-TW", "pt-BR", "de") to one of ours.
std::optional<QString> offeredCode(const QString &systemTag)
{
    // Underscores become hyphens and case is folded before the base language is cut off, so
    // "PT_br" and "pt-BR" both give the base "pt".
    QString tag = systemTag;
    tag.replace(u'_', u'-');
    const QString lower = tag.toLower();
    const QString base = lower.section(u'-', 0, 0);
    if (base == u"en")
        return QStringLiteral("en");
    if (base == u"ja")
        return QStringLiteral("ja");
    if (base == u"ko")
        return QStringLiteral("ko");
    if (base == u"de")
        return QStringLiteral("de");
    if (base == u"es")
        return QStringLiteral("es");
    if (base == u"pt")
        return QStringLiteral("pt-BR");
    // "zh", "zh-CN" and "zh-Hans" all give none here, so effectiveCode() moves on to the next
    // preferred language.
    if (base == u"zh") {
        // Only traditional Chinese is offered.
        if (lower.contains(u"hant") || lower.endsWith(u"-tw") || lower.endsWith(u"-hk") || lower.endsWith(u"-mo"))
            return QStringLiteral("zh-Hant");
        return std::nullopt;
    }
    return std::nullopt;
}

QStringList preferredLanguages()
{
    return preferredOverride() ? *preferredOverride() : QLocale::system().uiLanguages();
}

const QStringList &codes()
{
    // names() must stay in this same order; chosen() accepts a stored value only if it appears
    // here exactly.
    static const QStringList c{QStringLiteral("en"),      QStringLiteral("ja"), QStringLiteral("ko"),
                               QStringLiteral("zh-Hant"), QStringLiteral("de"), QStringLiteral("pt-BR"),
                               QStringLiteral("es")};
    return c;
}

const QStringList &names()
{
    static const QStringList n{QStringLiteral("English"), QStringLiteral("日本語"),
                               QStringLiteral("한국어"),  QStringLiteral("繁體中文"),
                               QStringLiteral("Deutsch"), QStringLiteral("Português (Brasil)"),
                               QStringLiteral("Español")};
    return n;
}

std::optional<QString> chosen()
{
    // A stored code in another case, or "pt" instead of "pt-BR", is ignored as if nothing were
    // stored.
    const std::optional<QString> stored = UserDefaults::standard().string(SettingsKeys::appLanguage.key());
    if (stored && codes().contains(*stored))
        return stored;
    return std::nullopt;
}

QString effectiveCode()
{
    // The store is read on every call, so a changed setting applies from the next lookup on.
    // Example: with no override and the preferred list ["zh-CN", "fr", "de-DE"], the first two
    // give none and the result is "de".
    if (const auto c = chosen())
        return *c;
    for (const QString &tag : preferredLanguages()) {
        if (const auto code = offeredCode(tag))
            return *code;
    }
    return QStringLiteral("en");
}

std::optional<QString> translation(const QString &code, const QString &table, const QString &wording)
{
    const auto t = store().constFind(table);
    if (t == store().constEnd())
        return std::nullopt;
    const auto e = t->constFind(wording);
    if (e == t->constEnd())
        return std::nullopt;
    const auto l = e->constFind(code);
    // An empty translation counts as missing, so text() shows the English wording rather than
    // nothing.
    if (l == e->constEnd() || l->isEmpty())
        return std::nullopt;
    return *l;
}

QString text(const QString &wording, const QString &table)
{
    const QString code = effectiveCode();
    // English never reaches the store, because the wording itself is the English text.
    if (code == u"en")
        return wording;
    return translation(code, table, wording).value_or(wording);
}

QString text(const char *wording, const char *table)
{
    return text(QString::fromUtf8(wording), QString::fromUtf8(table));
}

void applyToQt()
{
    applyToQt(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

void applyToQt(const QString &folder)
{
    // One translator, owned by the application, replaced on every call.
    static QPointer<QTranslator> installed;
    // Without an application object nothing can be installed, and any earlier translator is left
    // in place.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // The QPointer reads null once the translator has been destroyed elsewhere (it is a child of
    // the application), so it is not deleted twice.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    // Qt names its files by the locale: "zh_TW" for traditional Chinese,
    // "pt_BR" for Brazilian Portuguese.
    const QString code = effectiveCode();
    // The earlier translator is already gone at this point, so choosing English returns Qt's texts
    // to English.
    if (code == u"en")
        return;
    QString qtName = code;
    // Example: "zh-Hant" loads "qtbase_zh_TW", and "pt-BR" becomes "pt_BR" and loads
    // "qtbase_pt_BR".
    if (code == u"zh-Hant")
        qtName = QStringLiteral("zh_TW");
    qtName.replace(u'-', u'_');
    auto *translator = new QTranslator(app);
    // When the file is missing, no translator stays installed and `installed` is null after the
    // earlier delete.
    if (!translator->load(QStringLiteral("qtbase_") + qtName, folder)) {
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

QStringList wordings(const QString &table)
{
    // Keys come in hash order, not file order; an unknown table gives an empty list.
    return store().value(table).keys();
}

void setPreferredLanguagesForTesting(const QStringList &languages)
{
    preferredOverride() = languages;
}

} // namespace veltrim::AppLanguage
