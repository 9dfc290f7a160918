#include "platform/capture/FramePacer.h"

#include <algorithm>
#include <cmath>

namespace veltrim::capture {

FramePacer::FramePacer(int framesPerSecond)
    : m_period(1.0 / std::max(1, framesPerSecond))
{}

FramePacer::Next FramePacer::advance(double elapsed)
{
    Next next;
    next.tick = m_tick + 1;
    // The first tick that has not passed yet.
    const qint64 due = qint64(std::floor(elapsed / m_period)) + 1;
    if (due > next.tick) {
        next.skipped = due - next.tick;
        next.tick = due;
    }
    m_tick = next.tick;
    const double wait = next.tick * m_period - elapsed;
    next.waitMs = int(std::max(0.0, std::round(wait * 1000.0)));
    return next;
}

} // namespace veltrim::capture
