// The figures a benchmark measures and prints: elapsed time, the process's peak memory, and large
// numbers written with thousands separators.

#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace bench {

// Seconds on the steady clock since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

// This process's resident-memory high-water mark in KB (VmHWM), or -1 when it cannot be read.
long peak_memory_kb();

// `value` rounded to a whole number, with a comma between each group of three digits.
std::string with_commas(double value);

// The middle of a set of rounds and their spread: what a round typically gives, and how far the
// rounds were apart (on a shared machine the best round says more about the neighbours' pauses
// than about the code).
struct Rounds {
    double median = 0;  // of an even count, the mean of the two middle values
    double low = 0;
    double high = 0;
};
// Of at least one value.
Rounds rounds_of(std::vector<double> values);

}  // namespace bench
