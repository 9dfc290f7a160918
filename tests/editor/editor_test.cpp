// The editor with a fake player, desktop and exporter: playback and seeking,
// cuts and undo, masks and overlays, saving, exporting and closing.
#include "EditorRig.h"

#include "common/FileProblems.h"
#include "edit/RecordingEditProject.h"
#include "edit/RecordingOverlayArtwork.h"
#include "platform/core/InUse.h"
#include "platform/core/Paths.h"
#include "platform/core/UserDefaults.h"

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>
#include <QtEndian>

#include <cerrno>
#include <cstring>

using namespace veltrim;
using namespace veltrim::test;

namespace {

// Reads the title from the editor's top-level window; the raw title still holds the "[*]"
// placeholder, and whether Qt shows the unsaved mark is decided separately by isWindowModified.
QString windowTitle(const RecordingEditor &editor)
{
    return editor.window()->windowTitle();
}

// Marks the range [from, to] of edited time through the buttons.
void mark(EditorRig &rig, double from, double to)
{
    // Each mark is taken at the player's current time, so the fake player is moved before each
    // button. Passing from greater than to gives an inverted range, which the wrong-order test
    // relies on.
    rig.at(from);
    rig.editor->markStart();
    rig.at(to);
    rig.editor->markEnd();
}

} // namespace

// ------------------------------------------------------------ window

TEST(EditorWindow, TitleNamesTheFileAndCarriesTheUnsavedMark)
{
    // The default rig is a 60 s recording named demo.mp4 with no edits, so the window starts with
    // its plain title and no unsaved mark.
    EditorRig rig;
    RecordingEditor &editor = *rig.editor;
    EXPECT_EQ(windowTitle(editor), QStringLiteral("Video Editor \u2014 demo.mp4[*]"));
    EXPECT_FALSE(editor.window()->isWindowModified());
    EXPECT_EQ(editor.window()->size(), QSize(1080, 760));

    // Any accepted edit sets the modified flag; a cut from 10 s to 20 s is used here.
    mark(rig, 10, 20);
    editor.addCut();
    EXPECT_TRUE(editor.window()->isWindowModified());

    // Saving names the project and clears the mark; the undo history stays.
    editor.saveProject();
    // The editor asks the fake platform for a location. The suggested name is the recording's base
    // name without its suffix, in the recording's own folder.
    ASSERT_TRUE(rig.platform->saveChooser);
    EXPECT_EQ(rig.platform->saveChooser->name, QStringLiteral("demo"));
    EXPECT_EQ(rig.platform->saveChooser->folder, rig.folder);
    // The answer carries no suffix; the editor appends ".veltrim-project", as the title and the
    // status line below show.
    rig.platform->answerSave(QDir(rig.folder).filePath(QStringLiteral("demo")));
    EXPECT_EQ(windowTitle(editor), QStringLiteral("Video Editor \u2014 demo.veltrim-project[*]"));
    EXPECT_FALSE(editor.window()->isWindowModified());
    EXPECT_EQ(rig.status(), QStringLiteral("Project saved \u00B7 demo.veltrim-project"));
    // The saved project keeps the undo history, so undoing right after the save makes the edits
    // differ from the saved ones again and brings the mark back.
    editor.undoLastEdit();
    EXPECT_TRUE(editor.window()->isWindowModified());
}

TEST(EditorWindow, OnlyVideoEditorIsTranslatedInTheTitle)
{
    // The language has to be in place while the rig builds the editor, and it is removed right
    // after so that it does not reach later tests.
    UserDefaults::standard().set(QStringLiteral("appLanguage"), QStringLiteral("de"));
    EditorRig rig(60, {}, QStringLiteral("Aufnahme [*].mp4"));
    UserDefaults::standard().remove(QStringLiteral("appLanguage"));
    // The file's own "[*]" is not taken for the unsaved mark's placeholder.
    EXPECT_EQ(windowTitle(*rig.editor), QStringLiteral("Video-Editor \u2014 Aufnahme [*][*].mp4[*]"));
}

// ------------------------------------------------------------ seeking and playing

TEST(EditorPlayback, OnlyTheLatestSeekEndsSeeking)
{
    EditorRig rig;
    RecordingEditor &editor = *rig.editor;
    // Two seeks back to back are both queued on the fake player, and currentPosition reports the
    // newest target at once, before either seek lands.
    editor.seekPlayback(10, false);
    editor.seekPlayback(20, false);
    ASSERT_EQ(rig.player->seeks.size(), 2);
    EXPECT_DOUBLE_EQ(editor.currentPosition(), 20);

    // The first, stale seek completes. seekTarget must still read 20, because only the completion
    // of the latest seek may clear it.
    rig.player->complete(0);
    EXPECT_EQ(editor.seekTarget, 20.0) << "the first seek's completion ended the second";
    EXPECT_DOUBLE_EQ(editor.currentPosition(), 20);

    rig.player->complete(1);
    EXPECT_FALSE(editor.seekTarget);
    EXPECT_DOUBLE_EQ(editor.currentPosition(), 20);
    // The label shows the edited position over the edited length, both as minutes, seconds and
    // hundredths.
    EXPECT_EQ(editor.playbackTime->text(), QStringLiteral("00:20.00 / 01:00.00"));

    // Out of range targets are clamped to the playback.
    editor.seekPlayback(-4, false);
    // -4 and 99 are clamped to 0 and 60, the ends of the 60 s playback. They are seeks 2 and 3
    // because the fake keeps every seek it was given.
    editor.seekPlayback(99, false);
    EXPECT_DOUBLE_EQ(rig.player->seeks[2].target, 0);
    EXPECT_DOUBLE_EQ(rig.player->seeks[3].target, 60);
}

