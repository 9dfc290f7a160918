#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrim {

// The display language. Every user-visible text is written in the code in its
// English wording and looked up when it is shown, in the table "Settings" or
// "Subscription".
namespace AppLanguage {

// "en", "ja", "ko", "zh-Hant", "de", "pt-BR", "es".
const QStringList &codes();
// The languages' own names, in the order of codes().
const QStringList &names();

// The stored override ("appLanguage"), when it is exactly one of codes().
std::optional<QString> chosen();

// The system's preferred languages, most preferred first, as the system tags
// them ("de-DE", "zh-TW").
QStringList preferredLanguages();

// The offered code for a system language tag ("ja-JP" -> "ja", "zh-TW" ->
// "zh-Hant", "pt" -> "pt-BR"); none for a language the program does not
// offer.
std::optional<QString> offeredCode(const QString &systemTag);

// The language the lookups use now: the override, else the first of the
// system's preferred languages that the program offers, else "en".
QString effectiveCode();

// The text for an English wording in a table, in the chosen language; the
// English wording itself when the language, table or entry is missing.
QString text(const QString &wording, const QString &table = QStringLiteral("Settings"));
QString text(const char *wording, const char *table = "Settings");

// Gives Qt's own texts (those of its standard dialogs: the file choosers'
// labels and buttons, the standard buttons) the language of effectiveCode(),
// from Qt's translations folder (where Debian's qt6-translations-l10n puts
// them) or the folder given; they stay in English when that language's file
// is not there. Replaces what an earlier call loaded; called at launch and
// when the language changes.
void applyToQt();
void applyToQt(const QString &folder);

// For tests: the translation of a wording in one language's table, or none.
std::optional<QString> translation(const QString &code, const QString &table, const QString &wording);

// For tests: every wording present in a table.
QStringList wordings(const QString &table);

// For tests: the system's preferred languages (overrides the locale's list).
void setPreferredLanguagesForTesting(const QStringList &languages);

} // namespace AppLanguage
} // namespace veltrim
