#include "core/room/bot_runner.h"

#include <algorithm>
#include <utility>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/run_state.h"
#include "core/common/thread_handoff.h"
#include "core/room/bot_control.h"
#include "core/room/robot_thread.h"

namespace roomcore {

BotRunner::BotRunner(QObject* parent) : QObject(parent) {
    reconnect_timer_.setSingleShot(true);
    connect(&reconnect_timer_, &QTimer::timeout, this, [this] {
        replace_thread();
        if (roomcore::signal != nullptr) {
            roomcore::signal->start_robot_sig();
        } else {
            start();
        }
    });
    current_ = new RobotThread();
    watch(current_);
}

BotRunner::~BotRunner() {
    reconnect_timer_.stop();
    // Threads still running are left to end on their own; finished ones are deleted.
    std::vector<RobotThread*> all;
    for (auto& old : retired_) {
        if (old)
            all.push_back(old.data());
    }
    all.push_back(current_);
    for (RobotThread* thread : all) {
        thread->disconnect(this);
        if (thread->isRunning()) {
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        } else {
            thread->wait();
            handoff_acquire(thread);
            delete thread;
        }
    }
}

bool BotRunner::any_running() const {
    if (current_->isRunning())
        return true;
    return std::any_of(retired_.begin(), retired_.end(),
                       [](const QPointer<RobotThread>& t) { return t && t->isRunning(); });
}

bool BotRunner::busy() const {
    return any_running() || start_waiting_;
}

bool BotRunner::reconnect_pending() const {
    return reconnect_timer_.isActive() || reconnect_on_its_way();
}

bool BotRunner::reconnect_on_its_way() const {
    return reconnections_handed_over() >
           std::max(reconnections_arrived_, reconnections_taken_over_);
}

void BotRunner::take_over_reconnections_on_their_way() {
    reconnections_taken_over_ = reconnections_handed_over();
}

void BotRunner::start() {
    if (reconnect_timer_.isActive() || reconnect_on_its_way()) {
        // A start during the reconnection's wait, or before it arrived, is that reconnection,
        // made now.
        reconnect_timer_.stop();
        take_over_reconnections_on_their_way();
        replace_thread();
    }
    if (current_->isRunning()) {
        // The run under way serves the start, unless it is ending: asked to stop, or stopped
        // otherwise (refused, failed, lost, expired: it counted as starting from its start on).
        // Then the new run begins once it has ended.
        const bool ending =
            stop_request_count() != current_->stops_at_start() || run_state() == RunState::Stopped;
        if (ending)
            start_waiting_ = true;
        return;
    }
    if (any_running()) {
        start_waiting_ = true;
        return;
    }
    start_now();
}

void BotRunner::start_now() {
    start_waiting_ = false;
    current_->begin();
}

bool BotRunner::cancel_start() {
    return std::exchange(start_waiting_, false);
}

void BotRunner::reconnection_arrived(std::uint64_t number, std::chrono::milliseconds delay) {
    if (number <= reconnections_arrived_)
        return;
    reconnections_arrived_ = number;
    if (number <= reconnections_taken_over_)
        return;
    reconnect_timer_.start(delay);
}

void BotRunner::schedule_reconnect(std::chrono::milliseconds delay) {
    if (reconnections_taken_over_ > reconnections_arrived_)
        return;
    reconnect_timer_.start(delay);
}

bool BotRunner::cancel_reconnect() {
    const bool pending = reconnect_pending();
    reconnect_timer_.stop();
    take_over_reconnections_on_their_way();
    return pending;
}

void BotRunner::watch(RobotThread* thread) {
    // The end is taken on the finishing thread itself and handed over with post_to_thread(): a
    // queued connection would have Qt read the thread object on that thread after the last point
    // that can be marked for ThreadSanitizer, and the deletion here would look unordered with it.
    // The release comes last, after this slot's last read of its own captures: the disconnect in
    // delete_finished() frees them.
    connect(
        thread, &QThread::finished, this,
        [this, thread] {
            post_to_thread(this, [this] { on_thread_finished(); });
            handoff_release(thread);
        },
        Qt::DirectConnection);
}

void BotRunner::delete_finished(RobotThread* thread) {
    // QThread::wait() orders the thread's end inside Qt; the acquire comes before the disconnect,
    // which frees the connection whose slot ran on that thread.
    thread->wait();
    handoff_acquire(thread);
    thread->disconnect(this);
    thread->deleteLater();
}

void BotRunner::replace_thread() {
    RobotThread* old = current_;
    current_ = new RobotThread();
    watch(current_);
    if (old->isRunning()) {
        retired_.emplace_back(old);
    } else {
        delete_finished(old);
    }
}

void BotRunner::on_thread_finished() {
    for (auto& old : retired_) {
        if (old && !old->isRunning()) {
            delete_finished(old);
            old = nullptr;
        }
    }
    retired_.erase(std::remove_if(retired_.begin(), retired_.end(),
                                  [](const QPointer<RobotThread>& t) { return t.isNull(); }),
                   retired_.end());
    if (start_waiting_ && !any_running())
        start_now();
    if (!any_running() && !start_waiting_)
        emit idle();
}

BotRunner& bot_runner() {
    static BotRunner* runner = new BotRunner();
    return *runner;
}

}  // namespace roomcore
