/*
 * Turns seconds since the start into tick numbers at a fixed period and tells how long to wait for
 * the next tick.
 */
#include "platform/capture/FramePacer.h"

#include <algorithm>
#include <cmath>

namespace veltrim::capture {

FramePacer::FramePacer(int framesPerSecond)
    : m_period(1.0 / std::max(1, framesPerSecond))
{}

FramePacer::Take FramePacer::take(double elapsed)
{
    const qint64 nearest = std::llround(elapsed / m_period);
    Take take;
    // At 30 fps after tick 4, elapsed 0.2 s rounds to 6, giving tick 6 with one skipped.
    take.tick = std::max(m_tick + 1, nearest);
    take.skipped = take.tick - (m_tick + 1);
    m_tick = take.tick;
    return take;
}

int FramePacer::waitMs(double elapsed) const
{
    const double wait = double(m_tick + 1) * m_period - elapsed;
    return int(std::max(0.0, std::ceil(wait * 1000.0 - 1e-9)));
}

} // namespace veltrim::capture
