/*
 * Gives the benchmarks their figures: elapsed seconds on the steady clock, peak resident memory
 * read from /proc/self/status, comma-grouped whole numbers, and the median and range of repeated
 * rounds.
 */
#include "bench/figures.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace bench {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_memory_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // atol skips the spaces after the six-character prefix and stops at the " kB" unit.
        if (line.starts_with("VmHWM:"))
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

std::string with_commas(double value) {
    const std::string digits = std::to_string(static_cast<long long>(value + 0.5));
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits remain: "1234567" gets them before indices
        // 1 and 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

Rounds rounds_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    Rounds rounds;
    rounds.low = values.front();
    rounds.high = values.back();
    // For n = 4, the mean of sorted values[1] and values[2].
    rounds.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return rounds;
}

}  // namespace bench
