#include "core/messages/failure_run.h"

#include "core/app/app_log.h"
#include "core/protect/log_transform.h"

namespace roomcore {

FailureRun::FailureRun(std::string count_text) : count_text_(std::move(count_text)) {}

FailureRun::~FailureRun() {
    try {
        end_run();
    } catch (...) {
    }
}

bool FailureRun::count_or_start() {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!in_run_.load(std::memory_order_relaxed)) {
        in_run_.store(true, std::memory_order_release);
        last_line_ = now;
        return true;
    }
    ++unlogged_;
    if (now - last_line_ >= kCountEvery) {
        log_count_locked();
        last_line_ = now;
    }
    return false;
}

void FailureRun::end_run() {
    std::lock_guard lock(mutex_);
    log_count_locked();
    in_run_.store(false, std::memory_order_release);
}

void FailureRun::log_count_locked() {
    if (unlogged_ == 0)
        return;
    std::string text = count_text_;
    if (const auto at = text.find("{}"); at != std::string::npos)
        text.replace(at, 2, std::to_string(unlogged_));
    unlogged_ = 0;
    log_error(text);
}

void FailureRun::log_error(const std::string& text) {
    RC_LOG_ERROR(enc_log(text));
}

}  // namespace roomcore
