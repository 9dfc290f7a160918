// The editor's export through the real exporter: the job's progress and end
// as the editor hears them, a rendered copy published at the destination,
// and the faults of the export path (a recording moved away since it was
// opened, a full disk at the destination): the message, nothing partial at
// the destination, no render folder or temporary copy left, the recording
// unchanged.
#include "EditorFakes.h"
#include "MediaFixtures.h"
#include "OpenEditor.h"

#include "common/FileProblems.h"
#include "edit/RecordingEditExporter.h"
#include "editor/EditExportRenderJob.h"
#include "platform/core/Paths.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QLabel>
#include <QSignalSpy>

#include <cerrno>
#include <cstring>

using namespace veltrim;
using namespace veltrim::test;

namespace {

QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Render folders and temporary copies anywhere in the cache folder.
QStringList leftovers()
{
    QStringList found;
    QDirIterator it(Paths::cacheDir(),
                    {RecordingEditExporter::renderFolderPrefix() + u'*', QStringLiteral("Veltrim-Edit-*")},
                    QDir::AllEntries | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

// An editor over `recording` with a fake player and desktop and the real
// exporter.
struct RealExport {
    std::shared_ptr<FakeEditorPlatform> platform = std::make_shared<FakeEditorPlatform>();
    std::unique_ptr<RecordingEditor> editor;

    explicit RealExport(const QString &recording)
    {
        auto opened = openEditor(recording, [this] {
            return RecordingEditor::Services{std::make_unique<FakeEditPlayer>(), platform,
                                             EditExportRenderJob::starter()};
        });
        if (!opened) {
            ADD_FAILURE() << opened.error().message.toStdString();
            return;
        }
        editor = std::move(*opened);
    }

    // Exports to `destination` and waits (by events) for the end; the
    // status line then.
    QString exportTo(const QString &destination)
    {
        editor->exportTo(destination);
        QDeadlineTimer deadline(120000);
        while (editor->exportTask && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(editor->exportTask) << "the export did not end";
        EXPECT_TRUE(RecordingEditExporter::waitForStoppedRenders(30000));
        return editor->status->text();
    }
};

// One attempt of a job as the test drives it.
struct DrivenAttempt final : RecordingEditExportOperation {
    QString output;
    Handlers handlers;
    void start(const QString &to, Handlers given) override
    {
        output = to;
        handlers = std::move(given);
    }
};

} // namespace

TEST(EditExportRenderJob, PassesTheJobsProgressAndEndOn)
{
    const QDir folder(scratchDir());
    DrivenAttempt *attempt = nullptr;
    RecordingEditExportJob::Environment environment;
    environment.renderParent = folder.path();
    environment.makeOperation = [&attempt] {
        auto made = std::make_unique<DrivenAttempt>();
        attempt = made.get();
        return made;
    };
    const QString to = folder.filePath(QStringLiteral("adapter-render.mp4"));
    EditExportRenderJob job({QStringLiteral("/rec.mp4"), 10, {}, to}, environment);
    QSignalSpy progressed(&job, &EditExportJob::progressed);
    QSignalSpy finished(&job, &EditExportJob::finished);
    QList<EditError> failed;
    QObject::connect(&job, &EditExportJob::failed, [&failed](const EditError &error) { failed.append(error); });
    job.start();
    ASSERT_TRUE(attempt);
    attempt->handlers.progress(0.3);
    attempt->handlers.progress(0.3);
    attempt->handlers.progress(0.6);
    ASSERT_EQ(progressed.size(), 2) << "only rises";
    EXPECT_DOUBLE_EQ(progressed[1][0].toDouble(), 0.6);
    QFile rendered(attempt->output);
    ASSERT_TRUE(rendered.open(QIODevice::WriteOnly));
    rendered.write("movie");
    rendered.close();
    attempt->handlers.ended(std::nullopt);
    EXPECT_TRUE(finished.isEmpty()) << "the end comes from the event loop";
    QApplication::processEvents();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_TRUE(QFile::exists(to));

    // Cancelled: the cancellation error, once the render folder has gone.
    EditExportRenderJob cancelled({QStringLiteral("/rec.mp4"), 10, {}, to + u'2'}, environment);
    QList<EditError> cancelFailed;
    QObject::connect(&cancelled, &EditExportJob::failed,
                     [&cancelFailed](const EditError &error) { cancelFailed.append(error); });
    cancelled.start();
    const QString renderFolder = cancelled.job().renderFolder();
    EXPECT_TRUE(QFileInfo::exists(renderFolder));
    cancelled.cancel();
    EXPECT_FALSE(QFileInfo::exists(renderFolder));
    QApplication::processEvents();
    ASSERT_EQ(cancelFailed.size(), 1);
    EXPECT_TRUE(RecordingEditExporter::isCancellation(cancelFailed[0]));
}

TEST(EditorRealExport, RendersAndPublishesTheEditedCopy)
{
    const QString clip = colourClip(QStringLiteral("real-export.mp4"), 3);
    const QByteArray before = digest(clip);
    RealExport rig(clip);
    ASSERT_TRUE(rig.editor);
    rig.editor->edits = {RecordingEdit::cut({1, 2}), RecordingEdit::mask({{0, 3}, {0.5, 0.5, 0.5, 0.5}})};
    rig.editor->updateEdits(std::nullopt);
    const QString destination = QDir(scratchDir()).filePath(QStringLiteral("real-export-edited.mp4"));

    EXPECT_EQ(rig.exportTo(destination), QStringLiteral("Saved: real-export-edited.mp4"));
    EXPECT_EQ(rig.platform->revealed, QStringList{destination});
    EXPECT_NEAR(probeRecording(destination).duration, 2, 0.05) << "one second cut";
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
    EXPECT_EQ(digest(clip), before);
}

// A recording moved away after it was opened: the export's own message, and
// the recording where it went, untouched.
TEST(EditorRealExport, ARecordingMovedAwayFailsWithItsMessage)
{
    const QDir folder(scratchDir());
    const QString clip = folder.filePath(QStringLiteral("moving.mp4"));
    ASSERT_TRUE(QFile::copy(colourClip(QStringLiteral("real-export.mp4"), 3), clip));
    const QByteArray before = digest(clip);
    RealExport rig(clip);
    ASSERT_TRUE(rig.editor);
    rig.editor->edits = {RecordingEdit::cut({1, 2})};
    const QString moved = folder.filePath(QStringLiteral("moved.mp4"));
    ASSERT_TRUE(QFile::rename(clip, moved));
    const QString destination = folder.filePath(QStringLiteral("moving-edited.mp4"));

    EXPECT_EQ(rig.exportTo(destination), QStringLiteral("This file is not a movie that Veltrim can open."));
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_TRUE(rig.platform->revealed.isEmpty());
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
    EXPECT_EQ(digest(moved), before);
    // The editor is whole again: it exports once the recording is back.
    ASSERT_TRUE(QFile::rename(moved, clip));
    EXPECT_EQ(rig.exportTo(destination), QStringLiteral("Saved: moving-edited.mp4"));
}

// A destination on a full disk: the message names the copy and the folder
// that has no room, and nothing is left at the destination nor beside it.
TEST(EditorRealExport, AFullDiskAtTheDestinationLeavesNothing)
{
    const QString full = QDir(scratchDir()).filePath(QStringLiteral("full-disk"));
    SmallDisk disk(full);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    // Noise does not compress: its edited copy is larger than the disk.
    const QString noise =
        makeMedia(QStringLiteral("real-export-noise.mp4"),
                  {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("nullsrc=s=320x180:r=30:d=2,geq=lum='random(1)*255':cb=128:cr=128"),
                   QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                   QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
    const QByteArray before = digest(noise);
    RealExport rig(noise);
    ASSERT_TRUE(rig.editor);
    rig.editor->edits = {RecordingEdit::cut({0.5, 0.6})};

    const QString status = rig.exportTo(full + QStringLiteral("/noise-edited.mp4"));
    EXPECT_EQ(status, QStringLiteral("\u201Cnoise-edited.mp4\u201D: ") + FileProblems::fullDiskText(full));
    EXPECT_TRUE(QDir(full).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_TRUE(rig.platform->revealed.isEmpty());
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
    EXPECT_EQ(digest(noise), before);
}
