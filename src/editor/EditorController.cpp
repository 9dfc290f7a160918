#include "editor/EditorController.h"

namespace veltrim {

bool EditorController::exporting() const
{
    return recordingEditor && recordingEditor->exportTask.has_value();
}

} // namespace veltrim
