#pragma once

// When the next frame of a capture is due: frames fall on start + n/fps of
// the monotonic clock, so the rate holds over any length of time whatever
// the timer's granularity; a tick that passed while a frame took too long is
// skipped (and counted), not made up with a burst.
//
//   FramePacer pacer(30);
//   ... a frame at tick 0 ...
//   FramePacer::Next next = pacer.advance(secondsSinceStart);
//   dropped += next.skipped;
//   timer.start(next.waitMs);

#include <QtGlobal>

namespace veltrim::capture {

class FramePacer
{
public:
    explicit FramePacer(int framesPerSecond);

    struct Next {
        qint64 tick = 0;    // the tick to serve next
        qint64 skipped = 0; // ticks passed over
        int waitMs = 0;     // until it is due, whole milliseconds (rounded)
    };
    // After serving the current tick, `elapsed` seconds after the start.
    Next advance(double elapsed);
    qint64 tick() const { return m_tick; }

private:
    double m_period;
    qint64 m_tick = 0;
};

} // namespace veltrim::capture
