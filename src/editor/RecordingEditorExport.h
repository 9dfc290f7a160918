#pragma once

// The state of one running export of the editor. Internal to the editor.

#include "edit/RecordingEditOutput.h"
#include "editor/RecordingEditor.h"
#include "platform/core/InUse.h"

#include <QPromise>

#include <functional>
#include <memory>

namespace veltrim {

struct RecordingEditor::Export {
    QString destination;
    int selection = -1;         // the edit list's selection when it started
    QList<RecordingEdit> edits; // the list as it was when it started
    QString folder;             // "Veltrim-Edit-<UUID>" in the cache folder, marked in use
    InUse::Mark folderMark;
    QString temporary; // where the job renders, in `folder`
    std::shared_ptr<const RecordingEditOutput> output;
    std::unique_ptr<EditExportJob> job;
    QPromise<void> promise; // behind exportTask
    bool cancelled = false;
    bool publishing = false;    // the rendered copy is being put at the destination
    std::function<void()> then; // runs once the export has ended and cleaned up
};

} // namespace veltrim
