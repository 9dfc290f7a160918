/*
 * Checks that the edit code's wording is translated into each offered language and that an error
 * takes the language set when it is made.
 */
#include "EditTestSupport.h"
#include "TestSupport.h"

#include "common/AppLanguage.h"
#include "edit/RecordingEditProject.h"
#include "platform/core/UserDefaults.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

using namespace veltrim;

// Every text the edit model shows is translated into every offered language.
TEST(EditLanguage, EveryMessageIsTranslated)
{
    // Captures the string literal passed to AppLanguage::text, escaped characters included; a call
    // with anything other than a literal argument is not matched.
    const QRegularExpression lookup(QStringLiteral(R"(AppLanguage::text\(\s*"((?:[^"\\]|\\.)*)\"\s*\))"));
    QStringList wordings;
    QDirIterator files(test::sourcePath(QStringLiteral("src/edit")), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString code = QString::fromUtf8(file.readAll());
        for (auto match = lookup.globalMatch(code); match.hasNext();)
            wordings.append(match.next().captured(1));
    }
    // Stops the test if no wording was found, since an empty list would let the loop below pass
    // without checking anything.
    ASSERT_FALSE(wordings.isEmpty());
    for (const QString &wording : wordings) {
        for (const QString &code : AppLanguage::codes()) {
            // English is not checked; every other code needs an entry for the wording in the
            // Settings table.
            if (code == u"en")
                continue;
            EXPECT_TRUE(AppLanguage::translation(code, QStringLiteral("Settings"), wording))
                << code.toStdString() << ": " << wording.toStdString();
        }
    }
}

TEST(EditLanguage, ErrorsAreLookedUpWhenMade)
{
    // The language is set before decode throws, so the German message shows the text was looked up
    // when the error was made; the setting is removed afterwards so later tests see no stored
    // language.
    UserDefaults::standard().set(QStringLiteral("appLanguage"), QStringLiteral("de"));
    try {
        RecordingEditProject::decode("garbage");
        ADD_FAILURE() << "decoded garbage";
    } catch (const EditError &error) {
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Diese Projektdatei konnte nicht geöffnet werden."));
    }
    UserDefaults::standard().remove(QStringLiteral("appLanguage"));
}
