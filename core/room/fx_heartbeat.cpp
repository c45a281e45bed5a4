#include "core/room/fx_heartbeat.h"

#include <fmt/format.h>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/run_state.h"
#include "core/common/clock.h"
#include "core/common/failure.h"
#include "core/protect/log_transform.h"
#include "core/room/fx_ws_client.h"
#include "core/room/room_threads.h"

namespace roomcore {

HeartbeatBase::HeartbeatBase(std::shared_ptr<FxWsClient> websocket_, double frequency_s)
    : websocket(std::move(websocket_)), frequency(frequency_s) {}

void HeartbeatBase::start() {
    start_room_thread("heartbeat", [self = shared_from_this()] { self->run(); });
}

void HeartbeatBase::stop() {
    {
        std::lock_guard lock(wait_mutex_);
        running_.store(false);
    }
    wake_.notify_all();
}

void HeartbeatBase::wait_interval() {
    std::unique_lock lock(wait_mutex_);
    wake_.wait_for(lock, std::chrono::duration<double>(frequency),
                   [this] { return !running_.load(); });
}

HeartbeatScope::HeartbeatScope(std::shared_ptr<HeartbeatBase> heartbeat)
    : heartbeat_(std::move(heartbeat)) {
    heartbeat_->start();
}

HeartbeatScope::~HeartbeatScope() {
    heartbeat_->stop();
}

FxHeartbeat::FxHeartbeat(std::shared_ptr<FxWsClient> websocket_, double frequency_s,
                         std::string heartbeat_packet)
    : HeartbeatBase(std::move(websocket_), frequency_s),
      heartbeat_packet_(std::move(heartbeat_packet)) {}

bool beat_is_late(std::int64_t start_s, std::int64_t end_s, double frequency_s) {
    return static_cast<double>(end_s - start_s) > frequency_s + 2;
}

bool FxHeartbeat::beat_step(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const Failure& failure) {
        if (failure.kind() == failure_kind::kConnectionError) {
            RC_LOG_ERROR(enc_log("Heartbeat failed"));
            websocket->set_peer_ended();
            websocket->close_now();
            return false;
        }
        RC_LOG_ERROR(enc_log(fmt::format("心跳任务失败：{}", describe_failure(failure))));
    } catch (const std::exception& error) {
        // A periodic task meeting a settings value of the wrong form: the next task goes on.
        RC_LOG_ERROR(enc_log(fmt::format("心跳任务失败：{}", describe_failure(error))));
    }
    return true;
}

void FxHeartbeat::run() {
    while (running()) {
        const auto start = static_cast<std::int64_t>(std::floor(clock::now_s()));
        wait_interval();
        if (websocket->terminated())
            return;
        if (run_state() == RunState::Stopped) {
            std::cout << "正在关闭场控 1。。。" << std::endl;
            try {
                websocket->close();
            } catch (...) {
                // The bot is already stopped; the thread ends all the same.
            }
            return;
        }
        bool silent = false;
        const bool sent = beat_step([&] {
            const auto end = static_cast<std::int64_t>(std::floor(clock::now_s()));
            if (beat_is_late(start, end, frequency)) {
                RC_LOG_WARNING(enc_log(fmt::format("心跳包间隔时间：{}", end - start)));
            }
            // A connection that stays open but from which nothing arrives (no frame, no pong)
            // for three beats is lost: it ends as one whose peer went away.
            const std::int64_t silent_ms = websocket->silent_ms();
            if (static_cast<double>(silent_ms) > 3 * frequency * 1000) {
                RC_LOG_ERROR(enc_log(fmt::format("连接无响应{}毫秒，按断开处理", silent_ms)));
                silent = true;
                websocket->set_peer_ended();
                websocket->close_now();
                return;
            }
            websocket->send(heartbeat_packet_);
            websocket->ping();
        });
        if (!sent || silent)
            return;
        // Each task fails on its own: a settings value that one of them cannot use (a welcome
        // interval past a double's range, say) must not silence the tasks after it.
        const bool connected = beat_step([&] { websocket->check_cookie_expired(); }) &&
                               beat_step([] { clean_enter_info(); }) &&
                               beat_step([&] { websocket->auto_send_msg(); });
        if (!connected)
            return;
    }
}

}  // namespace roomcore
