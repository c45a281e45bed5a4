/*
 * Draws every random value from one 64-bit Mersenne Twister seeded once from the system's random
 * device. Each call holds the shared mutex, so threads never step the engine at the same time.
 */
#include "core/common/random_source.h"

#include <mutex>
#include <random>

namespace roomcore::random {
namespace {

struct Source {
    std::mutex mutex;
    std::mt19937_64 engine{std::random_device{}()};
};

Source& source() {
    // Made on first use; every later call shares it.
    static Source s;
    return s;
}

}  // namespace

std::int64_t uniform_int(std::int64_t low, std::int64_t high) {
    auto& s = source();
    std::lock_guard lock(s.mutex);
    return std::uniform_int_distribution<std::int64_t>(low, high)(s.engine);
}

double uniform_fraction() {
    auto& s = source();
    std::lock_guard lock(s.mutex);
    return std::uniform_real_distribution<double>(0.0, 1.0)(s.engine);
}

void seed_for_tests(std::uint64_t seed) {
    auto& s = source();
    std::lock_guard lock(s.mutex);
    s.engine.seed(seed);
}

}  // namespace roomcore::random
