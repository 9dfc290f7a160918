#pragma once

// The way into the recording editor: at most one editor is open or being
// opened at a time, the file is read without holding the main thread, and
// quitting waits for its export and asks before unsaved edits are lost.
//
//   EditorController editor;
//   if (!editor.busy())
//       editor.open(path, [](Result<void> shown) { if (!shown) alert(shown.error().message); },
//                   [] { /* the window has closed */ });

#include "editor/RecordingEditor.h"
#include "platform/core/Result.h"

#include <QObject>

#include <functional>
#include <memory>

namespace veltrim {

class EditorController : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // True while the open editor exports (quitting is refused meanwhile).
    bool exporting() const;
    // An editor is open or being opened.
    bool busy() const { return recordingEditor || loadingRecordingEditor; }

    // Opens a recording or project in a new editor and shows it. Returns at
    // once, with loadingRecordingEditor set until the opening has ended;
    // then `opened` runs with nothing when the editor is shown, or with the
    // reason it could not open; `closed` runs once its window has closed
    // and it is gone. Does nothing while busy().
    void open(const QString &path, std::function<void(Result<void>)> opened, std::function<void()> closed);
    // Whether the program may quit now as far as the editor goes: true
    // without an editor or with nothing unsaved. With unsaved edits the
    // editor asks its question before closing ("Close without saving your
    // edits?") and the answer is false; `then` runs once the edits have
    // been saved (Save project…) or discarded (Discard edits), while "Keep
    // editing", a dismissed chooser or a failed save end the quit there.
    bool mayQuit(std::function<void()> then);
    // Ends the open editor's export as its Cancel does, then calls `then`
    // (at once when none runs).
    void cancelExport(std::function<void()> then);
    // Removes the export and render folders earlier runs left behind.
    void removeLeftovers() { RecordingEditor::removeLeftovers(); }

    // The open editor, kept until its `closed` callback runs.
    std::unique_ptr<RecordingEditor> recordingEditor;
    // An editor is being opened.
    bool loadingRecordingEditor = false;

    // How editors are made and files read: the program's own unless tests
    // say otherwise.
    std::function<RecordingEditor::Services()> services = &RecordingEditor::defaultServices;
    RecordingEditor::Loader loader = &RecordingEditor::load;
};

} // namespace veltrim
