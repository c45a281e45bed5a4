#include "core/messages/log_budget.h"

namespace roomcore {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

LogBudget::LogBudget(Now now) : now_(std::move(now)), filled_(now_()) {}

bool LogBudget::spend(std::size_t message_bytes) {
    std::lock_guard lock(mutex_);
    fill_locked();
    if (level_ <= 0)
        return false;
    level_ -= static_cast<std::int64_t>(message_bytes + kLayoutBytes);
    return true;
}

std::chrono::nanoseconds LogBudget::wait() {
    std::lock_guard lock(mutex_);
    fill_locked();
    if (level_ > 0)
        return std::chrono::nanoseconds(0);
    const std::int64_t missing = 1 - level_;
    return std::chrono::nanoseconds((missing * kNanosPerSecond + kBytesPerSecond - 1) /
                                    kBytesPerSecond);
}

std::int64_t LogBudget::level() {
    std::lock_guard lock(mutex_);
    fill_locked();
    return level_;
}

void LogBudget::fill_locked() {
    const Clock::time_point now = now_();
    if (now <= filled_)
        return;
    const std::int64_t missing = kFullBytes - level_;
    const std::int64_t elapsed_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - filled_).count();
    // Past the time that fills the bucket (which also keeps the products below in range).
    if (missing <= 0 || elapsed_ns >= missing * kNanosPerSecond / kBytesPerSecond + 1) {
        level_ = kFullBytes;
        filled_ = now;
        return;
    }
    const std::int64_t gained = elapsed_ns * kBytesPerSecond / kNanosPerSecond;
    level_ += gained;
    // The time the whole bytes gained took; the rest of a byte counts towards the next.
    filled_ += std::chrono::nanoseconds(gained * kNanosPerSecond / kBytesPerSecond);
}

}  // namespace roomcore