TEST(EditorPlayback, PlayDuringAPendingSeekWaitsForIt)
{
    EditorRig rig;
    RecordingEditor &editor = *rig.editor;
    editor.seekPlayback(10, false);
    // Play is asked for while the seek to 10 is still pending: nothing plays yet, playAfterSeek is
    // set, and the button already reads Pause.
    editor.togglePlayback();
    EXPECT_EQ(rig.player->plays, 0);
    EXPECT_TRUE(editor.playAfterSeek);
    EXPECT_EQ(editor.playButton->text(), QStringLiteral("Pause"));

    // Pressed again before the seek lands: no playing after all.
    editor.togglePlayback();
    EXPECT_FALSE(editor.playAfterSeek);
    EXPECT_EQ(editor.playButton->text(), QStringLiteral("Play"));

    // Play is asked for again, and this time the seek lands, so the deferred play runs once and
    // the flag is cleared.
    editor.togglePlayback();
    rig.player->completeLast();
    EXPECT_EQ(rig.player->plays, 1);
    EXPECT_FALSE(editor.playAfterSeek);

    // A seek that was interrupted does not start playing.
    editor.togglePlayback(); // pause
    editor.seekPlayback(5, false);
    editor.togglePlayback();
    // complete(index, false) reports the seek as not finished, like one that was cut short, so the
    // deferred play is dropped and plays stays at 1.
    rig.player->complete(int(rig.player->seeks.size()) - 1, false);
    EXPECT_EQ(rig.player->plays, 1);

    // At the end, play starts again from the beginning.
    rig.at(59.98);
    editor.togglePlayback();
    EXPECT_DOUBLE_EQ(rig.player->seeks.last().target, 0);
    rig.player->completeLast();
    EXPECT_EQ(rig.player->plays, 2);
}

// ------------------------------------------------------------ cuts and undo

TEST(EditorCuts, CutThenUndoShowsTheSameSourceFrame)
{
    EditorRig rig;
    RecordingEditor &editor = *rig.editor;
    mark(rig, 10, 20);
    editor.addCut();
    ASSERT_EQ(editor.edits.size(), 1);
    // Cutting 10–20 out of 60 leaves the kept ranges 0–10 and 20–60, so the edited timeline is 10
    // + 40 = 50 s long.
    EXPECT_EQ(rig.player->items.last().ranges, (QList<RecordingEditRange>{{0, 10}, {20, 60}}));
    EXPECT_DOUBLE_EQ(editor.timeline->maximum(), 50);
    // Playback runs from one second before the join.
    EXPECT_DOUBLE_EQ(rig.player->seeks.last().target, 9);
    rig.player->completeLast();
    EXPECT_EQ(rig.player->plays, 1);
    // Both marks now sit on the join: nothing more can be cut there.
    EXPECT_FALSE(editor.cutButton->isEnabled());
    // The strip draws the cut at its edited time, which is the join at 10.
    EXPECT_EQ(editor.markers->cuts, QList<double>{10});

    // Edited 25 shows source 35; undo keeps source 35 on screen.
    rig.at(25);
    // Undo brings back the whole source and seeks to the source time that was on screen, 35, not
    // to edited 25; the player is left paused.
    editor.undoLastEdit();
    EXPECT_TRUE(editor.edits.isEmpty());
    EXPECT_TRUE(rig.player->items.last().playsWholeSource());
    EXPECT_DOUBLE_EQ(rig.player->seeks.last().target, 35);
    EXPECT_TRUE(rig.player->paused);
    EXPECT_FALSE(editor.undoButton->isEnabled());
}

TEST(EditorCuts, ACutMustLeaveMoreThanFiftyMilliseconds)
{
    const struct {
        double start;
        bool taken;
    } cases[] = {{0.05, false}, {0.06, true}};
    for (const auto &c : cases) {
        EditorRig rig(10);
        RecordingEditor &editor = *rig.editor;
        rig.at(c.start);
        editor.markStart();
        editor.addCut(); // from the mark to the end
        EXPECT_EQ(editor.edits.size(), c.taken ? 1 : 0) << c.start;
        EXPECT_EQ(rig.status(), c.taken ? QString() : QStringLiteral("Keep at least part of the recording."));
        // A refused cut builds no new player item, so the fake holds only the item from opening; a
        // cut that is taken adds a second one.
        EXPECT_EQ(rig.player->items.size(), c.taken ? 2 : 1);
        EXPECT_EQ(editor.undoButton->isEnabled(), c.taken);
    }
}

TEST(EditorCuts, AnItemThatCannotBeBuiltLeavesEverythingAsItWas)
{
    EditorRig rig;
    RecordingEditor &editor = *rig.editor;
    mark(rig, 10, 20);
    // failNextReplace makes the fake player reject the next item, as if it could not be built.
    rig.player->failNextReplace = true;
    editor.addCut();
    EXPECT_EQ(rig.status(), QStringLiteral("Could not update the preview."));
    EXPECT_TRUE(editor.edits.isEmpty());
    EXPECT_FALSE(editor.undoButton->isEnabled());
    // The playback still covers the uncut range 0–60, so the edit list, the undo button and the
    // preview all stay as they were.
    EXPECT_EQ(editor.playback.ranges, (QList<RecordingEditRange>{{0, 60}}));
}

TEST(EditorCuts, RemovingACutPlaysOnFromTheSameSourceTime)
{
    // The edits are given at opening: a cut at 10–20 and a mask at 30–40. The cut's item is built
    // at once.
    EditorRig rig(60, {RecordingEdit::cut({10, 20}), maskEdit({30, 40})});
    RecordingEditor &editor = *rig.editor;
    EXPECT_EQ(rig.player->items.last().ranges, (QList<RecordingEditRange>{{0, 10}, {20, 60}}));
    rig.at(25); // source 35
    editor.selectEdit(0);
    rig.player->completeLast();
    // Selecting the cut seeked the player, so the time is put back to edited 25 before the
    // removal.
    rig.at(25);
    editor.removeEdit();
    EXPECT_TRUE(rig.player->items.last().playsWholeSource());
    // Removal seeks, as undo does, to the source time that was on screen: edited 25 after a 10 s
    // cut at 10 is source 35.
    EXPECT_DOUBLE_EQ(rig.player->seeks.last().target, 35);
    ASSERT_EQ(editor.edits.size(), 1);
    EXPECT_EQ(editor.selectedIndex(), 0) << "the following edit becomes selected";
    // With the last edit removed, the list shows a placeholder entry and is hidden, and export is
    // disabled.
    editor.removeEdit();
    EXPECT_EQ(editor.changes->itemText(0), QStringLiteral("No edits yet"));
    EXPECT_FALSE(editor.changes->isVisibleTo(editor.window()));
    EXPECT_FALSE(editor.exportButton->isEnabled());
}

