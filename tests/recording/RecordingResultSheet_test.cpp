// The result sheet's two forms, its answers, the file manager reveal (a
// fake FileManager1 on a private session bus, and the folder fallback), and
// what the result handler does with each report.
#include "common/AppLanguage.h"
#include "platform/x11/FileReveal.h"
#include "recording/RecordingResultSheet.h"
#include "recording/WindowPicker.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "BusName.h"
#include "TestSupport.h"
#include "PrivateBus.h"
#include "WaitFor.h"

using namespace veltrim;
using namespace veltrim::test;

namespace {

class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Holds every URI passed to ShowItems, across all calls.
    QStringList shown;

public slots:
    void ShowItems(const QStringList &uris, const QString &) { shown << uris; }
};

// Matches the button by its translated title, as the sheet shows it. It returns nullptr when no
// button matches, so callers assert before clicking.
QPushButton *button(RecordingResultSheet *sheet, const char *title)
{
    for (QPushButton *b : sheet->buttons())
        if (b->text() == AppLanguage::text(title))
            return b;
    return nullptr;
}

} // namespace

TEST(RecordingResultSheet, SavedSheetAnswers)
{
    // The sheet is checked to be a window-modal child of this widget.
    QWidget settings;
    settings.show();
    const QString path = QStringLiteral("/videos/Veltrim-Demo-20240305-090708-042.mp4");
    // Which button to click, the response expected, and how many folder reveals and editor calls
    // should follow.
    struct Case {
        const char *button;
        int response;
        int reveals;
        int edits;
    };
    // Each button gives its own response. Only "Show in Folder" reveals the file, and only "Edit
    // Recording…" calls the editor callback, with the saved path.
    const std::vector<Case> cases{
        {"Close", RecordingResultSheet::close, 0, 0},
        {"Show in Folder", RecordingResultSheet::showInFolder, 1, 0},
        {"Edit Recording…", RecordingResultSheet::editRecording, 0, 1},
    };
    for (const Case &c : cases) {
        QStringList opened;
        // The connection is named but was never connected, so no file manager can be reached over
        // D-Bus. The folder opener passed here runs instead: it records the folder and reports
        // success through done(true).
        FileReveal reveal(QDBusConnection(QStringLiteral("not connected")),
                          [&](const QUrl &folder, std::function<void(bool)> done) {
                              opened << folder.toLocalFile();
                              done(true);
                          });
        QStringList edited;
        QList<int> answers;
        // A QPointer, because an answered sheet deletes itself. The pointer turns null once that
        // delete runs, which the end of the loop checks.
        QPointer<RecordingResultSheet> sheet =
            RecordingResultSheet::saved(path, &settings, &reveal, [&](const QString &file) { edited << file; });
        // Set before present() so that the click's response is caught.
        sheet->answered = [&](int response) { answers << response; };
        sheet->present();
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->parentWidget(), &settings);
        EXPECT_EQ(sheet->message(), AppLanguage::text("Demo video saved"));
        EXPECT_EQ(sheet->informativeText(), path);
        ASSERT_EQ(sheet->buttons().size(), 3);
        ASSERT_TRUE(button(sheet, c.button)) << c.button;
        button(sheet, c.button)->click();
        EXPECT_EQ(answers, QList<int>{c.response}) << c.button;
        EXPECT_EQ(opened.size(), c.reveals) << c.button;
        if (c.reveals)
            EXPECT_EQ(opened.first(), QStringLiteral("/videos")) << "without a file manager, the folder opens";
        EXPECT_EQ(edited, c.edits ? QStringList{path} : QStringList{}) << c.button;
        // Runs the pending deferred deletes now, so the sheet's own delete has happened before the
        // QPointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(sheet) << "answered sheets go away";
    }
}

TEST(RecordingResultSheet, NewStartEndsTheSavedSheetWithoutItsActions)
{
    QWidget settings;
    int edits = 0, opened = 0;
    FileReveal reveal(QDBusConnection(QStringLiteral("not connected")),
                      [&](const QUrl &, std::function<void(bool)> done) { ++opened, done(true); });
    RecordingResultSheet *sheet =
        RecordingResultSheet::saved(QStringLiteral("/v/a.mp4"), &settings, &reveal, [&](const QString &) { ++edits; });
    QList<int> answers;
    sheet->answered = [&](int response) { answers << response; };
    sheet->present();
    // Only the first end counts. It is reported as -1001, and the later showInFolder end is
    // dropped.
    sheet->endWithResponse(RecordingResultSheet::endedByStart);
    sheet->endWithResponse(RecordingResultSheet::showInFolder); // too late: answered once
    EXPECT_EQ(answers, QList<int>{-1001});
    // Ended by a new start, the sheet runs neither the reveal nor the editor.
    EXPECT_EQ(edits + opened, 0);
}

