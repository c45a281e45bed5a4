#pragma once
// One process-wide random source that any thread may draw from.

#include <cstdint>

namespace roomcore::random {

// A whole number drawn uniformly from [low, high], both ends included.
std::int64_t uniform_int(std::int64_t low, std::int64_t high);
// A fraction drawn uniformly from [0, 1).
double uniform_fraction();
// Tests: make the sequence repeatable.
void seed_for_tests(std::uint64_t seed);

}  // namespace roomcore::random