TEST(EditorEditList, SelectionAfterARebuildStaysInTheList)
{
    EditorRig rig(60, {maskEdit({0, 5}), RecordingEdit::cut({40, 50}), maskEdit({10, 20})});
    RecordingEditor &editor = *rig.editor;
    // The edits are mask, cut, mask, at indexes 0, 1 and 2; the last one is selected when the
    // editor opens.
    EXPECT_EQ(editor.selectedIndex(), 2) << "the last edit is selected at first";
    // An index past the end is clamped to the last edit (2), and -1 to the first (0).
    editor.updateEdits(7);
    EXPECT_EQ(editor.selectedIndex(), 2);
    editor.updateEdits(-1);
    EXPECT_EQ(editor.selectedIndex(), 0);
    // Selecting the cut gives no placement handles, and its details show its range in the source's
    // own time.
    editor.updateEdits(1);
    EXPECT_FALSE(editor.selectedPlacement()) << "a cut is not a placement";
    EXPECT_EQ(editor.editDetails->text(), QStringLiteral("Original time 00:40.00 \u2013 00:50.00"));
    // Tracks for masks and overlays only.
    EXPECT_EQ(editor.placementTracks.keys(), (QList<int>{0, 2}));
}

TEST(EditorEditList, MarksInTheWrongOrderWarnAndDisableAdding)
{
    EditorRig rig;
    RecordingEditor &editor = *rig.editor;
    // Start 30 after end 20: the status warns, and the cut, text, picture and mask buttons are all
    // disabled.
    mark(rig, 30, 20);
    EXPECT_EQ(rig.status(), QStringLiteral("Set the end point after the start point."));
    for (QPushButton *button : {editor.cutButton, editor.textButton, editor.imageButton, editor.maskButton})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    // Moving the end to 40 makes the range valid: the warning clears and adding is enabled again.
    rig.at(40);
    editor.markEnd();
    EXPECT_EQ(rig.status(), QString());
    EXPECT_TRUE(editor.cutButton->isEnabled());
}

TEST(EditorEditList, AMarkAskedForDuringASeekIsSetOnTheFrameTheSeekShows)
{
    EditorRig rig;
    RecordingEditor &editor = *rig.editor;
    // The seek to 10.01 s lands on the frame that starts at 10.0 s.
    const auto landOnFrame = [&](bool finished) {
        // Completes the latest seek. A finished seek first moves the fake player to the frame
        // start, 10.0, so any mark set on landing reads 10.0, not the 10.01 that was asked for.
        auto &seek = rig.player->seeks.last();
        if (finished)
            rig.player->time = 10.0;
        seek.completion(finished);
        // Lets any work the completion queued run before the checks.
        QApplication::processEvents();
    };

    // Both marks are asked for while the seek is still pending, so neither one is set until the
    // seek lands.
    editor.seekPlayback(10.01, false);
    editor.markStart();
    editor.markEnd();
    EXPECT_FALSE(editor.startMark) << "set before the seek landed, at the time asked";
    landOnFrame(true);
    ASSERT_TRUE(editor.startMark && editor.endMark);
    EXPECT_DOUBLE_EQ(*editor.startMark, 10.0);
    EXPECT_DOUBLE_EQ(*editor.endMark, 10.0);

    // Cleared before the seek lands: stays cleared.
    editor.seekPlayback(20.01, false);
    editor.markStart();
    // Clearing before the landing cancels the pending start mark.
    editor.clearStart();
    landOnFrame(true);
    EXPECT_FALSE(editor.startMark);

    // A seek dropped for a new item marks nothing.
    editor.seekPlayback(30.01, false);
    editor.markEnd();
    // The seek reports that it did not finish, so the pending end mark is dropped and the earlier
    // 10.0 stays.
    landOnFrame(false);
    EXPECT_DOUBLE_EQ(*editor.endMark, 10.0);
}

// ------------------------------------------------------------ masks and overlays

TEST(EditorPlacements, ADrawnMaskSpansTheMarkedRangeAndADragIsOneUndoStep)
{
    EditorRig rig;
    RecordingEditor &editor = *rig.editor;
    RecordingEditPreview &preview = *editor.preview;
    preview.resize(960, 720); // video rect (0, 90, 960, 540)
    mark(rig, 10, 20);
    // toggleMask switches the preview into drawing, and the mask button then offers to cancel it.
    editor.toggleMask();
    EXPECT_TRUE(preview.drawing());
    EXPECT_EQ(editor.maskButton->text(), QStringLiteral("Cancel drawing"));
    // A click without dragging places nothing.
    preview.pressAt({100, 200});
    preview.release();
    EXPECT_TRUE(editor.edits.isEmpty());
    // With the picture 960 × 540 starting 90 points in: x 96 / 960 = 0.1, y (144 − 90) / 540 =
    // 0.1, width 384 / 960 = 0.4, height 270 / 540 = 0.5. The mask takes the marked range, and the
    // whole draw is one undo step.
    preview.pressAt({96, 144});
    preview.dragTo({480, 414});
    preview.release();
    ASSERT_EQ(editor.edits.size(), 1);
    const RecordingMask mask = editor.edits[0].maskValue();
    EXPECT_EQ(mask.range, (RecordingEditRange{10, 20}));
    EXPECT_EQ(mask.rect, (RecordingRect{0.1, 0.1, 0.4, 0.5}));
    EXPECT_FALSE(preview.drawing());
    EXPECT_EQ(editor.undoHistory.size(), 1);

    // Paused inside the mask: its handles show; a drag moves it in one step.
    rig.player->completeLast();
    // With the time at 15, inside 10–20, refreshPlayback puts the mask up as the selected
    // placement.
    rig.at(15);
    editor.refreshPlayback();
    ASSERT_TRUE(preview.selectedPlacement());
    preview.pressAt({200, 250});
    // Five steps of 9.6 points move the mask 48 / 960 = 0.05 of the width, from x 0.1 to 0.15, and
    // the history still grows by only one step.
    for (int step = 1; step <= 5; ++step)
        preview.dragTo({200.0 + 9.6 * step, 250});
    preview.release();
    EXPECT_EQ(editor.undoHistory.size(), 2);
    EXPECT_NEAR(editor.edits[0].maskValue().rect.x, 0.15, 1e-9);
    editor.undoLastEdit();
    EXPECT_EQ(editor.edits[0].maskValue().rect, mask.rect);

    // While playing no handles show.
    rig.player->paused = false;
    // With the fake player no longer paused, the refresh clears the selected placement.
    editor.refreshPlayback();
    EXPECT_FALSE(preview.selectedPlacement());
}

