// Opening recordings and projects: what opens, with which edits and title,
// and the reason shown for everything that does not.
#include "EditorRig.h"
#include "MediaFixtures.h"

#include "edit/RecordingEditProject.h"

using namespace veltrim;
using namespace veltrim::test;

namespace {

struct Opened {
    Result<std::unique_ptr<RecordingEditor>> result;
    FakeEditPlayer *player;
};

Opened openWithFakes(const QString &path, EditorRig &rig)
{
    auto result = RecordingEditor::open(path, {}, [&rig] { return rig.services(); });
    return {std::move(result), rig.player};
}

QString writeProject(const QString &name, const QString &recording, const QList<RecordingEdit> &edits)
{
    const QString path = QDir(scratchDir()).filePath(name);
    RecordingEditProject(recording, edits).write(path);
    return path;
}

QString writeBytes(const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(scratchDir()).filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

} // namespace

TEST(EditorOpening, ARecordingOpensWithItsLengthSizeAndSound)
{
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
    EXPECT_EQ(editor.window()->windowTitle(), QStringLiteral("Video Editor \u2014 open-clip.mp4[*]"));
    ASSERT_EQ(opened.player->items.size(), 1);
    EXPECT_TRUE(opened.player->items[0].playsWholeSource());
    EXPECT_FALSE(editor.window()->isVisible()) << "built, not shown";

    // A quarter turn in the display matrix swaps the picture's sides.
    const QString turned = makeMedia(QStringLiteral("open-turned.mp4"),
                                     {QStringLiteral("-i"), clip, QStringLiteral("-c"), QStringLiteral("copy"),
                                      QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90")});
    EditorRig again;
    Opened rotated = openWithFakes(turned, again);
    ASSERT_TRUE(rotated.result);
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
    EXPECT_EQ(editor.projectFile, project);
    EXPECT_EQ(editor.source, clip);
    EXPECT_EQ(editor.window()->windowTitle(), QStringLiteral("Video Editor \u2014 Take.VELTRIM-PROJECT[*]"));
    EXPECT_FALSE(editor.window()->isWindowModified());
    // The player holds the kept ranges from the start.
    EXPECT_EQ(opened.player->items[0].ranges.size(), 2);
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
    // A recording cut short: its index (at the front) lists samples the file
    // no longer holds; the export could not read it, so it does not open.
    const QString whole = colourClip(QStringLiteral("open-faststart.mp4"), 2,
                                     {QStringLiteral("-movflags"), QStringLiteral("+faststart")});
    QFile full(whole);
    full.open(QIODevice::ReadOnly);
    const QString truncated = writeBytes(QStringLiteral("open-truncated.mp4"), full.read(full.size() / 2));
    // A project whose recording has gone.
    const QString gone = QDir(scratchDir()).filePath(QStringLiteral("gone.mp4"));
    QFile::copy(clip, gone);
    const QString orphan = writeProject(QStringLiteral("orphan.veltrim-project"), gone, {});
    QFile::remove(gone);
    // A project whose recording is not a movie.
    const QString notes = writeBytes(QStringLiteral("notes.mp4"), "just some words");
    const QString wrongSource = writeProject(QStringLiteral("wrong.veltrim-project"), notes, {});

    const struct {
        QString path;
        const char *reason;
    } cases[] = {
        {notes, nullptr}, // FFmpeg's own description
        {QDir(scratchDir()).filePath(QStringLiteral("nothing.mp4")), "This file is not a movie that Veltrim can open."},
        {scratchDir(), "This file is not a movie that Veltrim can open."},
        {sound, "This recording has no video."},
        {truncated, "This file is not a movie that Veltrim can open."},
        {blink, "This recording has no video."},
        {writeBytes(QStringLiteral("broken.veltrim-project"), "bplist00 broken"),
         "This project file could not be opened."},
        {orphan, "Could not open the original video linked to this project."},
        {wrongSource, "Could not open the original video linked to this project."},
        {writeProject(QStringLiteral("cut-all.veltrim-project"), clip, {RecordingEdit::cut({0, 1.99})}),
         "This project file could not be opened."},
    };
    for (const auto &c : cases) {
        EditorRig rig;
        rig.player = nullptr;
        Opened opened = openWithFakes(c.path, rig);
        ASSERT_FALSE(opened.result) << c.path.toStdString();
        if (c.reason)
            EXPECT_EQ(opened.result.error().message, QString::fromUtf8(c.reason)) << c.path.toStdString();
        else
            EXPECT_FALSE(opened.result.error().message.isEmpty()) << c.path.toStdString();
    }
}

TEST(EditorOpening, SavedProjectsOpenAgainWithTheSameEdits)
{
    const QString clip = colourClip(QStringLiteral("open-clip.mp4"), 2);
    EditorRig rig;
    Opened opened = openWithFakes(clip, rig);
    ASSERT_TRUE(opened.result);
    RecordingEditor &editor = **opened.result;
    editor.edits = {RecordingEdit::cut({1, 1.5}), RecordingEdit::mask({{0, 1}, {0.5, 0, 0.5, 1}})};
    editor.updateEdits(std::nullopt);
    editor.addText();
    rig.platform->answerText(QStringLiteral("Hello"));
    editor.saveProject();
    const QString project = QDir(scratchDir()).filePath(QStringLiteral("again"));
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
