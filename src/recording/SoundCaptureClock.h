#pragma once

// When the sound of one capture stream was captured, told by the sound
// server's timing reports: a report says how many bytes the source had
// written into the stream by a moment, and how long before that moment the
// newest of them was captured, which dates every byte of the stream at the
// sample rate.
//
//   SoundCaptureClock clock(48000 * 8, 0.1);
//   clock.report({at, sourceLatency, writeIndex});   // each new report
//   const double until = clock.capturedUntil(readIndex, length, now);
//   if (clock.takeReportWanted()) ... ask the server for a fresh report ...
//
// Reports taken before the stream's first sound arrived are as wrong as the
// stream's own latency of that time (a sink's monitor, a resumed device
// begins delivering later than the stream was made): they are left out, and
// until a report taken after that sound comes, blocks count as captured when
// they arrive.
//
// A report is wrong the other way while a source catches up after the
// server stalled (a sink's monitor renders the stalled stretch at once): the
// server answers with the source's latency of a moment when part of that
// stretch is rendered and the count of bytes written of an earlier one, which
// dates the late sound up to the whole stall too late, and placed there it
// would leave a gap where it belongs. So a report that moves the stream's
// dates by more than `tolerance` counts only once a report at least
// `tolerance` later agrees with it (the source really skipped sound, or its
// clock ran away); until then the dates stay as they were, and a fresh report
// is wanted. Reports that move them less are followed at once, so a device's
// clock that runs a little fast or slow is followed as it drifts.
//
// Not thread-safe: one stream's blocks and reports come on one thread.

#include <cstdint>
#include <optional>

namespace veltrim {

class SoundCaptureClock
{
public:
    struct Report {
        double at = 0;            // system-uptime seconds at which the report was current
        double sourceLatency = 0; // seconds from capture to the source's output, at `at`
        int64_t writeIndex = 0;   // bytes the source had written into the stream by `at`
    };

    SoundCaptureClock(double bytesPerSecond, double tolerance);

    // A new report of the server (each one once).
    void report(const Report &report);
    // When the last of `length` bytes at `readIndex` of the stream, which
    // arrived at `now`, was captured: never later than `now`.
    double capturedUntil(int64_t readIndex, int64_t length, double now);
    // Whether a fresh report should be asked for now; true once per want.
    bool takeReportWanted();

private:
    // The uptime at which byte 0 of the stream would have been captured.
    struct Origin {
        double origin = 0;
        double reportedAt = 0;
    };

    double m_bytesPerSecond;
    double m_tolerance;
    std::optional<double> m_firstArrival;
    std::optional<double> m_origin;
    std::optional<Origin> m_candidate; // a report that moved the dates, until one agrees with it
    bool m_reportWanted = false;
};

} // namespace veltrim
