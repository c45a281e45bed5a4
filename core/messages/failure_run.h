#pragma once
// A failure that repeats for every frame while a queue is full: the first failure of a run is
// logged whole, the later ones are counted, and the count is logged as one line when the run ends
// (the next success) or once a second while it lasts, and when the owner goes away. A flood can
// thus neither slow the handling of frames down with log writing nor rotate the log away, and no
// failure goes unreported. A line that does not reach the log (a full disk fails the log too)
// leaves its failures in the count: the run lasts until a count line is written.
//
// A count does not wait for the next failure or success: a thread of its own writes it when it
// is due (kCountEvery after the run's last line), so a burst followed by silence is told within
// a second. That thread runs only while some run holds a count.
//
// The first line is made only when it is written; a line whose making throws (a value it quotes
// is missing) leaves no run begun, so the next failure is again the first.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/app/app_log.h"

namespace roomcore {

// The kind of the failure raised when a room queue is full.
inline constexpr const char* kQueueFull = "Full";

// How a run's lines are written: their level, and whether the log-line transform is forced on
// them (enc_log's marker "enc") whatever the settings say.
struct LineForm {
    LogLevel level = LogLevel::Error;
    bool forced = false;
};

class FailureRun {
public:
    // `count_text` is the count line with "{}" where the number of unlogged failures goes (the
    // last "{}": the text before it may quote what came from outside).
    explicit FailureRun(std::string count_text, LineForm form = {});
    ~FailureRun();
    FailureRun(const FailureRun&) = delete;
    FailureRun& operator=(const FailureRun&) = delete;

    // One more failure. The first of a run logs make_line() in the run's form through the
    // log-line transform (and is counted when that line is not written); the later ones only
    // count. When make_line() throws, the exception goes on and no run is begun by this failure.
    template <class MakeLine>
    void failed(MakeLine&& make_line) {
        if (!count_or_start())
            return;
        std::string line;
        try {
            line = make_line();
        } catch (...) {
            undo_start();
            throw;
        }
        if (!write_line(line))
            count_one();
    }
    // The operation succeeded: a run in progress ends once its count is logged. Cheap when no
    // run is in progress.
    void succeeded() {
        if (in_run_.load(std::memory_order_acquire))
            end_run(false);
    }

    // Ends the run once no failure came for kCountEvery, after logging its count; while failures
    // go on, logs their count when the last line is kCountEvery old. For a source whose failures
    // mingle with successes, where succeeded() would start a run, and so a whole line, at almost
    // every failure. True when no run is in progress.
    bool end_if_quiet();

    // How long counted failures wait at most before their count line is written, and how long
    // a count line that was not written waits before it is tried again.
    static constexpr std::chrono::milliseconds kCountEvery{1000};

private:
    using Clock = std::chrono::steady_clock;
    friend class CountWriter;

    // True when this failure starts a run (the caller logs it whole).
    bool count_or_start();
    // The run count_or_start() began ends again, unless failures were counted into it meanwhile.
    void undo_start();
    void count_one();
    // Ends the run when its count is written; `last_chance` tries even when a count line failed
    // less than kCountEvery ago.
    void end_run(bool last_chance);
    // True when no failure is left uncounted in the log.
    bool log_count_locked(Clock::time_point now);
    // Called with mutex_ held after a failure was counted: true when the count writer is to be
    // told of this run (it was not looking at it).
    bool watch_locked();
    // The count writer's look: writes the count when it is due. When the next one will be due;
    // nothing when no count is waiting (the writer then stops looking at this run).
    std::optional<Clock::time_point> write_due_count(Clock::time_point now);
    bool write_line(const std::string& text) const;

    const std::string count_text_;
    const LineForm form_;
    std::mutex mutex_;
    std::atomic<bool> in_run_{false};
    std::int64_t unlogged_ = 0;
    bool count_not_written_ = false;
    bool watched_ = false;  // the count writer looks at this run; guarded by mutex_
    Clock::time_point last_line_{};
    Clock::time_point last_failure_{};
};

}  // namespace roomcore
