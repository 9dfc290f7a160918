#pragma once

// The way into the recording editor: at most one editor is open or being
// opened at a time, and quitting waits for nothing but its export.

#include "editor/RecordingEditor.h"

#include <memory>

namespace veltrim {

class EditorController
{
public:
    // True while the open editor exports (quitting is refused meanwhile).
    bool exporting() const;

    // The open editor, kept until its `closed` callback runs.
    std::unique_ptr<RecordingEditor> recordingEditor;
    // An editor is being opened.
    bool loadingRecordingEditor = false;
};

} // namespace veltrim
