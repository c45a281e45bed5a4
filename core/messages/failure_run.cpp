#include "core/messages/failure_run.h"

#include "core/app/app_log.h"
#include "core/protect/log_transform.h"

namespace roomcore {

FailureRun::FailureRun(std::string count_text) : count_text_(std::move(count_text)) {}

FailureRun::~FailureRun() {
    try {
        end_run(true);
    } catch (...) {
    }
}

bool FailureRun::count_or_start() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    last_failure_ = now;
    if (!in_run_.load(std::memory_order_relaxed)) {
        in_run_.store(true, std::memory_order_release);
        last_line_ = now;
        return true;
    }
    ++unlogged_;
    if (now - last_line_ >= kCountEvery)
        log_count_locked(now);
    return false;
}

void FailureRun::count_one() {
    std::lock_guard lock(mutex_);
    ++unlogged_;
}

void FailureRun::end_run(bool last_chance) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (!last_chance && count_not_written_ && now - last_line_ < kCountEvery)
        return;
    if (log_count_locked(now))
        in_run_.store(false, std::memory_order_release);
}

bool FailureRun::end_if_quiet() {
    std::lock_guard lock(mutex_);
    if (!in_run_.load(std::memory_order_relaxed))
        return true;
    const auto now = Clock::now();
    if (now - last_line_ >= kCountEvery)
        log_count_locked(now);
    if (unlogged_ > 0 || now - last_failure_ < kCountEvery)
        return false;
    in_run_.store(false, std::memory_order_release);
    return true;
}

bool FailureRun::log_count_locked(Clock::time_point now) {
    if (unlogged_ == 0)
        return true;
    std::string text = count_text_;
    if (const auto at = text.rfind("{}"); at != std::string::npos)
        text.replace(at, 2, std::to_string(unlogged_));
    last_line_ = now;
    count_not_written_ = !log_error(text);
    if (count_not_written_)
        return false;
    unlogged_ = 0;
    return true;
}

bool FailureRun::log_error(const std::string& text) {
    return RC_LOG_ERROR(enc_log(text));
}

}  // namespace roomcore