TEST(EditorPlacements, ClickingWhereMasksOverlapSelectsTheLastOne)
{
    EditorRig rig(60, {maskEdit({0, 30}, {0.1, 0.1, 0.5, 0.5}), maskEdit({0, 30}, {0.3, 0.3, 0.5, 0.5}),
                       RecordingEdit::cut({40, 50})});
    RecordingEditor &editor = *rig.editor;
    editor.preview->resize(960, 720);
    // At 5 s both masks (0–30) are showing, and they overlap from 0.3 to 0.6 in each direction.
    rig.at(5);
    editor.updateEdits(0);
    editor.refreshPlayback();
    // (0.4, 0.4) lies inside both masks; the later one in the list, index 1, is the one selected.
    editor.hitMask({0.4, 0.4});
    EXPECT_EQ(editor.selectedIndex(), 1);
    // A click on no mask keeps the current selection rather than clearing it.
    editor.hitMask({0.9, 0.9}); // on nothing
    EXPECT_EQ(editor.selectedIndex(), 1);
}

TEST(EditorPlacements, TextOverlaysAreAskedForAgainUntilTheyRender)
{
    EditorRig rig;
    RecordingEditor &editor = *rig.editor;
    editor.addText();
    ASSERT_TRUE(rig.platform->textSheet);
    EXPECT_EQ(rig.platform->textSheet->message, QStringLiteral("Add text overlay"));
    EXPECT_EQ(rig.platform->textSheet->confirmTitle, QStringLiteral("Add text"));
    EXPECT_TRUE(editor.hasSheet());
    editor.addText(); // a second question is not stacked
    EXPECT_EQ(rig.platform->questions, 1);

    // Whitespace only is refused: the sheet comes back with the hint, still holding the typed text
    // for correcting.
    rig.platform->answerText(QStringLiteral("  \n  "));
    ASSERT_TRUE(rig.platform->textAnswer) << "asked again";
    EXPECT_EQ(rig.platform->textSheet->informative, QStringLiteral("Enter a shorter, non-empty text overlay."));
    EXPECT_EQ(rig.platform->textSheet->text, QStringLiteral("  \n  "));

    // Surrounding spaces and newlines are trimmed. With no marks set, the overlay spans the whole
    // 0–60 s and sits at textPlacement.
    rig.platform->answerText(QStringLiteral("\n Hello there \n"));
    ASSERT_EQ(editor.edits.size(), 1);
    const RecordingOverlay overlay = editor.edits[0].overlayValue();
    EXPECT_EQ(overlay.content, RecordingOverlay::Content::text(QStringLiteral("Hello there")));
    EXPECT_EQ(overlay.graphic.rect, RecordingEditor::textPlacement);
    EXPECT_EQ(overlay.range, (RecordingEditRange{0, 60}));
    EXPECT_EQ(editor.changes->itemText(0), QStringLiteral("Text \u00B7 Hello there"));

    // Applying the same words changes nothing and records nothing.
    editor.editText();
    EXPECT_EQ(rig.platform->textSheet->message, QStringLiteral("Edit text\u2026"));
    // The same words give no new undo step; different words give one, and the placement stays at
    // textPlacement.
    rig.platform->answerText(QStringLiteral("Hello there"));
    EXPECT_EQ(editor.undoHistory.size(), 1);
    editor.editText();
    rig.platform->answerText(QStringLiteral("Bye"));
    EXPECT_EQ(editor.undoHistory.size(), 2);
    EXPECT_EQ(editor.edits[0].overlayValue().content.value, QStringLiteral("Bye"));
    EXPECT_EQ(editor.edits[0].overlayValue().graphic.rect, RecordingEditor::textPlacement);
}

