#include "recording/DemoRecorder.h"

namespace veltrim {

// Recording is not built yet: the recorder stays idle, so a stop has nothing
// to end.

DemoRecorder::DemoRecorder() = default;
DemoRecorder::~DemoRecorder() = default;

void DemoRecorder::stop(double)
{}

} // namespace veltrim
