#pragma once
// A failure that repeats, from a source a peer drives (a frame of a room connection): the first
// failure of a run is logged whole, the later ones are counted, and the count is logged as one
// line a second while the run lasts, and when the owner goes away. A run ends once no failure came
// for kCountEvery and nothing is left to count; successes between failures do not end it (a peer
// that mixes bad frames with good ones would otherwise get a whole line for almost every bad one).
// A flood can thus neither slow the handling of frames down with log writing nor rotate the log
// away, and no failure goes unreported. A line that does not reach the log (a full disk fails the
// log too) leaves its failures in the count: the run lasts until a count line is written.
//
// A run may draw on a LogBudget shared with other runs (those of the bot's room connections): a
// first line the budget cannot take is counted instead, and a count line the budget cannot take
// waits, its count growing, until the budget holds something again. The counts still waiting when
// the owner goes away are written then, whatever the budget (which is charged for them when it
// holds anything).
//
// A count does not wait for the next failure: a thread of its own writes it when it is due
// (kCountEvery after the run's last line), so a burst followed by silence is told within a second.
// That thread runs only while some run holds a count; of the counts it finds due, it writes first
// the one whose run has waited longest for a line, so a spent budget, when it comes back, is
// shared out among the runs in turn.
//
// The first line is made only when it is written; a line whose making throws (a value it quotes
// is missing) leaves no run begun, so the next failure is again the first.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/app/app_log.h"
#include "core/messages/log_budget.h"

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
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // `count_text` is the count line with "{}" where the number of unlogged failures goes (the
    // last "{}": the text before it may quote what came from outside). `budget`, when given,
    // outlives the run. `now` is the clock the run's seconds go by (tests give their own, never
    // behind the steady clock: the count writer waits by that one).
    explicit FailureRun(std::string count_text, LineForm form = {}, LogBudget* budget = nullptr,
                        Now now = &Clock::now);
    ~FailureRun();
    FailureRun(const FailureRun&) = delete;
    FailureRun& operator=(const FailureRun&) = delete;

    // One more failure. The first of a run logs make_line() in the run's form through the
    // log-line transform (and is counted when that line is not written or the budget cannot take
    // it); the later ones only count. When make_line() throws, the exception goes on and no run
    // is begun by this failure.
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
        if (write_line(line, Charge::Within) != Told::Written)
            count_one();
    }

    // One more failure whose line make_line() is written whole, also within a run and whatever
    // the budget (charged for it when it holds anything): a line that says why the bot stopped.
    // It is not counted; the run goes on, or begins, with it. A line the log does not take is
    // counted.
    template <class MakeLine>
    void failed_whole(MakeLine&& make_line) {
        const std::string line = make_line();
        join_run();
        if (write_line(line, Charge::Anyway) != Told::Written)
            count_one();
    }

    // True when no run is in progress: no failure came for kCountEvery and nothing is left to
    // count (the next failure is logged whole).
    bool over();

    // How long counted failures wait at least before their count line is written, and how long
    // a count line that was not written waits before it is tried again.
    static constexpr std::chrono::milliseconds kCountEvery{1000};

private:
    friend class CountWriter;

    // What became of a line.
    enum class Told { Written, NoBudget, NotWritten };
    // How a line draws on the budget: only while it holds anything, or written whatever it holds
    // and charged when it holds anything.
    enum class Charge { Within, Anyway };

    // True when this failure starts a run (the caller logs it whole).
    bool count_or_start();
    // The run count_or_start() began ends again, unless failures were counted into it meanwhile.
    void undo_start();
    // A failure that is not counted: the run goes on with it, or begins.
    void join_run();
    void count_one();
    // Writes the count, drawing on the budget as `charge` says (Anyway at the end).
    Told log_count_locked(Clock::time_point now, Charge charge);
    // Called with mutex_ held after a failure was counted: true when the count writer is to be
    // told of this run (it was not looking at it).
    bool watch_locked();
    // The count writer's look: writes the count when it is due (and the budget takes it). When to
    // look again; nothing when no count is waiting (the writer then stops looking at this run).
    std::optional<Clock::time_point> write_due_count();
    Told write_line(const std::string& text, Charge charge) const;

    const std::string count_text_;
    const LineForm form_;
    LogBudget* const budget_;
    const Now now_;
    std::mutex mutex_;
    // A run is in progress while it holds a count or its last failure is less than kCountEvery
    // old.
    std::int64_t unlogged_ = 0;
    bool watched_ = false;  // the count writer looks at this run; guarded by mutex_
    Clock::time_point last_line_{};
    Clock::time_point last_failure_{};
    // last_line_ for the count writer, which orders the runs by it without their mutexes.
    std::atomic<Clock::rep> last_line_ticks_{0};
};

}  // namespace roomcore