namespace {

// A PNG that declares a size and holds no pixels: only its header is read.
QByteArray pngDeclaring(quint32 width, quint32 height)
{
    // Builds the PNG signature and then one IHDR chunk: a big-endian length of 13 (two four-byte
    // sizes and five more bytes), the type, the data and the CRC.
    QByteArray header;
    header.append("IHDR");
    const quint32 w = qToBigEndian(width), h = qToBigEndian(height);
    header.append(reinterpret_cast<const char *>(&w), 4);
    header.append(reinterpret_cast<const char *>(&h), 4);
    header.append("\x08\x06\x00\x00\x00", 5);
    // CRC-32 over the chunk type and data, worked bit by bit, starting from all ones and inverted
    // at the end, as the PNG format requires.
    quint32 crc = 0xFFFFFFFF;
    for (char byte : header) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    crc = qToBigEndian(~crc);
    const quint32 length = qToBigEndian(quint32(13));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png.append(reinterpret_cast<const char *>(&length), 4);
    png.append(header);
    png.append(reinterpret_cast<const char *>(&crc), 4);
    return png;
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    // Answers the path, so that a file can be written inside a table of cases.
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

} // namespace

TEST(EditorPlacements, PicturesAreSizeCheckedAndReducedToTheVideo)
{
    EditorRig rig;
    RecordingEditor &editor = *rig.editor;
    const QDir folder(rig.folder);
    // A 4000 × 2000 picture, twice as wide as it is tall and larger than the 1920 × 1080 video.
    QImage wide(4000, 2000, QImage::Format_RGB32);
    wide.fill(Qt::green);
    wide.save(folder.filePath(QStringLiteral("wide.png")));

    // Only the readable picture is added. A header declaring 40000 × 40000, a text file named .png
    // and a missing file are all refused with the same message.
    const struct {
        QString file;
        bool added;
    } cases[] = {
        {writeFile(folder.filePath(QStringLiteral("huge.png")), pngDeclaring(40000, 40000)), false},
        {writeFile(folder.filePath(QStringLiteral("notes.png")), "not a picture"), false},
        {folder.filePath(QStringLiteral("missing.png")), false},
        {folder.filePath(QStringLiteral("wide.png")), true},
    };
    for (const auto &c : cases) {
        const qsizetype before = editor.edits.size();
        editor.addImage();
        rig.platform->answerImage(c.file);
        EXPECT_EQ(editor.edits.size(), before + (c.added ? 1 : 0)) << c.file.toStdString();
        EXPECT_EQ(rig.status(), c.added ? QString() : QStringLiteral("Could not open this image."));
    }
    const RecordingOverlay picture = editor.edits.last().overlayValue();
    // Reduced to fit the video: 4000 × 2000 scaled to a width of 1920 keeps its 2:1 shape, 1920 ×
    // 960.
    EXPECT_EQ(picture.graphic.image->size(), QSize(1920, 960));
    EXPECT_EQ(picture.graphic.rect, RecordingEditor::picturePlacement);
    // The overlay's content keeps only the picture's file name, not its folder.
    EXPECT_EQ(picture.content, RecordingOverlay::Content::image(QStringLiteral("wide.png")));
}

TEST(EditorPlacements, TimingByTrackAndTypedTimesKeepsEditsLongEnough)
{
    EditorRig rig(60, {maskEdit({10, 20}), RecordingEdit::cut({30, 40})});
    RecordingEditor &editor = *rig.editor;
    editor.updateEdits(0);
    // One drag of the end, many positions: one undo step; the end cannot
    // come closer than 0.05 s to the start.
    auto gesture = std::make_shared<RecordingEditGesture>();
    // The end is reported at 25, 15, 9 and finally 5 under one gesture. 9 and 5 fall before the
    // start at 10, so the end stops at 10 + 0.05 = 10.05.
    for (double t : {25.0, 15.0, 9.0})
        editor.adjustTiming(EditorTime::Boundary::end, t, false, gesture);
    editor.adjustTiming(EditorTime::Boundary::end, 5, true, gesture);
    EXPECT_EQ(editor.undoHistory.size(), 1);
    EXPECT_DOUBLE_EQ(editor.edits[0].range().end, 10.05);

    // An end dragged onto the join stays before the cut.
    editor.adjustTiming(EditorTime::Boundary::end, 30, true, nullptr);
    EXPECT_DOUBLE_EQ(editor.edits[0].range().end, 30);

    // '0:75' and '1:2:3' are refused; '12.5' sets the start. '0:50.005' is past the 50 s edited
    // length by 5 ms and is clamped to its end, source 60 after the 10 s cut. '0:12.52' is within
    // 0.05 of the start at 12.5.
    const struct {
        QLineEdit *field;
        const char *text;
        double start, end;
        bool refused;
    } typed[] = {
        {editor.placementStart, "0:75", 10, 30, true},
        {editor.placementStart, "1:2:3", 10, 30, true},
        {editor.placementStart, "12.5", 12.5, 30, false},
        {editor.placementEnd, "0:50.005", 12.5, 60, false}, // past the end by 5 ms: clamped
        {editor.placementEnd, "0:12.52", 12.5, 60, true},   // closer than 0.05 to the start
    };
    for (const auto &c : typed) {
        const QString shown = c.field->text();
        c.field->setText(QString::fromLatin1(c.text));
        editor.applyPlacementTime(c.field);
        EXPECT_DOUBLE_EQ(editor.edits[0].range().start, c.start) << c.text;
        EXPECT_DOUBLE_EQ(editor.edits[0].range().end, c.end) << c.text;
        // A refused entry puts back the text that was shown before and writes the hint to the
        // status line.
        if (c.refused) {
            EXPECT_EQ(c.field->text(), shown) << c.text;
            EXPECT_EQ(rig.status(), QStringLiteral("Enter a time within the video. The end must follow the start."));
        }
    }
    // The same text as shown does nothing and says nothing.
    editor.status->clear();
    const int steps = editor.undoHistory.size();
    editor.applyPlacementTime(editor.placementStart);
    EXPECT_EQ(editor.undoHistory.size(), steps);
    EXPECT_EQ(rig.status(), QString());
}

TEST(EditorPlacements, OpacityRoundsAndOneSliderDragIsOneStep)
{
    EditorRig rig;
    RecordingEditor &editor = *rig.editor;
    // addOverlay adds an overlay directly from a 20 × 10 picture, with no text question.
    editor.addOverlay(std::make_shared<const QImage>(20, 10, QImage::Format_ARGB32),
                      RecordingOverlay::Content::text(QStringLiteral("x")), RecordingEditor::textPlacement);
    ASSERT_EQ(editor.undoHistory.size(), 1);
    // A gesture set by hand stands for a mouse drag: every adjustOpacity under it is merged into
    // one undo step.
    editor.opacitySlider->editGesture = std::make_shared<RecordingEditGesture>();
    // 49.5 rounds to 50, which is stored as opacity 0.5 and shown as 50%.
    for (double v : {80.0, 60.0, 49.5}) {
        editor.opacitySlider->setValue(v);
        editor.adjustOpacity();
    }
    editor.opacitySlider->editGesture.reset();
    EXPECT_DOUBLE_EQ(editor.edits[0].overlayValue().graphic.opacity, 0.5);
    EXPECT_EQ(editor.undoHistory.size(), 2);
    EXPECT_EQ(editor.opacityTitle->text(), QStringLiteral("Opacity 50%"));
    // Opacity 0 is a step of its own, and the overlay stays in the list.
    editor.opacitySlider->setValue(0);
    editor.adjustOpacity();
    EXPECT_EQ(editor.edits.size(), 1) << "an invisible overlay stays";
    EXPECT_EQ(editor.undoHistory.size(), 3);
}

TEST(EditorUndo, TheKeyUndoesTypingInATimeFieldFirst)
{
    EditorRig rig(60, {maskEdit({10, 20})});
    RecordingEditor &editor = *rig.editor;
    editor.window()->show();
    editor.window()->activateWindow();
    // One step in the list, so that the key has something to fall back to undoing.
    editor.adjustTiming(EditorTime::Boundary::end, 25, true, nullptr);
    ASSERT_EQ(editor.undoHistory.size(), 1);

    QLineEdit *field = editor.placementStart;
    field->setFocus();
    QApplication::processEvents();
    field->selectAll();
    // Typing "5" over the selected text leaves an undo available in the field itself.
    field->insert(QStringLiteral("5"));
    ASSERT_TRUE(field->isUndoAvailable());
    // undoLastEdit(true) stands for the key: it undoes the focused field's typing first, which
    // puts back 00:10.00, and leaves the list's history alone.
    editor.undoLastEdit(true);
    EXPECT_EQ(field->text(), QStringLiteral("00:10.00")) << "the typing was undone";
    EXPECT_EQ(editor.undoHistory.size(), 1);
    // With nothing typed to undo, the key undoes the list.
    editor.undoLastEdit(true);
    EXPECT_EQ(editor.undoHistory.size(), 0);
    EXPECT_DOUBLE_EQ(editor.edits[0].range().end, 20);
    editor.window()->hide();
}

// ------------------------------------------------------------ saving

TEST(EditorSaving, ProjectsAlwaysGetTheirSuffixAndNeverReplaceTheRecording)
{
    const struct {
        QString typed;
        QString written;
    } cases[] = {
        {QStringLiteral("plain"), QStringLiteral("plain.veltrim-project")},
        {QStringLiteral("take.v2"), QStringLiteral("take.v2.veltrim-project")},
        {QStringLiteral("Kept.VELTRIM-PROJECT"), QStringLiteral("Kept.VELTRIM-PROJECT")},
    };
    for (const auto &c : cases) {
        // Each case has a fresh rig and folder, so no earlier project file is there.
        EditorRig rig(60, {maskEdit({1, 2})});
        rig.editor->saveProject();
        // A typed name gets the suffix unless it already ends in it, whatever its case.
        rig.platform->answerSave(QDir(rig.folder).filePath(c.typed));
        EXPECT_TRUE(QFile::exists(QDir(rig.folder).filePath(c.written))) << c.typed.toStdString();
        EXPECT_EQ(rig.editor->projectFile, QDir(rig.folder).filePath(c.written));
        // Saving again asks nothing.
        rig.editor->saveProject();
        // questions counts every sheet asked; it is still 1, from the first save.
        EXPECT_EQ(rig.platform->questions, 1);
    }

    // A recording that itself ends in the project suffix is not written over,
    // and the edits made since opening it stay unsaved.
    EditorRig rig(60, {maskEdit({1, 2})}, QStringLiteral("odd.veltrim-project"));
    RecordingEditor &editor = *rig.editor;
    // The marks are set directly, and updateSelection recomputes what they allow, so addCut takes
    // 10–20.
    editor.startMark = 10;
    editor.endMark = 20;
    editor.updateSelection();
    editor.addCut();
    ASSERT_NE(editor.edits, editor.savedEdits);
    ASSERT_TRUE(editor.window()->isWindowModified());
    editor.saveProject();
    // Answering with the recording's own path, which already ends in the suffix, is refused.
    rig.platform->answerSave(rig.source);
    EXPECT_EQ(rig.status(), QStringLiteral("Choose a new filename for the project."));
    QFile source(rig.source);
    source.open(QIODevice::ReadOnly);
    EXPECT_EQ(source.readAll(), QByteArray("the recording"));
    EXPECT_FALSE(editor.projectFile);
    EXPECT_NE(editor.edits, editor.savedEdits);
    EXPECT_TRUE(editor.window()->isWindowModified());
}

// Every cap a project file has is applied when the edit is made, so that the
// project can always be saved and opened again; and the editor never says
// "Project saved" for a file it could not open.
TEST(EditorSaving, TheCapsOfAProjectFileAreAppliedWhenTheEditIsMade)
{
    EditorRig rig;
    RecordingEditor &editor = *rig.editor;
    // Words a project file could not hold are asked for again, kept for
    // correcting.
    const QString tooLong = QStringLiteral("Hi") + QString(10050, QChar(0x200B));
    editor.addText();
    rig.platform->answerText(tooLong);
    ASSERT_TRUE(rig.platform->textAnswer) << "asked again";
    EXPECT_EQ(rig.platform->textSheet->informative, QStringLiteral("Enter a shorter, non-empty text overlay."));
    EXPECT_EQ(rig.platform->textSheet->text, tooLong);
    // nullopt dismisses the sheet, and nothing is added.
    rig.platform->answerText(std::nullopt);
    EXPECT_TRUE(editor.edits.isEmpty());

    // A list as long as a project can hold takes no further edit.
    QList<RecordingEdit> full;
    // Fills the list up to maximumEntries directly, then asks for a cut with valid marks.
    for (int i = 0; i < RecordingEditProject::maximumEntries; ++i)
        full.append(maskEdit({1, 2}));
    editor.edits = full;
    editor.startMark = 10.0;
    editor.endMark = 20.0;
    editor.addCut();
    EXPECT_EQ(editor.edits.size(), RecordingEditProject::maximumEntries);
    EXPECT_EQ(rig.status(),
              QStringLiteral("This project holds as many edits as it can (10,000). Remove an edit to add another."));
    const int questions = rig.platform->questions;
    // The cap is checked before asking, so no text sheet opens.
    editor.addText();
    EXPECT_EQ(rig.platform->questions, questions) << "no question for an edit that cannot be added";

    // Words that came in some other way are not saved where they could not
    // be read back.
    editor.edits = {RecordingEdit::overlay({{1, 2},
                                            {RecordingOverlayArtwork::text(tooLong), RecordingEditor::textPlacement, 1},
                                            RecordingOverlay::Content::text(tooLong)})};
    // The overlay holds the overlong text set straight into edits. Saving it fails, no file is
    // left behind, and projectFile stays unset.
    editor.saveProject();
    const QString project = QDir(rig.folder).filePath(QStringLiteral("work.veltrim-project"));
    rig.platform->answerSave(project);
    EXPECT_EQ(rig.status(), QStringLiteral("Could not save the project."));
    EXPECT_FALSE(QFileInfo::exists(project));
    EXPECT_FALSE(editor.projectFile);
}

// ------------------------------------------------------------ export

TEST(EditorExport, PublishesTheRenderedCopyAndRevealsIt)
{
    EditorRig rig(60, {maskEdit({1, 2}), RecordingEdit::cut({5, 6})});
    RecordingEditor &editor = *rig.editor;
    // Selects the mask, so that the selection can be checked again after the export ends.
    editor.updateEdits(0);
    editor.save();
    ASSERT_TRUE(rig.platform->saveChooser);
    EXPECT_EQ(rig.platform->saveChooser->name, QStringLiteral("demo-edited.mp4"));
    const QString destination = QDir(rig.folder).filePath(QStringLiteral("demo-edited.mp4"));
    // The suggested name was the base name plus "-edited.mp4"; answering with it starts the
    // export.
    rig.platform->answerSave(destination);

    ASSERT_TRUE(editor.exportTask);
    EXPECT_EQ(editor.exportButton->text(), QStringLiteral("Cancel export"));
    EXPECT_TRUE(editor.exportButton->isEnabled());
    // Every editing control is disabled; only the export button, now reading Cancel export, stays
    // enabled.
    for (QWidget *control : editor.editingControls)
        EXPECT_FALSE(control->isEnabled());
    // The job renders the edit list as it was when the export started.
    QApplication::processEvents();
    FakeExportJob *job = rig.exporter.last();
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->started);
    EXPECT_EQ(job->request.edits, editor.edits);
    EXPECT_EQ(job->request.source, rig.source);
    EXPECT_DOUBLE_EQ(job->request.duration, 60);
    // Rendered in a folder of its own in the cache folder, not a
    // memory-backed /tmp, marked in use while the export runs.
    const QFileInfo exportFolder(QFileInfo(job->request.to).absolutePath());
    EXPECT_EQ(exportFolder.absolutePath(), Paths::cacheDir());
    EXPECT_TRUE(exportFolder.fileName().startsWith(RecordingEditor::exportFolderPrefix()));
    // take fails while the export holds the folder's mark.
    EXPECT_FALSE(InUse::Mark::take(exportFolder.filePath()).held()) << "another copy would take it for a leftover";
    // Progress 0.42 is shown as a whole percentage, 42%.
    emit job->progressed(0.42);
    EXPECT_EQ(rig.status(), QStringLiteral("Saving edited copy\u2026 42%"));

