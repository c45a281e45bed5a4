#pragma once
// Wall clock and monotonic clock, both replaceable by tests so that time-dependent rules are exact.

#include <cstdint>
#include <functional>

namespace roomcore::clock {

// Seconds since the Unix epoch, with fraction.
double now_s();
// Milliseconds since the Unix epoch, fraction cut off.
std::int64_t now_ms();
// Milliseconds on a clock that never goes back; for pacing and time-outs.
std::int64_t steady_ms();

// Tests: replace the wall clock (nullptr restores the real one). The steady clock follows the
// replacement too, so a test can move time forward by changing what the function returns.
void set_wall_clock_for_tests(std::function<double()> now_s);

}  // namespace roomcore::clock
