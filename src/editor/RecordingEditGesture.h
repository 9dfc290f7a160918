#pragma once

#include <memory>

namespace veltrim {

// One mouse gesture in the editor (a press, its drags and its release). Every
// change the gesture causes carries the same object, and the undo history
// records a step only for the first of them, so a whole drag, resize or
// slider movement undoes in one step.
class RecordingEditGesture
{
public:
    bool recordedUndo = false;
};

using RecordingEditGesturePtr = std::shared_ptr<RecordingEditGesture>;

} // namespace veltrim