// What a start gave back, in words that say what happened: the files, and
// "Show in Folder" for the first; the folders where recordings wait for room.
TEST(RecordingResultSheet, RecoveredSheetNamesTheFilesAndShowsTheFirst)
{
    QWidget settings;
    const QString one = QStringLiteral("/videos/Veltrim-Demo-1-Recovered.mp4");
    const QString two = QStringLiteral("/videos/Veltrim-Demo-2-Recovered.mp4");
    const QString sound = QStringLiteral("/videos/Veltrim-0B1.mp4");
    const QString full = QStringLiteral("/full");
    const QString saved1 = AppLanguage::text("Veltrim ended before this recording was saved. It is saved now:");
    const QString saved2 = AppLanguage::text("Veltrim ended before these recordings were saved. They are saved now:");
    const QString late1 = AppLanguage::text("This recording could not be saved when it ended. It is saved now:");
    const QString moved = AppLanguage::text("These recorded files could not be joined and were moved as they are:");
    const QString wait1 = AppLanguage::text("A recording waits to be saved: there is no space left in “%1”. Veltrim "
                                            "saves it at its next start once there is room.")
                              .arg(full);
    const QString wait2 = AppLanguage::text("Recordings wait to be saved: there is no space left in “%1”. Veltrim "
                                            "saves them at its next start once there is room.")
                              .arg(full);
    // The Outcome's four lists, in the order the cases fill them: files saved from recordings left
    // by an earlier run, files saved after a failed save, files moved without joining, and folders
    // with no room left.
    struct Case {
        const char *name;
        RecordingRecovery::Outcome outcome;
        QString title;
        QString text;
        QString shown; // none: nothing to show
    };
    // The title counts what was saved. Three files give "Recordings recovered", while one file,
    // including the failed-save case with one folder also waiting, gives the singular. With
    // nothing saved, the title speaks of waiting and counts the folder entries, so {full, full} is
    // plural. Sections are joined by a blank line. The file shown is the first one across the
    // saved, late-saved and moved lists.
    const std::vector<Case> cases{
        {"left by the program",
         {{one}, {}, {}, {}},
         AppLanguage::text("Recording recovered"),
         saved1 + u'\n' + one,
         one},
        {"left, and files moved",
         {{one, two}, {}, {sound}, {}},
         AppLanguage::text("Recordings recovered"),
         saved2 + u'\n' + one + u'\n' + two + QStringLiteral("\n\n") + moved + u'\n' + sound,
         one},
        {"files moved alone",
         {{}, {}, {sound}, {}},
         AppLanguage::text("Recording recovered"),
         moved + u'\n' + sound,
         sound},
        {"saved after a failure, and one waiting",
         {{}, {two}, {}, {full}},
         AppLanguage::text("Recording recovered"),
         late1 + u'\n' + two + QStringLiteral("\n\n") + wait1,
         two},
        {"two waiting", {{}, {}, {}, {full, full}}, AppLanguage::text("Recordings not saved yet"), wait2, {}},
        {"one waiting", {{}, {}, {}, {full}}, AppLanguage::text("Recording not saved yet"), wait1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList opened;
        FileReveal reveal(QDBusConnection(QStringLiteral("not connected")),
                          [&](const QUrl &folder, std::function<void(bool)> done) {
                              opened << folder.toLocalFile();
                              done(true);
                          });
        RecordingResultSheet *sheet = RecordingResultSheet::recovered(c.outcome, &settings, &reveal);
        // Recovered sheets count as saved sheets, so a new start ends them just as it ends the
        // saved sheet.
        EXPECT_TRUE(sheet->isSavedSheet()) << "a new start ends it";
        EXPECT_EQ(sheet->message(), c.title);
        EXPECT_EQ(sheet->informativeText(), c.text);
        // With nothing to show, the only button just closes the sheet.
        if (c.shown.isEmpty()) {
            EXPECT_EQ(sheet->buttons().size(), 1);
            EXPECT_FALSE(button(sheet, "Show in Folder"));
            sheet->buttons().first()->click();
            continue;
        }
        ASSERT_EQ(sheet->buttons().size(), 2);
        ASSERT_TRUE(button(sheet, "Show in Folder"));
        button(sheet, "Show in Folder")->click();
        // The fallback opens the shown file's folder, for example "/videos".
        EXPECT_EQ(opened, QStringList{QFileInfo(c.shown).absolutePath()}) << "without a file manager, the folder opens";
    }
}

TEST(RecordingResultSheet, FailureSheetShowsTheTextAsPassed)
{
    QWidget settings;
    const QString text = QStringLiteral("Recording was interrupted: the display went away.\n") +
                         AppLanguage::text("Recording files for recovery") + QStringLiteral("\n/tmp/Veltrim-1.mp4");
    RecordingResultSheet *sheet = RecordingResultSheet::failed(text, &settings);
    // Failure sheets are not saved sheets, and the text given is shown unchanged under a fixed
    // title with one OK button.
    EXPECT_FALSE(sheet->isSavedSheet());
    EXPECT_EQ(sheet->message(), AppLanguage::text("Recording could not be completed"));
    EXPECT_EQ(sheet->informativeText(), text);
    ASSERT_EQ(sheet->buttons().size(), 1);
    EXPECT_EQ(sheet->buttons().first()->text(), AppLanguage::text("OK"));
    sheet->buttons().first()->click();
}

TEST(RecordingResultSheet, FileManagerShowsTheFileOverDBus)
{
    // A separate bus for this test, reached by a named client connection for the reveal and,
    // later, a named server connection for the fake manager.
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.error().toStdString();
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("reveal-client"));
    ASSERT_TRUE(client.isConnected());
    int folders = 0;
    FileReveal reveal(client, [&](const QUrl &, std::function<void(bool)> done) { ++folders, done(true); });

    // No file manager on the bus: the folder opens instead.
    std::optional<FileReveal::Outcome> outcome;
    // Nothing owns the file manager name yet, so the reveal falls back to opening the folder. The
    // path has a space to test URI encoding.
    reveal.reveal(QStringLiteral("/videos/a b.mp4"), [&](FileReveal::Outcome o) { outcome = o; });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 10000));
    EXPECT_EQ(*outcome, FileReveal::Outcome::folderOpened);
    EXPECT_EQ(folders, 1);

    // The fake is registered at the FileManager1 object path with its slots exported. The server
    // connection then takes the well-known name, so the next reveal finds it.
    QDBusConnection serverBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("reveal-server"));
    FakeFileManager manager;
    ASSERT_TRUE(serverBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(ownsName(serverBus, QStringLiteral("org.freedesktop.FileManager1")));
    outcome.reset();
    reveal.reveal(QStringLiteral("/videos/a b.mp4"), [&](FileReveal::Outcome o) { outcome = o; });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 10000));
    EXPECT_EQ(*outcome, FileReveal::Outcome::fileManager);
    // The space arrives percent-encoded in a file URI. The folder count stays at 1, because no
    // folder is opened when the manager takes the request.
    EXPECT_EQ(manager.shown, QStringList{QStringLiteral("file:///videos/a%20b.mp4")});
    EXPECT_EQ(folders, 1);
    // Both named connections are dropped so the names are free for later tests.
    QDBusConnection::disconnectFromBus(QStringLiteral("reveal-server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("reveal-client"));
}

// Without a file manager the folder is opened by the desktop's opener, and
// it counts only when the opener says so: xdg-open with nothing to open
// folders with says "no method available" and ends with 3.
TEST(FileReveal, TheOpenersAnswerDecides)
{
    // Scripted openers with fixed answers: one reports success, the other reports that it cannot
    // open folders.
    const test::TestOpener opens(test::TestOpener::Answer::opens);
    const test::TestOpener fails(test::TestOpener::Answer::fails);
    // An opener that runs the file manager in the foreground keeps running.
    const test::TestOpener waits(test::TestOpener::Answer::opens);
    {
        // The extra line keeps this opener's script running for 60 seconds after its own part is
        // done.
        QFile script(waits.program());
        ASSERT_TRUE(script.open(QIODevice::Append));
        script.write("exec sleep 60\n");
    }
    struct Case {
        const char *name;
        QString program;
        int answerMs;
        FileReveal::Outcome outcome;
    };
    // answerMs is how long the reveal waits for the opener. A program that does not exist counts
    // as failed. The opener still running after 200 ms counts as opened, since a file manager run
    // in the foreground never ends on its own.
    const Case cases[] = {
        {"the opener opens it", opens.program(), 20000, FileReveal::Outcome::folderOpened},
        {"the opener has no method", fails.program(), 20000, FileReveal::Outcome::failed},
        {"no opener at all", QDir(scratchDir()).filePath(QStringLiteral("no-such-opener")), 20000,
         FileReveal::Outcome::failed},
        {"the opener runs on", waits.program(), 200, FileReveal::Outcome::folderOpened},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileReveal reveal(QDBusConnection(QStringLiteral("not connected")), FileReveal::opener(c.program, c.answerMs));
        std::optional<FileReveal::Outcome> outcome;
        reveal.reveal(QStringLiteral("/videos/a b.mp4"), [&](FileReveal::Outcome o) { outcome = o; });
        // The outcome always arrives later through the event loop, never inside the reveal call.
        EXPECT_FALSE(outcome) << "answered before the opener could";
        ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 30000));
        EXPECT_EQ(*outcome, c.outcome);
    }
    // Each scripted opener was asked once, with the file's folder rather than the file.
    EXPECT_EQ(opens.asked(), QStringList{QStringLiteral("/videos")});
    EXPECT_EQ(fails.asked(), QStringList{QStringLiteral("/videos")});
    // The opener that runs on is not waited for by anyone; it ends here.
    for (QProcess *process : QCoreApplication::instance()->findChildren<QProcess *>())
        delete process;

    // The program's own reveal uses the desktop's xdg-open, found on PATH.
    const QByteArray path = qgetenv("PATH");
    // Puts the failing opener's folder first on PATH, so the default FileReveal's lookup of
    // xdg-open finds that script, which the second entry in its asked list confirms.
    qputenv("PATH", QFile::encodeName(fails.folder()) + ':' + path);
    std::optional<FileReveal::Outcome> outcome;
    FileReveal desktop;
    desktop.reveal(QStringLiteral("/clips/c.mp4"), [&](FileReveal::Outcome o) { outcome = o; });
    const bool answered = waitFor([&] { return outcome.has_value(); }, 30000);
    // PATH is put back before the assertion, because a failing ASSERT would leave the test early
    // with PATH still changed.
    qputenv("PATH", path);
    ASSERT_TRUE(answered);
    EXPECT_EQ(*outcome, FileReveal::Outcome::failed);
    EXPECT_EQ(fails.asked().value(1), QStringLiteral("/clips"));
}

