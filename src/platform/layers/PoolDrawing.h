#pragma once

#include <functional>

namespace veltrim {

// Runs `draw` (QPainter work on images only, never on widgets) as one task
// on a thread of Qt's global thread pool and waits for it. Qt's raster
// engine spreads every large fill over that pool when it is drawn from any
// other thread, which for a few antialiased shapes a frame means thousands
// of thread hand-offs a second; on a pool thread it fills in place. When the
// pool has no free thread (or the caller is one of its threads), `draw` runs
// here. Returns whether it ran on the pool.
bool drawOnPoolThread(const std::function<void()> &draw);

} // namespace veltrim