    // Ctrl+W and the window's own close do nothing meanwhile.
    editor.window()->show();
    editor.closeAction->trigger();
    editor.window()->close();
    EXPECT_TRUE(editor.window()->isVisible());
    EXPECT_EQ(rig.platform->questions, 1);

    const QString rendered = job->request.to;
    // The job writes "edited movie" to the render; publishing then copies it to the destination.
    job->finish("edited movie");
    ASSERT_TRUE(rig.exportEnds());
    EXPECT_EQ(rig.status(), QStringLiteral("Saved: demo-edited.mp4"));
    // The destination is revealed once; the fake answering true leaves the status unchanged.
    EXPECT_EQ(rig.platform->revealed, QStringList{destination});
    FakeEditorPlatform::give(rig.platform->revealAnswer, true);
    EXPECT_EQ(rig.status(), QStringLiteral("Saved: demo-edited.mp4"));
    QFile published(destination);
    ASSERT_TRUE(published.open(QIODevice::ReadOnly));
    EXPECT_EQ(published.readAll(), QByteArray("edited movie"));
    EXPECT_FALSE(QFile::exists(rendered)) << "the rendered file is removed";
    EXPECT_FALSE(exportFolder.exists()) << "and its folder";
    EXPECT_EQ(editor.exportButton->text(), QStringLiteral("Export video\u2026"));
    EXPECT_EQ(editor.selectedIndex(), 0) << "the selection before the export is back";
    EXPECT_TRUE(editor.closeButton->isEnabled());
    editor.window()->hide();
}

