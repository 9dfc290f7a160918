/*
 * Dates one sound stream's blocks from the server's reports: report() turns each report into an
 * origin, the uptime at which byte 0 was captured, and capturedUntil() adds a block's end in
 * seconds to that origin, capped at the block's arrival. Reports count only once the first
 * capturedUntil() call has stamped the first arrival.
 */
#include "recording/SoundCaptureClock.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace veltrim {

SoundCaptureClock::SoundCaptureClock(double bytesPerSecond, double tolerance)
    : m_bytesPerSecond(bytesPerSecond)
    , m_tolerance(tolerance)
{}

void SoundCaptureClock::report(const Report &report)
{
    if (!m_firstArrival || report.at < *m_firstArrival)
        return;
    // At 384000 bytes per second, a report at 10.0 s with 0.02 s latency and 384000 bytes written
    // gives 10.0 - 0.02 - 1.0 = 8.98.
    const double origin = report.at - report.sourceLatency - double(report.writeIndex) / m_bytesPerSecond;
    const auto near = [this](double a, double b) { return std::abs(a - b) <= m_tolerance; };
    const bool confirmed =
        m_candidate && near(origin, m_candidate->origin) && report.at - m_candidate->reportedAt >= m_tolerance;
    if (!m_origin || near(origin, *m_origin) || confirmed) {
        m_origin = origin;
        m_candidate.reset();
        return;
    }
    if (!m_candidate || !near(origin, m_candidate->origin))
        m_candidate = Origin{origin, report.at};
    m_reportWanted = true;
}

double SoundCaptureClock::capturedUntil(int64_t readIndex, int64_t length, double now)
{
    // The first block also asks for a report, the first that can be accepted.
    if (!m_firstArrival) {
        m_firstArrival = now;
        m_reportWanted = true;
        return now;
    }
    if (!m_origin)
        return now;
    return std::min(now, *m_origin + double(readIndex + length) / m_bytesPerSecond);
}

bool SoundCaptureClock::takeReportWanted()
{
    return std::exchange(m_reportWanted, false);
}

} // namespace veltrim
