#include "editor/EditorController.h"

namespace veltrim {

bool EditorController::exporting() const
{
    return recordingEditor && recordingEditor->exportTask.has_value();
}

void EditorController::cancelExport(std::function<void()> then)
{
    if (exporting())
        recordingEditor->cancelExport(std::move(then));
    else if (then)
        then();
}

} // namespace veltrim
