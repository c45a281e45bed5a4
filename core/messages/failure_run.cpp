#include "core/messages/failure_run.h"

#include <algorithm>
#include <condition_variable>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/app/app_log.h"
#include "core/protect/log_transform.h"

namespace roomcore {

// Writes the counts of the runs it is told of when they are due, on a thread of its own that
// ends once no run holds a count (and starts again with the next one). It never holds its own
// mutex while it looks at a run: a run is told of with the mutex of its owner held (the kinds'
// map), so the two kinds of mutex are taken in one order only.
class CountWriter {
public:
    static CountWriter& instance() {
        // Never destroyed: its thread may still be ending when the process exits.
        static CountWriter* const writer = new CountWriter;
        return *writer;
    }

    void watch(FailureRun* run) {
        std::lock_guard lock(mutex_);
        runs_.insert(run);
        // A run looked at right now may have found no count a moment ago: it stays watched.
        told_again_ = told_again_ || run == looking_at_;
        if (!running_) {
            try {
                std::thread([this] { write_counts(); }).detach();
                running_ = true;
            } catch (const std::system_error&) {
                // No thread to be had: the run's end writes its count, and the next run told of
                // tries again.
            }
        }
        wake_.notify_one();
    }

    // After this the writer no longer touches `run`: it waits for a look at `run` to end.
    void forget(FailureRun* run) {
        std::unique_lock lock(mutex_);
        runs_.erase(run);
        looked_.wait(lock, [&] { return looking_at_ != run; });
    }

private:
    using Clock = std::chrono::steady_clock;

    void write_counts() {
        std::unique_lock lock(mutex_);
        std::vector<std::pair<Clock::rep, FailureRun*>>& runs = looks_;
        for (;;) {
            const auto now = Clock::now();
            auto next = Clock::time_point::max();
            runs.clear();
            for (FailureRun* run : runs_)
                runs.emplace_back(run->last_line_ticks_.load(std::memory_order_relaxed), run);
            std::sort(runs.begin(), runs.end());
            for (const auto& [ticks, run] : runs) {
                if (runs_.count(run) == 0)
                    continue;  // forgotten meanwhile
                looking_at_ = run;
                told_again_ = false;
                lock.unlock();
                std::optional<Clock::time_point> due;
                try {
                    due = run->write_due_count();
                } catch (...) {
                    due = now + FailureRun::kCountEvery;  // the log failed: try again later
                }
                lock.lock();
                looking_at_ = nullptr;
                looked_.notify_all();
                if (runs_.count(run) == 0)
                    continue;
                if (!due && !told_again_)
                    runs_.erase(run);
                else
                    next = std::min(next, due.value_or(now));
            }
            if (runs_.empty()) {
                running_ = false;
                return;
            }
            wake_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable looked_;
    std::set<FailureRun*> runs_;  // guarded by mutex_
    // Each run with the time of its last line, so that the one that waited longest is looked at
    // first (a run the budget refused keeps its old time, and so its turn). Used by the writer's
    // thread only (one at a time), and kept with its room from one such thread to the next.
    std::vector<std::pair<Clock::rep, FailureRun*>> looks_;
    FailureRun* looking_at_ = nullptr;  // guarded by mutex_
    bool told_again_ = false;           // guarded by mutex_
    bool running_ = false;              // guarded by mutex_
};

FailureRun::FailureRun(std::string count_text, LineForm form, LogBudget* budget, Now now)
    : count_text_(std::move(count_text)), form_(form), budget_(budget), now_(std::move(now)) {}

FailureRun::~FailureRun() {
    try {
        CountWriter::instance().forget(this);
    } catch (...) {
    }
    try {
        std::lock_guard lock(mutex_);
        log_count_locked(now_(), Charge::Anyway);
    } catch (...) {
    }
}

bool FailureRun::count_or_start() {
    bool watch = false;
    {
        std::lock_guard lock(mutex_);
        const auto now = now_();
        const bool over = unlogged_ == 0 && now - last_failure_ >= kCountEvery;
        last_failure_ = now;
        if (over) {
            last_line_ = now;
            last_line_ticks_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
            return true;
        }
        ++unlogged_;
        watch = watch_locked();
    }
    if (watch)
        CountWriter::instance().watch(this);
    return false;
}

void FailureRun::undo_start() {
    std::lock_guard lock(mutex_);
    if (unlogged_ == 0)
        last_failure_ = Clock::time_point{};
}

void FailureRun::join_run() {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    if (unlogged_ == 0 && now - last_failure_ >= kCountEvery) {
        last_line_ = now;
        last_line_ticks_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    }
    last_failure_ = now;
}

void FailureRun::count_one() {
    bool watch = false;
    {
        std::lock_guard lock(mutex_);
        ++unlogged_;
        watch = watch_locked();
    }
    if (watch)
        CountWriter::instance().watch(this);
}

bool FailureRun::watch_locked() {
    if (watched_ || unlogged_ == 0)
        return false;
    watched_ = true;
    return true;
}

std::optional<FailureRun::Clock::time_point> FailureRun::write_due_count() {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    if (unlogged_ > 0 && now - last_line_ >= kCountEvery &&
        log_count_locked(now, Charge::Within) == Told::NoBudget) {
        return now + budget_->wait();
    }
    if (unlogged_ == 0) {
        watched_ = false;
        return std::nullopt;
    }
    return last_line_ + kCountEvery;
}

bool FailureRun::over() {
    std::lock_guard lock(mutex_);
    return unlogged_ == 0 && now_() - last_failure_ >= kCountEvery;
}

FailureRun::Told FailureRun::log_count_locked(Clock::time_point now, Charge charge) {
    if (unlogged_ == 0)
        return Told::Written;
    std::string text = count_text_;
    if (const auto at = text.rfind("{}"); at != std::string::npos)
        text.replace(at, 2, std::to_string(unlogged_));
    const Told told = write_line(text, charge);
    if (told == Told::NoBudget)
        return told;  // the run keeps the time of its last line, and with it its turn
    last_line_ = now;
    last_line_ticks_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    if (told == Told::Written)
        unlogged_ = 0;
    return told;
}

FailureRun::Told FailureRun::write_line(const std::string& text, Charge charge) const {
    const std::string message = form_.forced ? enc_log(text, "enc") : enc_log(text);
    // A line written anyway is charged like any line while the budget holds anything (it may owe
    // part of it); a spent budget is not put further in debt.
    if (budget_ != nullptr && !budget_->spend(message.size()) && charge == Charge::Within)
        return Told::NoBudget;
    return log_line(form_.level, __LINE__, message) ? Told::Written : Told::NotWritten;
}

}  // namespace roomcore
