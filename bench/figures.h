// The figures a benchmark measures and prints: elapsed time, the process's peak memory, and large
// numbers written with thousands separators.

#pragma once

#include <chrono>
#include <string>

namespace bench {

// Seconds on the steady clock since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

// This process's resident-memory high-water mark in KB (VmHWM), or -1 when it cannot be read.
long peak_memory_kb();

// `value` rounded to a whole number, with a comma between each group of three digits.
std::string with_commas(double value);

}  // namespace bench
