// Opening recordings and projects: what opens, with which edits and title,
// and the reason shown for everything that does not.
#include "EditorRig.h"
#include "MediaFixtures.h"
#include "OpenEditor.h"

#include "edit/RecordingEditProject.h"
#include "editor/EditorController.h"

#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <vector>

using namespace veltrim;
using namespace veltrim::test;

namespace {

// Pairs what opening returned with the rig's player pointer read after opening. The tests take a
// non-null pointer as a sign that an editor was built, so callers that expect failure set the
// rig's player to null first.
struct Opened {
    Result<std::unique_ptr<RecordingEditor>> result;
    FakeEditPlayer *player;
};

// The result is moved in before the player is read, and the player is read only after openEditor
// has returned, so it shows whatever the services factory left behind.
Opened openWithFakes(const QString &path, EditorRig &rig)
{
    // The factory captures the rig by reference, so the rig must outlive the call. Services are
    // made only when openEditor invokes the factory, not here.
    auto result = openEditor(path, [&rig] { return rig.services(); });
    return {std::move(result), rig.player};
}

// Writes the project into the scratch directory and returns its path. The test that uses the file
// is what shows whether the write worked.
QString writeProject(const QString &name, const QString &recording, const QList<RecordingEdit> &edits)
{
    const QString path = QDir(scratchDir()).filePath(name);
    RecordingEditProject(recording, edits).write(path);
    return path;
}

// Neither the open nor the write is checked. The QFile closes, and so flushes, when it goes out of
// scope at the return, so the bytes are on disk before the caller uses the path.
QString writeBytes(const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(scratchDir()).filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// A movie whose video stream has no picture size: an unknown codec whose
// sample description says 0 × 0.
QString sizelessVideo(const QString &name)
{
    // A 0.5 s, 64 × 48 H.264 clip whose sample description is then patched in place.
    const QString clip = makeMedia(QStringLiteral("open-small.mp4"),
                                   {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("color=s=64x48:r=25:d=0.5"), QStringLiteral("-c:v"),
                                    QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
    QFile file(clip);
    file.open(QIODevice::ReadOnly);
    QByteArray bytes = file.readAll();
    // The search starts at "stsd" so that an "avc1" earlier in the file cannot be hit. The entry
    // found is the codec's four-character code.
    const qsizetype entry = bytes.indexOf("avc1", bytes.indexOf("stsd"));
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_GT(entry, 0);
    // The replacement code is the same length, so every offset after it, including the one used
    // below, is unchanged.
    bytes.replace(entry, 4, "xxxx");
    // Width and height follow 24 bytes of the visual sample entry's header.
    bytes.replace(entry + 28, 4, QByteArray(4, '\0'));
    return writeBytes(name, bytes);
}

// What FFmpeg logs on any thread while it lives.
struct LogCapture {
    static QMutex &mutex()
    {
        // A function-local static is initialised once, and C++ makes that thread-safe even if the
        // first message comes from a worker thread.
        static QMutex m;
        return m;
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    // Each line is prefixed with its logging category, which lets a test look for one category's
    // lines. The lock serialises handlers running on different threads.
    static void keep(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        const QMutexLocker lock(&mutex());
        lines().append(QString::fromUtf8(context.category) + QStringLiteral(": ") + message);
    }
    // Clears what an earlier capture kept, then installs the handler and keeps the previous one so
    // it can be put back.
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(keep);
    }
    // Restoring on destruction sends later messages back to the earlier handler once the capture's
    // scope ends.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    // Returns a copy taken under the lock, so a handler appending on another thread cannot change
    // it while the test reads it.
    QStringList taken() const
    {
        const QMutexLocker lock(&mutex());
        return lines();
    }
    QtMessageHandler m_previous;
};

} // namespace

TEST(EditorOpening, ARecordingOpensWithItsLengthSizeAndSound)
{
    // A two-second colour clip. The checks below allow 0.03 s either way on its length.
    const QString clip = colourClip(QStringLiteral("open-clip.mp4"), 2);
    EditorRig rig;
    Opened opened = openWithFakes(clip, rig);
    ASSERT_TRUE(opened.result) << opened.result.error().message.toStdString();
    RecordingEditor &editor = **opened.result;
    EXPECT_NEAR(editor.duration, 2, 0.03);
    EXPECT_EQ(editor.media.displaySize, QSizeF(320, 240));
    EXPECT_EQ(editor.media.audioTracks, 1);
    EXPECT_TRUE(editor.edits.isEmpty());
    EXPECT_FALSE(editor.projectFile);
    EXPECT_FALSE(editor.window()->isWindowModified());
    // "[*]" is Qt's placeholder for the modified mark, shown only while the window is marked
    // modified.
    EXPECT_EQ(editor.window()->windowTitle(), QStringLiteral("Video Editor \u2014 open-clip.mp4[*]"));
    // Opening a bare recording hands the player exactly one item, and that item plays the whole
    // source.
    ASSERT_EQ(opened.player->items.size(), 1);
    EXPECT_TRUE(opened.player->items[0].playsWholeSource());
    EXPECT_FALSE(editor.window()->isVisible()) << "built, not shown";

    // A quarter turn in the display matrix swaps the picture's sides.
    const QString turned = makeMedia(QStringLiteral("open-turned.mp4"),
                                     {QStringLiteral("-i"), clip, QStringLiteral("-c"), QStringLiteral("copy"),
                                      QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90")});
    // Each opening gets a fresh rig, so the second player is not mixed up with the first.
    EditorRig again;
    Opened rotated = openWithFakes(turned, again);
    ASSERT_TRUE(rotated.result);
    // The 90° rotation tag swaps the stored 320 × 240 into a 240 × 320 display size.
    EXPECT_EQ((*rotated.result)->media.displaySize, QSizeF(240, 320));
}

TEST(EditorOpening, AProjectOpensWithItsEditsAsSaved)
{
    const QString clip = colourClip(QStringLiteral("open-clip.mp4"), 2);
    const QList<RecordingEdit> edits{RecordingEdit::cut({0.5, 1}),
                                     RecordingEdit::mask({{0, 2}, {0.25, 0.25, 0.5, 0.5}})};
    // The extension is recognised in any letter case.
    const QString project = writeProject(QStringLiteral("Take.VELTRIM-PROJECT"), clip, edits);
    EditorRig rig;
    Opened opened = openWithFakes(project, rig);
    ASSERT_TRUE(opened.result) << opened.result.error().message.toStdString();
    RecordingEditor &editor = **opened.result;
    EXPECT_EQ(editor.edits, edits);
    EXPECT_EQ(editor.savedEdits, edits);
    // A project's path is remembered as the project file, while the source is the recording it
    // links to.
    EXPECT_EQ(editor.projectFile, project);
    EXPECT_EQ(editor.source, clip);
    EXPECT_EQ(editor.window()->windowTitle(), QStringLiteral("Video Editor \u2014 Take.VELTRIM-PROJECT[*]"));
    EXPECT_FALSE(editor.window()->isWindowModified());
    // The player holds the kept ranges from the start.
    EXPECT_EQ(opened.player->items[0].ranges.size(), 2);
    // The one cut, 0.5 s to 1 s, takes 0.5 s out of what the player plays.
    EXPECT_DOUBLE_EQ(editor.playback.duration, editor.duration - 0.5);
}

TEST(EditorOpening, EveryFailureGivesItsReasonAndNoEditor)
{
    const QString clip = colourClip(QStringLiteral("open-clip.mp4"), 2);
    const QString sound = makeMedia(QStringLiteral("open-sound.mp4"),
                                    {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("sine=d=1"), QStringLiteral("-c:a"), QStringLiteral("aac")});
    const QString blink = makeMedia(QStringLiteral("open-blink.mp4"),
                                    {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("color=s=64x64:r=25:d=0.04"), QStringLiteral("-c:v"),
                                     QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
    // Wider than the editor and the export take.
    const QString wide =
        makeMedia(QStringLiteral("open-wide.mp4"),
                  {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("color=s=%1x16:r=25:d=0.2").arg(RecordingEditMedia::maximumSide + 8),
                   QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                   QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
    // Its codec code is unknown and its sample entry reports 0 × 0.
    const QString sizeless = sizelessVideo(QStringLiteral("open-sizeless.mp4"));
    // A recording cut short: its index (at the front) lists samples the file
    // no longer holds; the export could not read it, so it does not open.
    const QString whole = colourClip(QStringLiteral("open-faststart.mp4"), 2,
                                     {QStringLiteral("-movflags"), QStringLiteral("+faststart")});
    // The file's first half is kept: with +faststart the index sits at the front and survives, but
    // half the samples it lists are gone.
    QFile full(whole);
    full.open(QIODevice::ReadOnly);
    const QString truncated = writeBytes(QStringLiteral("open-truncated.mp4"), full.read(full.size() / 2));
    const QString notes = writeBytes(QStringLiteral("notes.mp4"), "just some words");
    // A project whose recording has gone.
    const QString gone = QDir(scratchDir()).filePath(QStringLiteral("gone.mp4"));
    // The project is written while the recording exists and the recording is removed afterwards,
    // so only its absence can make the opening fail.
    QFile::copy(clip, gone);
    const QString orphan = writeProject(QStringLiteral("orphan.veltrim-project"), gone, {});
    QFile::remove(gone);
    // A project whose recording was replaced by a shorter one.
    const QString replaced = QDir(scratchDir()).filePath(QStringLiteral("replaced.mp4"));
    // QFile::copy does not overwrite an existing file, so any leftover from an earlier run is
    // removed first.
    QFile::remove(replaced);
    QFile::copy(clip, replaced);
    const QString outgrown =
        writeProject(QStringLiteral("outgrown.veltrim-project"), replaced,
                     {RecordingEdit::cut({0.2, 0.4}), RecordingEdit::mask({{1.2, 1.9}, {0, 0, 1, 1}})});
    // The linked file is swapped for a one-second clip. The mask at 1.2–1.9 s now lies past its
    // end.
    QFile::remove(replaced);
    QFile::copy(colourClip(QStringLiteral("open-short.mp4"), 1), replaced);
    // A property list that names version 2 and the real clip, so nothing but its version can make
    // it fail.
    const QString newer = writeBytes(
        QStringLiteral("newer.veltrim-project"),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>version</key>"
                       "<integer>2</integer><key>sourcePath</key><string>%1</string><key>edits</key><array/></dict>"
                       "</plist>")
            .arg(clip)
            .toUtf8());

    const QString notAMovie = QStringLiteral("This file is not a movie that Veltrim can open.");
    const QString noVideo = QStringLiteral("This recording has no video.");
    const QString unreadable = QStringLiteral("This project file could not be opened.");
    const QString linkBroken = QStringLiteral("Could not open the original video linked to this project.");
    // Each case pairs a path with the exact message expected. "Cuts leave nothing" cuts 0–1.99 s
    // of a 2 s clip and is expected to be reported as an unreadable project.
    const struct {
        const char *name;
        QString path;
        QString reason;
    } cases[] = {
        // Recordings.
        {"words, not a movie", notes, notAMovie},
        {"no file", QDir(scratchDir()).filePath(QStringLiteral("nothing.mp4")), notAMovie},
        {"a folder", scratchDir(), notAMovie},
        {"sound only", sound, noVideo},
        {"0.04 s long", blink, noVideo},
        {"a picture without a size", sizeless, noVideo},
        {"a picture wider than the limit", wide, noVideo},
        {"cut short", truncated, notAMovie},
        // Projects.
        {"unreadable project", writeBytes(QStringLiteral("broken.veltrim-project"), "bplist00 broken"), unreadable},
        {"project of a newer version", newer, QStringLiteral("This project requires a newer version of Veltrim.")},
        {"recording gone", orphan, linkBroken},
        {"recording not a movie", writeProject(QStringLiteral("wrong.veltrim-project"), notes, {}), linkBroken},
        {"recording without video", writeProject(QStringLiteral("sound.veltrim-project"), sound, {}), noVideo},
        {"recording without a picture size", writeProject(QStringLiteral("sizeless.veltrim-project"), sizeless, {}),
         noVideo},
        {"recording cut short", writeProject(QStringLiteral("truncated.veltrim-project"), truncated, {}), notAMovie},
        {"recording replaced by a shorter one", outgrown,
         QStringLiteral("The original video linked to this project no longer matches it.")},
        {"cuts leave nothing",
         writeProject(QStringLiteral("cut-all.veltrim-project"), clip, {RecordingEdit::cut({0, 1.99})}), unreadable},
    };
    for (const auto &c : cases) {
        EditorRig rig;
        // Cleared before each attempt, so a non-null player afterwards would mean services were
        // made for a failed opening.
        rig.player = nullptr;
        Opened opened = openWithFakes(c.path, rig);
        ASSERT_FALSE(opened.result) << c.name;
        EXPECT_EQ(opened.result.error().message, c.reason) << c.name;
        EXPECT_EQ(opened.player, nullptr) << c.name << ": no editor was built";
    }

    // What FFmpeg made of the words goes to the log, for a developer.
    const LogCapture log;
    EditorRig rig;
    // The same wordy file is opened again while the capture is live, so FFmpeg's complaint lands
    // in the captured lines.
    ASSERT_FALSE(openWithFakes(notes, rig).result);
    const QStringList lines = log.taken();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("veltrim.edit: ")) && line.contains(QStringLiteral("notes.mp4")) &&
               line.contains(QStringLiteral("Invalid data found when processing input"));
    })) << lines.join(u'\n').toStdString();
}

TEST(EditorOpening, TheMainThreadRunsWhileTheFileIsRead)
{
    // A reader that holds until the test releases it, as a file system that
    // hangs would.
    const QString clip = colourClip(QStringLiteral("open-clip.mp4"), 2);
    // The semaphore starts with no permits, so the reader blocks until the test releases one.
    QSemaphore release;
    // These flags are atomic because the reader sets them on another thread while the test polls
    // them on the main thread.
    std::atomic<bool> reading = false;
    std::atomic<bool> read = false;
    const RecordingEditor::Loader slowReader = [&](const QString &path) {
        read = false;
        reading = true;
        // The 20 s limit throws instead of blocking for ever, so a test that never releases ends
        // instead of hanging.
        if (!release.tryAcquire(1, 20000))
            throw EditError(QStringLiteral("Test"), 0, QStringLiteral("the reader was never released"));
        // The guard sets "read" when loading returns or throws, which covers both the recording
        // and the failure.
        const auto done = qScopeGuard([&read] { read = true; });
        return RecordingEditor::load(path);
    };
    for (const bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "a recording" : "a failure");
        EditorRig rig;
        rig.player = nullptr;
        std::optional<Result<std::unique_ptr<RecordingEditor>>> answer;
        QObject context;
        reading = false;
        // The context object ties the answer's lifetime to it. The factory and slow reader stand
        // in for the defaults.
        RecordingEditor::open(
            reads ? clip : QStringLiteral("/nowhere/nothing.mp4"), {}, &context,
            [&](Result<std::unique_ptr<RecordingEditor>> opened) { answer = std::move(opened); },
            [&rig] { return rig.services(); }, slowReader);
        // The answer must not arrive synchronously: it comes only after the reader returns.
        EXPECT_FALSE(answer) << "answered before returning";

        // While the file is read, timers fire and events are handled.
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(1);
        // Twenty ticks of a 1 ms timer while the reader is held show that the main thread's events
        // kept running during the read.
        ASSERT_TRUE(waitFor([&] { return reading && ticks >= 20; }, 10000));
        EXPECT_FALSE(answer) << "the reader was still held";
        EXPECT_EQ(rig.player, nullptr) << "nothing is built before the file is read";

        // One permit releases exactly one read.
        release.release();
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 20000));
        if (reads) {
            ASSERT_TRUE(*answer) << answer->error().message.toStdString();
            EXPECT_NEAR((**answer)->duration, 2, 0.03);
            EXPECT_FALSE((**answer)->window()->isVisible());
        } else {
            ASSERT_FALSE(*answer);
            EXPECT_EQ(answer->error().message, QStringLiteral("This file is not a movie that Veltrim can open."));
        }
    }

    // Whoever asked is gone by the time the file has been read: nothing is
    // built and nothing answers.
    EditorRig rig;
    rig.player = nullptr;
    bool answered = false;
    // Held in a unique_ptr so it can be destroyed mid-read, as a window that asked and then closed
    // would be.
    auto context = std::make_unique<QObject>();
    RecordingEditor::open(
        clip, {}, context.get(), [&answered](Result<std::unique_ptr<RecordingEditor>>) { answered = true; },
        [&rig] { return rig.services(); }, slowReader);
    ASSERT_TRUE(waitFor([&] { return reading.load(); }, 10000));
    context.reset();
    release.release();
    // Waiting on "read" rather than on an answer, because no answer is expected here.
    ASSERT_TRUE(waitFor([&] { return read.load(); }, 20000));
    // The answer would be posted a moment after the reader returns.
    waitFor([] { return false; }, 200);
    EXPECT_FALSE(answered);
    EXPECT_EQ(rig.player, nullptr);
}

TEST(EditorOpening, TheProgramOpensOneEditorAtATime)
{
    const QString clip = colourClip(QStringLiteral("open-clip.mp4"), 2);
    EditorRig rig;
    rig.player = nullptr;
    EditorController controller;
    controller.services = [&rig] { return rig.services(); };
    QSemaphore release;
    std::atomic<bool> reading = false;
    // Like the slow reader above, but without the "read" flag, since only the start of each read
    // is watched here.
    controller.loader = [&](const QString &path) {
        reading = true;
        if (!release.tryAcquire(1, 20000))
            throw EditError(QStringLiteral("Test"), 0, QStringLiteral("the reader was never released"));
        return RecordingEditor::load(path);
    };
    std::vector<Result<void>> answers;
    int closed = 0;
    const auto answer = [&answers](Result<void> opened) { answers.push_back(std::move(opened)); };

    // Loading, then open: busy throughout, a second opening does nothing.
    controller.open(clip, answer, [&closed] { ++closed; });
    EXPECT_TRUE(controller.loadingRecordingEditor);
    EXPECT_TRUE(controller.busy());
    // The second opening is ignored. Had it started a load or answered, the later wait for exactly
    // two answers would see the wrong one at index 1.
    controller.open(clip, answer, {});
    ASSERT_TRUE(waitFor([&] { return reading.load(); }));
    release.release();
    ASSERT_TRUE(waitFor([&] { return !answers.empty(); }, 20000));
    ASSERT_TRUE(answers[0]) << answers[0].error().message.toStdString();
    EXPECT_FALSE(controller.loadingRecordingEditor);
    ASSERT_TRUE(controller.recordingEditor);
    EXPECT_TRUE(controller.recordingEditor->window()->isVisible()) << "shown";
    // Busy stays true while an editor is open, not just while one is loading.
    EXPECT_TRUE(controller.busy());

    // Its window closes: the editor goes and the next opening may start.
    controller.recordingEditor->window()->close();
    // Closing the window drops the editor on a later turn of the event loop, so the test waits for
    // that and then checks the close callback ran once.
    ASSERT_TRUE(waitFor([&] { return !controller.recordingEditor; }));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(controller.busy());

    // A failure leaves no editor and nothing loading.
    controller.open(QStringLiteral("/nowhere/nothing.mp4"), answer, {});
    // Busy while loading, even for a path that will fail.
    EXPECT_TRUE(controller.busy());
    // The loader takes this permit and then the load throws, which gives the second answer.
    release.release();
    ASSERT_TRUE(waitFor([&] { return answers.size() == 2; }, 20000));
    ASSERT_FALSE(answers[1]);
    EXPECT_EQ(answers[1].error().message, QStringLiteral("This file is not a movie that Veltrim can open."));
    EXPECT_FALSE(controller.recordingEditor);
    EXPECT_FALSE(controller.busy());
}

TEST(EditorOpening, SavedProjectsOpenAgainWithTheSameEdits)
{
    const QString clip = colourClip(QStringLiteral("open-clip.mp4"), 2);
    EditorRig rig;
    Opened opened = openWithFakes(clip, rig);
    ASSERT_TRUE(opened.result);
    RecordingEditor &editor = **opened.result;
    editor.edits = {RecordingEdit::cut({1, 1.5}), RecordingEdit::mask({{0, 1}, {0.5, 0, 0.5, 1}})};
    // The edits are assigned directly, then updateEdits is called so the editor picks them up
    // before more are added.
    editor.updateEdits(std::nullopt);
    editor.addText();
    // The fake platform answers the text prompt that addText opened, after the call.
    rig.platform->answerText(QStringLiteral("Hello"));
    editor.saveProject();
    const QString project = QDir(scratchDir()).filePath(QStringLiteral("again"));
    // The save dialog's answer has no extension. The reopening below adds ".veltrim-project", so
    // saving appends it.
    rig.platform->answerSave(project);

    EditorRig second;
    Opened reopened = openWithFakes(project + QStringLiteral(".veltrim-project"), second);
    ASSERT_TRUE(reopened.result) << reopened.result.error().message.toStdString();
    const QList<RecordingEdit> &back = (*reopened.result)->edits;
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[0], editor.edits[0]);
    EXPECT_EQ(back[1], editor.edits[1]);
    // The badge is rendered again from the words: a new bitmap, same place.
    EXPECT_EQ(back[2].overlayValue().content, editor.edits[2].overlayValue().content);
    EXPECT_EQ(back[2].overlayValue().range, editor.edits[2].overlayValue().range);
    EXPECT_EQ(back[2].overlayValue().graphic.rect, editor.edits[2].overlayValue().graphic.rect);
}