namespace {
// A file-level list, because the message handler is a plain function and cannot capture state.
QStringList logged;
void keepMessages(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Each message is kept as "category: text", the form checked against the recording category
    // below.
    logged << QString::fromLatin1(context.category) + QStringLiteral(": ") + message;
}
} // namespace

TEST(RecordingResultSheet, WhatEachReportLeadsTo)
{
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/v/Veltrim-Demo-1.mp4"));
    const QString failure = QStringLiteral("Could not save.\nRecording files for recovery\n/tmp/Veltrim-9.mp4");
    struct Case {
        bool quitting;
        std::optional<QUrl> url;
        std::optional<QString> error;
        RecordingResultAction action;
    };
    using A = RecordingResultAction;
    // While quitting, every report answers the quit. Otherwise a URL means saved, an error means
    // failure, and neither means cancelled.
    const std::vector<Case> cases{
        {false, std::nullopt, std::nullopt, A::showCancelled}, {false, file, std::nullopt, A::showSaved},
        {false, std::nullopt, failure, A::showFailure},        {true, file, std::nullopt, A::answerQuit},
        {true, std::nullopt, std::nullopt, A::answerQuit},
    };
    for (const Case &c : cases)
        EXPECT_EQ(recordingResultAction(c.quitting, c.url, c.error), c.action);

    // A failure while quitting is not shown, so it goes to the log with the
    // files kept for recovery.
    logged.clear();
    // The handler is in place only around this call, and the previous one is restored at once so
    // other output is not captured.
    const QtMessageHandler previous = qInstallMessageHandler(keepMessages);
    EXPECT_EQ(recordingResultAction(true, std::nullopt, failure), A::answerQuit);
    qInstallMessageHandler(previous);
    // The unshown failure leaves exactly one message, in the recording category, naming the file
    // kept for recovery.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("veltrim.recording: ")));
    EXPECT_TRUE(logged.first().contains(QStringLiteral("/tmp/Veltrim-9.mp4")));

    // The saved status names only the file, not its folder.
    EXPECT_EQ(savedStatusText(file), AppLanguage::text("Saved") + QStringLiteral(": Veltrim-Demo-1.mp4"));
    EXPECT_EQ(cancelledStatusText(), AppLanguage::text("Recording cancelled"));
}

#include "RecordingResultSheet_test.moc"

TEST(WindowPicker, WithoutAnX11DisplayItSaysSo)
{
    WindowPicker picker;
    // The outer optional records whether the callback ran at all. The inner Result is expected to
    // hold an error.
    std::optional<Result<std::optional<PickedWindow>>> answer;
    picker.choose([&](Result<std::optional<PickedWindow>> chosen) { answer = chosen; });
    // The answer comes through the event loop, so the test waits for it. With no X11 display, the
    // error says so and the picker is never shown.
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 2000));
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().message, AppLanguage::text("The window picker needs an X11 display."));
    EXPECT_FALSE(picker.isVisible());
}