// Neither a file manager nor the desktop's opener could show the exported
// copy: the status line says so after the saved note, unless it already
// tells of something newer.
TEST(EditorExport, SaysWhenNothingCouldShowTheCopy)
{
    EditorRig rig(60, {maskEdit({1, 2})});
    RecordingEditor &editor = *rig.editor;
    const QString destination = QDir(rig.folder).filePath(QStringLiteral("demo-edited.mp4"));
    // The same editor exports twice. In the second round a refused cut writes a newer line before
    // the reveal answer comes.
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "the line tells of something newer" : "the saved note still shows");
        // exportTo goes straight to the destination, with no chooser.
        editor.exportTo(destination);
        QApplication::processEvents();
        ASSERT_TRUE(rig.exporter.last());
        rig.exporter.last()->finish("edited movie");
        ASSERT_TRUE(rig.exportEnds());
        ASSERT_EQ(rig.status(), QStringLiteral("Saved: demo-edited.mp4"));
        if (later)
            editor.addCut(); // the whole recording: refused in the line

        const QString before = rig.status();
        // The failed reveal's note is appended only while the status still reads the saved note.
        FakeEditorPlatform::give(rig.platform->revealAnswer, false);
        EXPECT_EQ(rig.status(), later ? before
                                      : QStringLiteral("Saved: demo-edited.mp4 \u00B7 Could not open the folder ") +
                                            rig.folder + u'.');
    }
}

TEST(EditorExport, RefusesTheRecordingAndTheProjectAndCancelsCleanly)
{
    EditorRig rig(60, {maskEdit({1, 2})});
    RecordingEditor &editor = *rig.editor;
    editor.saveProject();
    // Saved as work.veltrim-project, so that both protected paths exist.
    rig.platform->answerSave(QDir(rig.folder).filePath(QStringLiteral("work")));
    ASSERT_TRUE(editor.projectFile);

    for (const QString &protectedFile : {rig.source, *editor.projectFile}) {
        // Exporting onto the recording or onto the project is refused before any job starts;
        // exportEnds then only confirms that no task remains.
        editor.exportTo(protectedFile);
        ASSERT_TRUE(rig.exportEnds());
        EXPECT_EQ(rig.status(), QStringLiteral("Choose a new filename for the edited copy."));
        EXPECT_TRUE(rig.exporter.jobs.isEmpty()) << "nothing is rendered";
    }
    QFile source(rig.source);
    source.open(QIODevice::ReadOnly);
    EXPECT_EQ(source.readAll(), QByteArray("the recording"));

    // Cancelling through the export button.
    const QString destination = QDir(rig.folder).filePath(QStringLiteral("out.mp4"));
    editor.exportTo(destination);
    QApplication::processEvents();
    ASSERT_TRUE(rig.exporter.last());
    // While an export runs, save() acts as the Cancel export button.
    editor.save(); // "Cancel export"
    ASSERT_TRUE(rig.exportEnds());
    EXPECT_EQ(rig.status(), QStringLiteral("Export cancelled."));
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_TRUE(editor.projectButton->isEnabled());

    // Cancelling exportTask from outside works the same way.
    editor.exportTo(destination);
    QApplication::processEvents();
    // Cancelling the task itself ends the export with the same status as the button does.
    editor.exportTask->cancel();
    ASSERT_TRUE(rig.exportEnds());
    EXPECT_EQ(rig.status(), QStringLiteral("Export cancelled."));
}

