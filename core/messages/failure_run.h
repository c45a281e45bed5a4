#pragma once
// A failure that repeats for every frame while a queue is full: the first failure of a run is
// logged whole, the later ones are counted, and the count is logged as one line when the run ends
// (the next success) or once a second while it lasts, and when the owner goes away. A flood can
// thus neither slow the handling of frames down with log writing nor rotate the log away, and no
// failure goes unreported.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace roomcore {

// The kind of the failure raised when a room queue is full.
inline constexpr const char* kQueueFull = "Full";

class FailureRun {
public:
    // `count_text` is the count line with "{}" where the number of unlogged failures goes.
    explicit FailureRun(std::string count_text);
    ~FailureRun();
    FailureRun(const FailureRun&) = delete;
    FailureRun& operator=(const FailureRun&) = delete;

    // One more failure. The first of a run logs make_line() at level ERROR through the log-line
    // transform; the later ones only count.
    template <class MakeLine>
    void failed(MakeLine&& make_line) {
        if (count_or_start())
            log_error(make_line());
    }
    // The operation succeeded: a run in progress ends, its count is logged. Cheap when no run is
    // in progress.
    void succeeded() {
        if (in_run_.load(std::memory_order_acquire))
            end_run();
    }

    // How long counted failures wait at most before their count line is written.
    static constexpr std::chrono::milliseconds kCountEvery{1000};

private:
    // True when this failure starts a run (the caller logs it whole).
    bool count_or_start();
    void end_run();
    void log_count_locked();
    static void log_error(const std::string& text);

    const std::string count_text_;
    std::mutex mutex_;
    std::atomic<bool> in_run_{false};
    std::int64_t unlogged_ = 0;
    std::chrono::steady_clock::time_point last_line_{};
};

}  // namespace roomcore
