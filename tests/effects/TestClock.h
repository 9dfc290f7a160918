#pragma once

#include "platform/core/Clock.h"

namespace veltrim::test {

// A media clock the test moves by hand; restores the real clock when done.
class ManualClock
{
public:
    explicit ManualClock(double start = 1000)
        : m_now(start)
    {
        Clock::setSourceForTesting([this] { return m_now; });
    }
    ~ManualClock() { Clock::setSourceForTesting({}); }
    double now() const { return m_now; }
    void set(double t) { m_now = t; }
    void advance(double seconds) { m_now += seconds; }

private:
    double m_now;
};

} // namespace veltrim::test
