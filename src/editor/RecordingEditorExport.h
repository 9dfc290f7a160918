#pragma once

// The state of one running export of the editor. Internal to the editor.

#include "edit/RecordingEditOutput.h"
#include "editor/RecordingEditor.h"

#include <QPromise>

#include <memory>

namespace veltrim {

struct RecordingEditor::Export {
    QString destination;
    int selection = -1;         // the edit list's selection when it started
    QList<RecordingEdit> edits; // the list as it was when it started
    QString temporary;          // where the job renders
    std::shared_ptr<const RecordingEditOutput> output;
    std::unique_ptr<EditExportJob> job;
    QPromise<void> promise; // behind exportTask
    bool cancelled = false;
};

} // namespace veltrim
