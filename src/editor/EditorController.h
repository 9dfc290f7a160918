#pragma once

// The way into the recording editor: at most one editor is open or being
// opened at a time, and quitting waits for nothing but its export.

#include "editor/RecordingEditor.h"

#include <functional>
#include <memory>

namespace veltrim {

class EditorController
{
public:
    // True while the open editor exports (quitting is refused meanwhile).
    bool exporting() const;
    // Ends the open editor's export as its Cancel does, then calls `then`
    // (at once when none runs).
    void cancelExport(std::function<void()> then);
    // Removes the export and render folders earlier runs left behind.
    void removeLeftovers() { RecordingEditor::removeLeftovers(); }

    // The open editor, kept until its `closed` callback runs.
    std::unique_ptr<RecordingEditor> recordingEditor;
    // An editor is being opened.
    bool loadingRecordingEditor = false;
};

} // namespace veltrim
