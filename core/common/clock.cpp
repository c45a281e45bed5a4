/*
 * Answers wall and steady time, each first asking a test replacement kept in function-local
 * statics behind one mutex; while a replacement is set, every reading, steady time too, comes from
 * it.
 */
#include "core/common/clock.h"

#include <chrono>
#include <cmath>
#include <mutex>

namespace roomcore::clock {
namespace {

std::mutex& override_mutex() {
    static std::mutex m;
    return m;
}

std::function<double()>& wall_override() {
    static std::function<double()> f;
    return f;
}

}  // namespace

double now_s() {
    {
        std::lock_guard lock(override_mutex());
        // The replacement runs while the lock is held, so it must not call back into these
        // functions.
        if (wall_override())
            return wall_override()();
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since_epoch).count();
}

std::int64_t now_ms() {
    // Floor rather than truncation: 12.3456 s gives 12345 ms, and a time before the epoch rounds
    // down too.
    return static_cast<std::int64_t>(std::floor(now_s() * 1000.0));
}

std::int64_t steady_ms() {
    {
        std::lock_guard lock(override_mutex());
        if (wall_override())
            return static_cast<std::int64_t>(std::floor(wall_override()() * 1000.0));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void set_wall_clock_for_tests(std::function<double()> now) {
    std::lock_guard lock(override_mutex());
    wall_override() = std::move(now);
}

}  // namespace roomcore::clock
