// The editor and files: opening a recording or project, saving the project,
// exporting the edited copy, and closing the window.
#include "editor/RecordingEditor.h"

#include "common/AppLanguage.h"
#include "common/FileProblems.h"
#include "edit/RecordingEditExporter.h"
#include "edit/RecordingEditOutput.h"
#include "edit/RecordingEditProject.h"
#include "editor/EditExportRenderJob.h"
#include "editor/EditorLog.h"
#include "editor/EditorSymbols.h"
#include "editor/MpvEditPlayer.h"
#include "editor/QtEditorPlatform.h"
#include "editor/RecordingEditorExport.h"
#include "editor/RecordingEditorWindow.h"
#include "platform/core/ApplicationEnd.h"
#include "platform/core/InUse.h"
#include "platform/core/Paths.h"
#include "settings/Neon.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include <cerrno>

namespace veltrim {

// ------------------------------------------------------------ opening

RecordingEditor::Services RecordingEditor::defaultServices()
{
    Services services;
    services.player = std::make_unique<MpvEditPlayer>();
    services.platform = std::make_shared<QtEditorPlatform>();
    services.exporter = EditExportRenderJob::starter();
    return services;
}

namespace {

// Hands the outcome of an opening from its thread to the main thread, to a
// receiver there that may be gone by then: the receiver forgets itself here
// when it is destroyed, under the lock under which the outcome is posted to
// it, so nothing is ever posted to a destroyed object.
struct OpeningHandoff {
    std::mutex mutex;
    QObject *receiver = nullptr;
};

Error errorOf(const EditError &error)
{
    return Error{error.domain(), error.code(), error.localizedDescription()};
}

// The reads of openings under way. The application waits for them before it
// goes: a read still running while the program's logging, settings store
// and other statics are taken down would crash it on its way out. Never
// destroyed, as a read may end during the process's exit.
struct Readers {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

Readers &readers()
{
    static auto *r = new Readers;
    return *r;
}

void waitForReaders()
{
    Readers &r = readers();
    std::unique_lock lock(r.mutex);
    r.ended.wait(lock, [&r] { return r.running == 0; });
}

void readerEnded()
{
    Readers &r = readers();
    const std::lock_guard lock(r.mutex);
    --r.running;
    r.ended.notify_all();
}

} // namespace

RecordingEditor::Loaded RecordingEditor::load(const QString &path)
{
    const QString file = QFileInfo(path).absoluteFilePath();
    if (!RecordingEditProject::isProjectFile(file))
        return {file, probeRecording(file), {}, std::nullopt};
    const RecordingEditProject project = RecordingEditProject::open(file);
    const QString recording = project.sourceURL();
    RecordingMediaFacts facts = probeRecording(recording, true);
    QList<RecordingEdit> restored = project.restoreEdits(facts.duration);
    return {recording, std::move(facts), std::move(restored), file};
}

void RecordingEditor::open(const QString &path, const QString &accessDirectory, QObject *context, Opened opened)
{
    open(path, accessDirectory, context, std::move(opened), &RecordingEditor::defaultServices);
}

void RecordingEditor::open(const QString &path, const QString &accessDirectory, QObject *context, Opened opened,
                           std::function<Services()> services, Loader loader)
{
    Q_UNUSED(accessDirectory)
    auto *receiver = new QObject(context);
    auto handoff = std::make_shared<OpeningHandoff>();
    handoff->receiver = receiver;
    QObject::connect(receiver, &QObject::destroyed, [handoff] {
        const std::lock_guard lock(handoff->mutex);
        handoff->receiver = nullptr;
    });

    // Built on the main thread once the file has been read: widgets and the
    // player live there.
    const auto finish = [receiver, opened = std::move(opened), services = std::move(services),
                         path](const std::optional<Loaded> &loaded, const std::optional<EditError> &failure) {
        receiver->deleteLater();
        if (failure) {
            qCDebug(lcEditor) << "could not open" << path << failure->localizedDescription();
            opened(errorOf(*failure));
            return;
        }
        std::unique_ptr<RecordingEditor> editor;
        try {
            editor = std::make_unique<RecordingEditor>(loaded->source, loaded->media, loaded->edits, services());
        } catch (const EditError &error) {
            qCDebug(lcEditor) << "could not build the editor for" << path << error.localizedDescription();
            opened(errorOf(error));
            return;
        }
        if (loaded->projectFile) {
            editor->projectFile = loaded->projectFile;
            editor->updateWindowTitle();
        }
        opened(std::move(editor));
    };

    // A thread of its own that the main thread never waits for: a read on a
    // file system that hangs holds only this thread. The application waits
    // for it when it goes, before its teardown.
    struct Reading {
        std::shared_ptr<OpeningHandoff> handoff;
        QString path;
        Loader loader;
        std::function<void(const std::optional<Loaded> &, const std::optional<EditError> &)> finish;
    };
    auto reading = std::make_unique<Reading>(Reading{handoff, path, std::move(loader), finish});
    const auto read = [](Reading &job) {
        std::optional<Loaded> loaded;
        std::optional<EditError> failure;
        try {
            loaded = job.loader(job.path);
        } catch (const EditError &error) {
            failure = error;
        } catch (const std::bad_alloc &) {
            failure = EditError::system(ENOMEM, job.path);
        }
        const std::lock_guard lock(job.handoff->mutex);
        if (job.handoff->receiver)
            QMetaObject::invokeMethod(
                job.handoff->receiver, [finish = job.finish, loaded, failure] { finish(loaded, failure); },
                Qt::QueuedConnection);
    };
    atApplicationEnd(&waitForReaders);
    {
        const std::lock_guard lock(readers().mutex);
        ++readers().running;
    }
    try {
        std::thread([read, job = std::move(reading)]() mutable {
            read(*job);
            // Everything the read held goes before the application may.
            job.reset();
            readerEnded();
        }).detach();
    } catch (const std::system_error &error) {
        readerEnded();
        // No thread to be had: the opening fails, answering later as always.
        const EditError failure = EditError::system(error.code().value(), path);
        QMetaObject::invokeMethod(
            receiver, [finish, failure] { finish(std::nullopt, failure); }, Qt::QueuedConnection);
    }
}

// ------------------------------------------------------------ project

namespace {

// The chosen name with the suffix appended unless it already ends with it
// (in any letter case).
QString withSuffix(const QString &path, const QString &suffix)
{
    if (path.endsWith(u'.' + suffix, Qt::CaseInsensitive))
        return path;
    return path + u'.' + suffix;
}

// Whether two paths name the same file: the same path once links and dots
// are resolved, or the same file number on the same volume.
bool sameFile(const QString &a, const QString &b)
{
    if (resolvedPath(a) == resolvedPath(b))
        return true;
    struct stat first {
    }, second{};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

} // namespace

void RecordingEditor::saveProject()
{
    presentProjectSave(nullptr);
}

void RecordingEditor::presentProjectSave(std::function<void()> completion)
{
    if (exportTask || m_sheetOpen)
        return;
    endEditing();
    stopDrawing();
    pausePlayback();
    if (projectFile) {
        writeProject(*projectFile, completion);
        return;
    }
    const QFileInfo recording(source);
    const EditorSaveChooser chooser{recording.absolutePath(), recording.completeBaseName(),
                                    AppLanguage::text("Veltrim project"), RecordingEditProject::fileExtension()};
    openSheet();
    QPointer<RecordingEditor> self(this);
    m_platform->chooseSaveFile(m_window, chooser, [self, completion](std::optional<QString> path) {
        if (!self)
            return;
        self->closeSheet();
        if (path)
            self->writeProject(withSuffix(*path, RecordingEditProject::fileExtension()), completion);
    });
}

void RecordingEditor::writeProject(const QString &to, std::function<void()> completion)
{
    try {
        // A project never replaces the recording it edits.
        if (sameFile(to, source))
            throw RecordingEditExporter::error(AppLanguage::text("Choose a new filename for the project."));
        // Never a file that could not be opened again.
        const RecordingEditProject project(source, edits);
        project.checkRestorable(duration);
        project.write(to);
    } catch (const EditError &error) {
        qCDebug(lcEditor) << "project not written" << to << error.localizedDescription();
        status->setText(error.localizedDescription());
        return;
    }
    projectFile = to;
    savedEdits = edits;
    updateWindowTitle();
    status->setText(AppLanguage::text("Project saved") + QStringLiteral(" \u00B7 ") + QFileInfo(to).fileName());
    if (completion)
        completion();
}

// ------------------------------------------------------------ export

void RecordingEditor::watchExports()
{
    // Cancelling exportTask, from the export button or from outside, stops
    // the job; the export then ends through its failure path.
    connect(&m_exportWatcher, &QFutureWatcher<void>::canceled, this, [this] {
        if (!m_export || m_export->cancelled)
            return;
        m_export->cancelled = true;
        if (m_export->job)
            m_export->job->cancel();
    });
}

void RecordingEditor::save()
{
    if (exportTask) {
        exportTask->cancel();
        return;
    }
    if (edits.isEmpty())
        return;
    endEditing();
    stopDrawing();
    pausePlayback();
    const QFileInfo recording(source);
    const EditorSaveChooser chooser{recording.absolutePath(),
                                    recording.completeBaseName() + QStringLiteral("-edited.mp4"),
                                    AppLanguage::text("MPEG-4 movie"), QStringLiteral("mp4")};
    openSheet();
    QPointer<RecordingEditor> self(this);
    m_platform->chooseSaveFile(m_window, chooser, [self](std::optional<QString> path) {
        if (!self)
            return;
        self->closeSheet();
        if (path)
            self->exportTo(withSuffix(*path, QStringLiteral("mp4")));
    });
}

void RecordingEditor::exportTo(const QString &destination)
{
    if (exportTask)
        return;
    for (QWidget *control : std::as_const(editingControls))
        control->setEnabled(false);
    m_export = std::make_unique<Export>();
    m_export->destination = destination;
    m_export->selection = selectedIndex();
    m_export->edits = edits;
    setButtonAppearance(exportButton, AppLanguage::text("Cancel export"), QStringLiteral("xmark.circle"));
    exportButton->setIcon(editorSymbol(QStringLiteral("xmark.circle"), QColor(8, 12, 16)));
    status->setText(AppLanguage::text("Saving edited copy…"));
    m_export->promise.start();
    exportTask = m_export->promise.future();
    m_exportWatcher.setFuture(*exportTask);
    updatePlacementControls(false);
    refreshPlayback();
    QTimer::singleShot(0, this, &RecordingEditor::runExport);
}

void RecordingEditor::runExport()
{
    if (!m_export)
        return;
    Export &job = *m_export;
    if (job.cancelled) {
        finishExport(EditError(QStringLiteral("Veltrim"), 0, QString()));
        return;
    }
    // Rendered into the cache folder: an hour of video does not belong in
    // a memory-backed /tmp, and the render folder sits there too. The
    // export's own folder is marked in use while it exists, so that another
    // copy of the program starting meanwhile does not take it for a
    // leftover of a crash.
    const QString cache = Paths::cacheDir();
    const QString folder =
        QDir(cache).filePath(exportFolderPrefix() + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    {
        const InUse::Making making(cache);
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) {
            finishExport(EditError::system(errno, folder));
            return;
        }
        job.folderMark = InUse::Mark::take(folder);
    }
    job.folder = folder;
    job.temporary = QDir(folder).filePath(QStringLiteral("export.mp4"));
    try {
        QList<QString> protectedFiles{source};
        if (projectFile)
            protectedFiles.append(*projectFile);
        job.output = std::make_shared<RecordingEditOutput>(job.destination, protectedFiles);
        if (!m_exporter)
            throw RecordingEditExporter::error(AppLanguage::text("Could not start saving the video."));
        job.job = m_exporter({source, duration, job.edits, job.temporary});
        if (!job.job)
            throw RecordingEditExporter::error(AppLanguage::text("Could not start saving the video."));
    } catch (const EditError &error) {
        finishExport(error);
        return;
    }
    EditExportJob *work = job.job.get();
    connect(work, &EditExportJob::progressed, this, [this](double fraction) {
        if (!m_export || m_export->cancelled)
            return;
        const int percent = int(std::clamp(fraction, 0.0, 1.0) * 100);
        status->setText(AppLanguage::text("Saving edited copy…") + u' ' + QLocale().toString(percent) + u'%');
    });
    connect(work, &EditExportJob::failed, this, [this](const EditError &error) { finishExport(error); });
    connect(work, &EditExportJob::finished, this, [this] {
        if (!m_export)
            return;
        if (m_export->cancelled) {
            finishExport(EditError(QStringLiteral("Veltrim"), 0, QString()));
            return;
        }
        publishExport();
    });
    work->start();
}

void RecordingEditor::publishExport()
{
    // Copying an hour of video takes a while: done on a pool thread, the
    // outcome handed back to the main thread.
    m_export->publishing = true;
    const std::shared_ptr<const RecordingEditOutput> output = m_export->output;
    const QString rendered = m_export->temporary;
    QPointer<RecordingEditor> self(this);
    QThreadPool::globalInstance()->start([self, output, rendered] {
        std::optional<EditError> failure;
        try {
            output->publish(rendered);
        } catch (const EditError &error) {
            failure = error;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, failure] {
                if (self)
                    self->finishExport(failure);
            },
            Qt::QueuedConnection);
    });
}

void RecordingEditor::finishExport(const std::optional<EditError> &error)
{
    if (!m_export)
        return;
    std::unique_ptr<Export> done = std::move(m_export);
    if (error) {
        const QString message =
            done->cancelled ? AppLanguage::text("Export cancelled.") : exportFailureText(*error, *done);
        qCDebug(lcEditor) << "export ended:" << error->localizedDescription() << "cancelled:" << done->cancelled;
        status->setText(message);
    } else {
        const QString saved =
            AppLanguage::text("Saved") + QStringLiteral(": ") + QFileInfo(done->destination).fileName();
        status->setText(saved);
        // Nothing could show the folder: the line says so, unless it tells
        // of something newer by then.
        QPointer<RecordingEditor> self(this);
        const QString folder = QFileInfo(done->destination).absolutePath();
        m_platform->reveal(done->destination, [self, saved, folder](bool shown) {
            if (shown || !self || self->status->text() != saved)
                return;
            self->status->setText(saved + QStringLiteral(" \u00B7 ") +
                                  AppLanguage::text("Could not open the folder %1.").arg(folder));
        });
    }
    if (!done->folder.isEmpty())
        QDir(done->folder).removeRecursively();
    done->folderMark.release();
    // The job may still be delivering the signal that got us here.
    if (done->job)
        done->job.release()->deleteLater();
    m_exportWatcher.setFuture(QFuture<void>());
    done->promise.finish();
    exportTask.reset();
    for (QWidget *control : std::as_const(editingControls))
        control->setEnabled(true);
    setButtonAppearance(exportButton, AppLanguage::text("Export video…"), QStringLiteral("square.and.arrow.up"));
    exportButton->setIcon(editorSymbol(QStringLiteral("square.and.arrow.up"), QColor(8, 12, 16)));
    updateEdits(done->selection);
    refreshPlayback();
    if (done->then)
        done->then();
}

QString RecordingEditor::exportFailureText(const EditError &error, const Export &job) const
{
    const QFileInfo destination(job.destination);
    // Until the copy is put in place everything is written in the cache
    // folder; then beside the destination.
    const QString folder = job.publishing ? destination.absolutePath() : Paths::cacheDir();
    if (FileProblems::isFullDisk(error.domain(), error.code()))
        return QStringLiteral("\u201C%1\u201D: %2").arg(destination.fileName(), FileProblems::fullDiskText(folder));
    const bool usersFile = error.path().isEmpty() || sameFile(error.path(), source) ||
                           sameFile(error.path(), destination.absoluteFilePath());
    if (error.domain() == QLatin1String("POSIX") && !usersFile)
        return FileProblems::describe(error.code(), destination.fileName(), folder);
    // FFmpeg's words about the files the export writes for itself.
    const QString text = error.localizedDescription();
    for (const QString &internal : {RecordingEditExporter::renderFileName(), QFileInfo(job.temporary).fileName(),
                                    RecordingEditOutput::stagedName()}) {
        const QString named = QStringLiteral("\u201C%1\u201D").arg(internal);
        if (!internal.isEmpty() && text.startsWith(named))
            return QStringLiteral("\u201C%1\u201D").arg(destination.fileName()) + text.mid(named.size());
    }
    return text;
}

void RecordingEditor::cancelExport(std::function<void()> then)
{
    if (!m_export) {
        if (then)
            then();
        return;
    }
    m_export->then = std::move(then);
    if (exportTask)
        exportTask->cancel();
}

void RecordingEditor::removeLeftovers()
{
    const QString cache = Paths::cacheDir();
    // Deleting gigabytes takes a moment: not on the main thread.
    QThreadPool::globalInstance()->start([cache] {
        InUse::removeUnused(cache, {exportFolderPrefix(), RecordingEditExporter::renderFolderPrefix()});
        // Earlier versions rendered their temporary copies one folder down,
        // and did not mark them.
        InUse::removeUnused(QDir(cache).filePath(QStringLiteral("Veltrim")), {exportFolderPrefix()});
    });
}

// ------------------------------------------------------------ closing

bool RecordingEditor::canClose(std::function<void()> then)
{
    if (exportTask || m_sheetOpen)
        return false;
    endEditing();
    if (edits == savedEdits)
        return true;
    m_window->raise();
    m_window->activateWindow();
    const EditorCloseSheet sheet{AppLanguage::text("Close without saving your edits?"),
                                 AppLanguage::text("Save project…"), AppLanguage::text("Keep editing"),
                                 AppLanguage::text("Discard edits")};
    openSheet();
    QPointer<RecordingEditor> self(this);
    m_platform->askToClose(m_window, sheet, [self, then](EditorCloseAnswer answer) {
        if (!self)
            return;
        self->closeSheet();
        switch (answer) {
        case EditorCloseAnswer::saveProject:
            // After the question has gone.
            QTimer::singleShot(0, self, [self, then] {
                if (self)
                    self->presentProjectSave(then);
            });
            break;
        case EditorCloseAnswer::keepEditing:
            break;
        case EditorCloseAnswer::discardEdits:
            self->savedEdits = self->edits;
            then();
            break;
        }
    });
    return false;
}

bool RecordingEditor::canQuit(std::function<void()> then)
{
    if (!m_sheetOpen)
        return canClose(std::move(then));
    if (edits == savedEdits)
        return true;
    // The open question or chooser is answered first: it may be the one
    // that saves the edits.
    m_window->raise();
    m_window->activateWindow();
    return false;
}

bool RecordingEditor::windowShouldClose()
{
    QPointer<RecordingEditor> self(this);
    return canClose([self] {
        if (self)
            self->m_window->closeDirectly();
    });
}

void RecordingEditor::windowWillClose()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    playAfterSeek = false;
    m_player->pause();
    ++seekGeneration;
    m_player->removeItem();
    if (!closed)
        return;
    // On the next turn, so that the owner may delete the editor from it.
    QPointer<RecordingEditor> self(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
            if (!self || !self->closed)
                return;
            // A copy runs: the owner may delete the editor, and with it
            // `closed`, while the callback still runs.
            const std::function<void()> callback = self->closed;
            callback();
        },
        Qt::QueuedConnection);
}

} // namespace veltrim
