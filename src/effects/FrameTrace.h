#pragma once

#include <QPointF>

class QWidget;

namespace veltrim::FrameTrace {

// A timing trace of the click effects for the benchmarks, off unless the
// environment variable VELTRIM_TRACE_FILE names a file. Each press that gets
// an effect appends one line to that file:
//
//   click <press time> <frame time>
//
// both on the media clock (CLOCK_MONOTONIC seconds): when the mouse monitor
// delivered the press, and when the first frame that draws the new effect
// had been painted and handed to the window system.

bool enabled();

// The press being answered (its MouseEvent::time).
void pressReceived(double time);

// The effect of the press just received was added at `at` (view
// coordinates) to the layer tree that `view` shows.
void effectShown(QWidget *view, QPointF at);

} // namespace veltrim::FrameTrace