TEST(EditorExport, FailuresAreReportedAndNothingIsReplaced)
{
    EditorRig rig(60, {maskEdit({1, 2})});
    RecordingEditor &editor = *rig.editor;
    const QString destination = QDir(rig.folder).filePath(QStringLiteral("out.mp4"));
    editor.exportTo(destination);
    QApplication::processEvents();
    // Another writer puts a file at the destination while the job runs; publishing then refuses to
    // replace it.
    writeFile(destination, "someone else's");
    rig.exporter.last()->finish();
    ASSERT_TRUE(rig.exportEnds());
    EXPECT_EQ(rig.status(), QStringLiteral("The destination changed during export. Choose a filename again."));
    QFile file(destination);
    file.open(QIODevice::ReadOnly);
    EXPECT_EQ(file.readAll(), QByteArray("someone else's"));
    EXPECT_TRUE(rig.platform->revealed.isEmpty());

    // The exporter's own failure, such as two stalls in a row, is reported
    // as it words it, and a partly written render is removed.
    const QString elsewhere = QDir(rig.folder).filePath(QStringLiteral("other.mp4"));
    editor.exportTo(elsewhere);
    QApplication::processEvents();
    FakeExportJob *job = rig.exporter.last();
    const QString render = job->request.to;
    // A partly written render is on disk when the job fails.
    writeFile(render, "half a movie");
    emit job->failed(RecordingEditExporter::error(QStringLiteral("Export made no progress. Try exporting again.")));
    ASSERT_TRUE(rig.exportEnds());
    EXPECT_EQ(rig.status(), QStringLiteral("Export made no progress. Try exporting again."));
    EXPECT_FALSE(QFile::exists(render));
    EXPECT_FALSE(QFile::exists(elsewhere));

    // Failures about the files the export writes for itself name the copy
    // the user asked for, and a full disk the folder that has no room.
    const QString cache = Paths::cacheDir();
    struct Case {
        const char *name;
        std::function<EditError(const QString &render)> failure;
        QString status;
    };
    // Errors that name the render are reworded with the destination's name. ENOSPC, from the
    // system or as FFmpeg's negative code, becomes the full-disk text for the cache folder. An
    // error about the recording keeps the recording's name.
    const std::vector<Case> cases{
        {"the system's", [](const QString &r) { return EditError::system(EIO, r); },
         QStringLiteral("\u201Cother.mp4\u201D: ") + QString::fromLocal8Bit(std::strerror(EIO))},
        {"a full disk", [](const QString &r) { return EditError::system(ENOSPC, r); },
         QStringLiteral("\u201Cother.mp4\u201D: ") + FileProblems::fullDiskText(cache)},
        {"FFmpeg's about the render",
         [](const QString &) {
             return EditError(QStringLiteral("FFmpeg"), -542398533,
                              QStringLiteral("\u201Crender.mp4\u201D: Generic error in an external library"));
         },
         QStringLiteral("\u201Cother.mp4\u201D: Generic error in an external library")},
        {"FFmpeg's full disk",
         [](const QString &) {
             return EditError(QStringLiteral("FFmpeg"), -ENOSPC, QStringLiteral("\u201Crender.mp4\u201D: full"));
         },
         QStringLiteral("\u201Cother.mp4\u201D: ") + FileProblems::fullDiskText(cache)},
        {"the system's about the recording", [&](const QString &) { return EditError::system(EACCES, rig.source); },
         QStringLiteral("\u201Cdemo.mp4\u201D: ") + QString::fromLocal8Bit(std::strerror(EACCES))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        editor.exportTo(elsewhere);
        QApplication::processEvents();
        // Each failure is built from the render path of the job just started.
        emit rig.exporter.last()->failed(c.failure(rig.exporter.last()->request.to));
        ASSERT_TRUE(rig.exportEnds());
        EXPECT_EQ(rig.status(), c.status);
    }
}

// ------------------------------------------------------------ closing

TEST(EditorClosing, UnsavedEditsAreAskedAbout)
{
    // The save chooser's answer in each row: an empty name stands for a dismissed chooser and is
    // turned into nullopt, which keeps the window open.
    const struct {
        const char *name;
        EditorCloseAnswer answer;
        std::optional<QString> saveAs; // the save chooser's answer, if asked
        bool closes;
        bool written;
    } cases[] = {
        {"keep editing", EditorCloseAnswer::keepEditing, std::nullopt, false, false},
        {"discard", EditorCloseAnswer::discardEdits, std::nullopt, true, false},
        {"save", EditorCloseAnswer::saveProject, QStringLiteral("kept"), true, true},
        {"save, chooser dismissed", EditorCloseAnswer::saveProject, QString(), false, false},
    };
    for (const auto &c : cases) {
        EditorRig rig;
        RecordingEditor &editor = *rig.editor;
        editor.window()->show();
        mark(rig, 10, 20);
        editor.addCut();
        // Ctrl+W's action, with one unsaved cut, opens the close question and leaves the window
        // showing.
        editor.closeAction->trigger();
        ASSERT_TRUE(rig.platform->closeSheet) << c.name;
        EXPECT_EQ(rig.platform->closeSheet->message, QStringLiteral("Close without saving your edits?"));
        EXPECT_TRUE(editor.window()->isVisible()) << c.name;
        // While the question is open, closing again asks nothing more.
        editor.window()->close();
        EXPECT_EQ(rig.platform->questions, 1) << c.name;

        rig.platform->answerClose(c.answer);
        if (c.answer == EditorCloseAnswer::saveProject) {
            // The save chooser opens from the event loop after the close answer.
            QApplication::processEvents();
            ASSERT_TRUE(rig.platform->saveAnswer) << c.name;
            rig.platform->answerSave(
                c.saveAs->isEmpty() ? std::nullopt : std::optional<QString>(QDir(rig.folder).filePath(*c.saveAs)));
        }
        QApplication::processEvents();
        EXPECT_EQ(editor.window()->isVisible(), !c.closes) << c.name;
        EXPECT_EQ(rig.closedCalls, c.closes ? 1 : 0) << c.name;
        EXPECT_EQ(QFile::exists(QDir(rig.folder).filePath(QStringLiteral("kept.veltrim-project"))), c.written)
            << c.name;
        // On closing, the fake player records that it was removed.
        if (c.closes)
            EXPECT_TRUE(rig.player->removed) << c.name;
        editor.window()->hide();
    }
}

TEST(EditorClosing, SavedWorkClosesAtOnceAndTheOwnerMayDeleteTheEditor)
{
    EditorRig rig;
    // The owner's callback deletes the editor and then goes on with what it
    // captured (the program lets the Record page follow): that capture must
    // outlive the editor until the callback returns.
    struct Capture {
        // Sets *gone when destroyed, so the test can tell when the callback's capture went away.
        bool *gone = nullptr;
        ~Capture() { *gone = true; }
    };
    // Statics, so that the callback reads nothing of its own after the reset.
    static bool captureGone;
    static bool goneWhileRunning;
    captureGone = false;
    goneWhileRunning = true;
    // After the reset below, the callback is the capture's only owner, so destroying the editor
    // that holds the callback could destroy the capture.
    auto capture = std::make_shared<Capture>();
    capture->gone = &captureGone;
    // The callback resets the editor that holds it; goneWhileRunning then records whether the
    // capture had already been destroyed at that point.
    rig.editor->closed = [&rig, capture] {
        rig.editor.reset();
        goneWhileRunning = captureGone;
    };
    capture.reset();
    rig.editor->show();
    // With nothing unsaved, closing asks no question and calls closed from the event loop.
    rig.editor->closeAction->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(rig.editor);
    EXPECT_EQ(rig.platform->questions, 0);
    EXPECT_FALSE(goneWhileRunning) << "the callback's captures were destroyed while it ran";
    EXPECT_TRUE(captureGone);
}
