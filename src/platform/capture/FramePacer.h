#pragma once

// The clock of a capture: tick n falls at start + n/fps of the monotonic
// clock, so the rate holds over any length of time whatever the timer's
// granularity. A frame is taken at each tick; a frame taken late (the thread
// woke late, or the frame before took too long) stands for the tick nearest
// to the moment it is taken, never for one already served: so every picture
// is within half a frame of its tick, and a late wake-up costs a tick only
// when it is more than half a frame late. The ticks passed over are counted
// as skipped; nothing is made up with a burst.
//
//   FramePacer pacer(30);
//   FramePacer::Take take = pacer.take(secondsSinceStart);   // before taking a frame
//   frame.time = start + take.tick * pacer.period();
//   dropped += take.skipped;
//   timer.start(pacer.waitMs(secondsSinceStart));            // until the next tick

#include <QtGlobal>

namespace veltrim::capture {

class FramePacer
{
public:
    explicit FramePacer(int framesPerSecond);

    struct Take {
        qint64 tick = 0;    // the tick the frame stands for
        qint64 skipped = 0; // ticks passed over since the last frame
    };
    // A frame taken now, `elapsed` seconds after the start.
    Take take(double elapsed);
    // Whole milliseconds from `elapsed` until the tick after the last one
    // taken (rounded up: never early), 0 when it is due.
    int waitMs(double elapsed) const;

    double period() const { return m_period; }
    qint64 tick() const { return m_tick; }

private:
    double m_period;
    qint64 m_tick = -1;
};

} // namespace veltrim::capture
