// The start action's decisions: when a start may go on, what it says when
// it cannot, and the file it records into.
#include "common/AppLanguage.h"
#include "recording/RecordingStartRules.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace veltrim;

// Each row changes one field of StartGate from its default, then the last row combines two. The
// default gate proceeds, so every default is the permitting value. The last row shows that a busy
// recorder refuses even when the saved-result sheet alone would be ended and the start would go
// on.
TEST(RecordingStartRules, StartGate)
{
    struct Case {
        StartGate gate;
        StartGateDecision decision;
        const char *why;
    };
    const std::vector<Case> cases{
        {{}, StartGateDecision::proceed, "idle, nothing open"},
        {{.recorderIdle = false}, StartGateDecision::refuse, "busy"},
        {{.regionPickerOpen = true}, StartGateDecision::refuse, "region picker open"},
        {{.editorOpen = true}, StartGateDecision::refuse, "editor open"},
        {{.editorLoading = true}, StartGateDecision::refuse, "editor opening"},
        {{.sheet = AttachedSheet::savedResult},
         StartGateDecision::endSavedSheetAndProceed,
         "saved sheet ended (-1001)"},
        {{.sheet = AttachedSheet::other}, StartGateDecision::refuse, "failure or any other sheet"},
        {{.recorderIdle = false, .sheet = AttachedSheet::savedResult},
         StartGateDecision::refuse,
         "busy wins over the saved sheet"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(startGate(c.gate), c.decision) << c.why;
}

// A missing folder, an unwritable folder and a missing display all give the same folder message,
// so the table can only check the text and not which condition failed. Only region mode with no
// region gets the region message. The last row shows that singleWindow, which hides the display
// row, is still refused without a display.
TEST(RecordingStartRules, RefusalMessages)
{
    // Both expected texts go through AppLanguage::text, so the comparison holds under whatever
    // translation is active.
    const QString folderMessage = AppLanguage::text("Choose a save folder and capture display.");
    const QString regionMessage = AppLanguage::text("Select a capture region.");
    const QString folder = QStringLiteral("/videos");
    using M = RecordingCaptureMode;
    struct Case {
        // StartTargets is filled in order: save folder, folder writable, a display present,
        // capture mode, and a region present.
        StartTargets targets;
        std::optional<QString> message;
        const char *why;
    };
    const std::vector<Case> cases{
        {{folder, true, true, M::fullScreen, false}, std::nullopt, "everything there"},
        {{std::nullopt, true, true, M::fullScreen, false}, folderMessage, "no save folder"},
        {{folder, false, true, M::fullScreen, false}, folderMessage, "folder not writable"},
        {{folder, true, false, M::fullScreen, false}, folderMessage, "no display"},
        {{folder, true, true, M::region, false}, regionMessage, "region mode without a region"},
        {{folder, true, true, M::region, true}, std::nullopt, "region mode with a region"},
        {{folder, true, false, M::singleWindow, false}, folderMessage, "a display is needed in every mode"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(startRefusal(c.targets), c.message) << c.why;
}

TEST(RecordingStartRules, FileNameStampIsPosixWhateverTheLocale)
{
    const QLocale previous;
    // setDefault changes what every later default QLocale formats with, so the previous locale is
    // kept to restore it.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QDateTime at(QDate(2024, 3, 5), QTime(9, 7, 8, 42));
    // Worked example: 2024-03-05 09:07:08.042 becomes date, time and milliseconds joined by
    // hyphens. Each field is zero-padded (9 becomes 09, 42 becomes 042) in Latin digits despite
    // the non-C default locale.
    EXPECT_EQ(recordingTimestamp(at), QStringLiteral("20240305-090708-042"));
    QLocale::setDefault(previous);
    EXPECT_EQ(recordingFileName(QStringLiteral("20240305-090708-042")),
              QStringLiteral("Veltrim-Demo-20240305-090708-042.mp4"));
    // A counter goes after a hyphen before the extension; with no counter the bare stamped name is
    // used.
    EXPECT_EQ(recordingFileName(QStringLiteral("20240305-090708-042"), 3),
              QStringLiteral("Veltrim-Demo-20240305-090708-042-3.mp4"));
}

// Whatever stands at a name takes it: a file, a folder, a link to nowhere.
TEST(RecordingStartRules, TakenNamesGetTheNextCounter)
{
    // This is the same moment as the stamp test, so every expected name derives from one fixed
    // stamp.
    const QDateTime at(QDate(2024, 3, 5), QTime(9, 7, 8, 42));
    const QString stamp = recordingTimestamp(at);
    struct Case {
        const char *what;
        std::function<void(const QDir &)> make;
        QString expected;
    };
    // ASSERT_TRUE inside this void lambda only leaves the lambda; the fatal failure is still
    // recorded against the test.
    const auto file = [](const QDir &dir, const QString &name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    // Counters start at 2: the bare name counts as the first, then -2 and -3 follow as earlier
    // names are taken.
    const std::vector<Case> cases{
        {"nothing there", [](const QDir &) {}, recordingFileName(stamp)},
        {"a file", [&](const QDir &d) { file(d, recordingFileName(stamp)); }, recordingFileName(stamp, 2)},
        {"a file and its -2",
         [&](const QDir &d) {
             file(d, recordingFileName(stamp));
             file(d, recordingFileName(stamp, 2));
         },
         recordingFileName(stamp, 3)},
        {"a folder", [&](const QDir &d) { ASSERT_TRUE(d.mkdir(recordingFileName(stamp))); },
         recordingFileName(stamp, 2)},
        {"a dangling symbolic link",
         [&](const QDir &d) {
             // The target "gone" is never created, so the link points nowhere. Even so,
             // freeDestination treats the name as taken and moves on to -2.
             ASSERT_TRUE(QFile::link(d.filePath(QStringLiteral("gone")), d.filePath(recordingFileName(stamp))));
         },
         recordingFileName(stamp, 2)},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh temporary folder, so files made by one case never affect the
        // next.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QDir dir(folder.path());
        c.make(dir);
        EXPECT_EQ(freeDestination(recordingDestination(folder.path(), at)),
                  std::optional<QString>(dir.filePath(c.expected)))
            << c.what;
    }
}

TEST(RecordingStartRules, FolderThatCannotBeWrittenIsRecognised)
{
    QTemporaryDir folder;
    EXPECT_TRUE(folderWritable(folder.path()));
    // Owner read and search permission without write makes the folder unwritable for an ordinary
    // user.
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // A process with effective uid 0 passes permission checks, so the false expectation holds only
    // for other users.
    if (::geteuid() != 0) // root may write anywhere
        EXPECT_FALSE(folderWritable(folder.path()));
    // Write permission is given back so QTemporaryDir can delete the folder and its contents on
    // destruction.
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A path that does not exist counts as not writable.
    EXPECT_FALSE(folderWritable(folder.filePath(QStringLiteral("missing"))));
}
