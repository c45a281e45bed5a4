#pragma once
// The bytes of log that one source (the bot, over all its room connections) may write: a bucket
// that starts full with kFullBytes and fills again by kBytesPerSecond, up to full. A line is
// written while the bucket holds anything; its bytes are then taken out, so the bucket may owe up
// to one line, which the next lines wait out. In any minute a source writes at most kFullBytes +
// 60 * kBytesPerSecond bytes plus one line (128 KiB + 60 KiB + one line, about 200 KB); once the
// bucket is spent, about kBytesPerSecond. A line is charged as the log file takes it: the message
// as written (after the log-line transform) and kLayoutBytes for the time, level and line number
// around it.
//
// Thread-safe; its lock is taken last (nothing else is locked or called while it is held).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace roomcore {

class LogBudget {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::int64_t kFullBytes = std::int64_t{128} * 1024;
    static constexpr std::int64_t kBytesPerSecond = 1024;
    // The most a log file line holds besides its message: "<date> <time,ms> <LEVEL> <line> " and
    // the line feed.
    static constexpr std::size_t kLayoutBytes = 40;

    // `now` is the clock the bucket fills by (tests give their own).
    explicit LogBudget(Now now = &Clock::now);
    LogBudget(const LogBudget&) = delete;
    LogBudget& operator=(const LogBudget&) = delete;

    // A line of `message_bytes` (kLayoutBytes are added) may be written: true when the bucket
    // holds anything, and the line's bytes are taken out of it; false (nothing taken) otherwise.
    bool spend(std::size_t message_bytes);
    // How long until the bucket holds something again; zero when it does now.
    std::chrono::nanoseconds wait();
    // The bytes the bucket holds now; negative while it owes part of a line.
    std::int64_t level();

private:
    // Fills the bucket for the time since it was last filled; with mutex_ held.
    void fill_locked();

    const Now now_;
    std::mutex mutex_;
    std::int64_t level_ = kFullBytes;  // guarded by mutex_
    Clock::time_point filled_;         // guarded by mutex_
};

}  // namespace roomcore
