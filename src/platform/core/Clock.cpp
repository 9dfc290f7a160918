/*
 * Both clocks read one replaceable source, a static function, and fall back to CLOCK_MONOTONIC in
 * seconds while it is empty.
 */
#include "platform/core/Clock.h"

#include <ctime>

namespace veltrim::Clock {
namespace {

std::function<double()> &source()
{
    static std::function<double()> s;
    return s;
}

double monotonic()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 500000000 ns give 12.5.
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

} // namespace

double mediaTime()
{
    return source() ? source()() : monotonic();
}
double systemUptime()
{
    return source() ? source()() : monotonic();
}
void setSourceForTesting(std::function<double()> s)
{
    source() = std::move(s);
}

} // namespace veltrim::Clock
