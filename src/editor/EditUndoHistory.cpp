/*
 * Pushes undo steps; a gesture's recordedUndo flag lets only its first change record, and at the
 * limit the oldest step falls off.
 */
#include "editor/EditUndoHistory.h"

namespace veltrim {

bool EditUndoHistory::record(const QList<RecordingEdit> &edits, int selection, RecordingEditGesture *gesture)
{
    if (gesture) {
        if (gesture->recordedUndo)
            return false;
        gesture->recordedUndo = true;
    }
    if (m_steps.size() >= limit)
        m_steps.removeFirst();
    m_steps.append({edits, selection});
    return true;
}

} // namespace veltrim
