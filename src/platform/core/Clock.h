#pragma once

#include <functional>

namespace veltrim {

// The two clocks of the program, both counting seconds on CLOCK_MONOTONIC:
// media time times animations, clicks and trail samples; system uptime times
// recordings, stop keys and the camera. Tests replace the source.
namespace Clock {

double mediaTime();
double systemUptime();

// Replaces the source of both clocks; an empty function restores the
// monotonic clock.
void setSourceForTesting(std::function<double()> source);

} // namespace Clock
} // namespace veltrim
