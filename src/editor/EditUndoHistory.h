#pragma once

// The editor's undo steps: earlier edit lists with the edit that was selected
// then, oldest first, at most 50. A step is pushed before every change of the
// list and popped by undo; nothing is redone.
//
//   history.record(edits, selected, gesture.get()); // before changing edits
//   ...
//   if (!history.isEmpty()) { restore(history.last()); history.removeLast(); }

#include "edit/RecordingEdit.h"
#include "editor/RecordingEditGesture.h"

#include <QList>

namespace veltrim {

struct EditUndoStep {
    QList<RecordingEdit> edits;
    int selection = -1; // -1: nothing was selected
};

class EditUndoHistory
{
public:
    static constexpr int limit = 50;

    // Pushes the list as it is before a change. With a gesture, only its
    // first change records a step (answers false for the others). At the
    // limit the oldest step is dropped.
    bool record(const QList<RecordingEdit> &edits, int selection, RecordingEditGesture *gesture = nullptr);

    bool isEmpty() const { return m_steps.isEmpty(); }
    int size() const { return int(m_steps.size()); }
    const EditUndoStep &last() const { return m_steps.last(); }
    void removeLast() { m_steps.removeLast(); }

private:
    QList<EditUndoStep> m_steps;
};

} // namespace veltrim
