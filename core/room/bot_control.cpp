#include "core/room/bot_control.h"

#include <fmt/format.h>
#include <atomic>
#include <iostream>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/run_state.h"
#include "core/common/failure.h"
#include "core/common/py_value.h"
#include "core/protect/log_transform.h"
#include "core/room/bot_runner.h"
#include "core/room/fx_ws_client.h"

namespace roomcore {
namespace {

std::atomic<std::uint64_t> stop_requests{0};
std::atomic<std::uint64_t> reconnections{0};

QString reply(const char* text) {
    std::cout << text << std::endl;
    return QString::fromUtf8(text);
}

}  // namespace

std::uint64_t stop_request_count() {
    return stop_requests.load();
}

std::uint64_t reconnection_handed_over() {
    return reconnections.fetch_add(1) + 1;
}

std::uint64_t reconnections_handed_over() {
    return reconnections.load();
}

void active_close_ws() {
    std::shared_ptr<FxWsClient> ws;
    // Counted with the stopped state, so a start that reads the count under the same lock knows
    // whether this stop came after it was taken.
    config().with_lock([&](Json& record) {
        record["status"] = RunState::Stopped;
        ws = live_client();
        stop_requests.fetch_add(1);
    });
    if (!ws)
        return;
    try {
        ws->close();
    } catch (...) {
        RC_LOG_ERROR(enc_log(fmt::format("主动关闭ws连接失败：{}", describe_current_failure())));
    }
}

QString request_robot_start() {
    const RunState status = run_state();
    if (status == RunState::Stopped) {
        const Json rid = config().get("/bind/data/rid");
        RC_LOG_INFO(
            enc_log(fmt::format("正在启动场控：{}", rid.is_null() ? std::string() : py_str(rid))));
        if (roomcore::signal != nullptr)
            roomcore::signal->start_robot_sig();
        return reply("正在启动。。。");
    }
    if (run_state() == RunState::Connecting)
        return reply("正在连接。。。");
    return reply("已经在运行中。。。");
}

QString request_robot_stop() {
    const RunState status = run_state();
    if (status == RunState::Running || status == RunState::Connecting) {
        const auto ws = live_client();
        RC_LOG_INFO(
            enc_log(fmt::format("正在停止场控：{}", ws ? py_str(ws->rid) : std::string("-1"))));
        active_close_ws();
        bot_runner().cancel_reconnect();
        bot_runner().cancel_start();
        return reply("正在关闭。。。");
    }
    const bool reconnection = bot_runner().cancel_reconnect();
    const bool start = bot_runner().cancel_start();
    if (reconnection || start) {
        // Stopped after a loss, before the reconnection, or after a start that waits for the last
        // run to end: no new run follows, whenever the reconnection arrives or the last run ends,
        // and the page is told so.
        RC_LOG_INFO(enc_log("正在停止场控：-1"));
        set_run_state(RunState::Stopped);
        FxWsClient::send_signal(5, Json{{"error", 0}, {"msg", ""}, {"data", ""}});
        return reply("正在关闭。。。");
    }
    return reply("未运行！");
}

QString reconnection_ticket(std::uint64_t number) {
    return QString::number(number);
}

QString request_robot_reconnect(const QString& data, std::chrono::milliseconds delay) {
    // A ticket: the number of a reconnection handed over so far.
    bool ok = false;
    const std::uint64_t number = data.toULongLong(&ok);
    if (ok && number > 0 && number <= reconnections_handed_over())
        bot_runner().reconnection_arrived(number, delay);
    else
        bot_runner().schedule_reconnect(delay);
    return QStringLiteral("ok");
}

}  // namespace roomcore
