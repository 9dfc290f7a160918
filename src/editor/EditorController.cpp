/*
 * Opens at most one recording editor through the asynchronous RecordingEditor::open, owns it until
 * its window closes, and passes quit checks and export cancellation on to it.
 * loadingRecordingEditor covers the time before the open answers, so busy() refuses a second open
 * meanwhile.
 */
#include "editor/EditorController.h"

#include <QPointer>

namespace veltrim {

bool EditorController::exporting() const
{
    return recordingEditor && recordingEditor->exportTask.has_value();
}

void EditorController::open(const QString &path, std::function<void(Result<void>)> opened, std::function<void()> closed)
{
    if (busy())
        return;
    loadingRecordingEditor = true;
    // The open answers later; the guarded pointer lets the callback return quietly if the
    // controller was destroyed by then.
    QPointer<EditorController> self(this);
    RecordingEditor::open(
        path, {}, this,
        [self, opened = std::move(opened), closed = std::move(closed)](Result<std::unique_ptr<RecordingEditor>> made) {
            if (!self)
                return;
            if (!made) {
                self->loadingRecordingEditor = false;
                if (opened)
                    opened(made.error());
                return;
            }
            // Set before the controller takes ownership, so the editor's own close resets
            // recordingEditor; `closed` still runs when the controller is already gone.
            made.value()->closed = [self, closed] {
                if (self)
                    self->recordingEditor.reset();
                if (closed)
                    closed();
            };
            self->recordingEditor = std::move(made.value());
            self->recordingEditor->show();
            self->loadingRecordingEditor = false;
            if (opened)
                opened(Result<void>{});
        },
        services, loader);
}

bool EditorController::mayQuit(std::function<void()> then)
{
    return !recordingEditor || recordingEditor->canQuit(std::move(then));
}

void EditorController::cancelExport(std::function<void()> then)
{
    if (exporting())
        recordingEditor->cancelExport(std::move(then));
    else if (then)
        then();
}

} // namespace veltrim
