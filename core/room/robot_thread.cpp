#include "core/room/robot_thread.h"

#include <fmt/format.h>
#include <mutex>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/hub_backlog.h"
#include "core/app/run_state.h"
#include "core/app/uncaught.h"
#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/protect/log_transform.h"
#include "core/room/backend_clock.h"
#include "core/room/bot_control.h"
#include "core/room/chat_address.h"
#include "core/room/fx_ws_client.h"

namespace roomcore {
namespace {

std::mutex voice_clear_mutex;
std::function<void()> voice_clear;  // guarded by voice_clear_mutex

std::string text_of(const Json& map) {
    return json_text(map, JsonSeparators::Spaced, true);
}

const Json& reply_4001() {
    static const Json reply{{"error", 4001}, {"msg", "请先绑定房间和登录场控账号"}, {"data", ""}};
    return reply;
}
const Json& reply_4003() {
    static const Json reply{
        {"error", 4003}, {"msg", "机器人账号已过期，请重新扫码登录"}, {"data", ""}};
    return reply;
}
const Json& stop_reply() {
    static const Json reply{{"error", 0}, {"msg", ""}, {"data", ""}};
    return reply;
}
const Json& stopped_notice() {
    static const Json notice{{"code", 0}, {"msg", "已停止"}};
    return notice;
}
const Json& notice_4004() {
    static const Json notice{{"code", 4004},
                             {"msg", "网络异常或场控号失效，请重试或注销场控号重新扫码登录"}};
    return notice;
}
const Json& notice_4007() {
    static const Json notice{{"code", 4007}, {"msg", "网络异常场控启动失效，请重试"}};
    return notice;
}

// The start sequence's pushes wait behind those of the connection that ran before it, so the page
// hears of a failed start after it heard that the last run stopped.
void emit_start_callback(const std::string& text) {
    hub_backlog().put(&CustomSignal::start_robot_callback_sig, QString::fromStdString(text),
                      HubBacklog::Waiting::Kept);
}
void emit_stop_callback() {
    hub_backlog().put(&CustomSignal::stop_robot_callback_sig,
                      QString::fromStdString(text_of(stop_reply())), HubBacklog::Waiting::Kept);
}
void emit_status(const std::string& text) {
    hub_backlog().put(&CustomSignal::update_robot_status_sig, QString::fromStdString(text),
                      HubBacklog::Waiting::Kept);
}

// A start that cannot go on: stopped, the stop reply, then the notice; the log line is `logged`.
void fail_start(const Json& notice, const std::string& logged) {
    set_run_state(RunState::Stopped);
    emit_stop_callback();
    emit_status(text_of(notice));
    RC_LOG_ERROR(enc_log(logged));
}

// The start has passed its checks (`then` Connecting) or ends before that (`then` Stopped): one
// step under the settings' lock sets `then`, unless a stop came since the start was taken. Then
// the stop ends the start, and the page hears what the close of a stopped connection tells it:
// "已停止", then the stop reply. True when the stop came first.
bool stopped_first(std::uint64_t stops_at_start, RunState then) {
    const bool stopped = config().with_lock([&](Json& record) {
        if (stop_request_count() != stops_at_start)
            return true;
        record["status"] = then;
        return false;
    });
    if (stopped) {
        emit_status(text_of(stopped_notice()));
        emit_stop_callback();
    }
    return stopped;
}

// A start its checks refuse: stopped, and the reply on the start callback, logged as a warning.
void refuse_start(std::uint64_t stops_at_start, const Json& reply) {
    if (stopped_first(stops_at_start, RunState::Stopped))
        return;
    const std::string text = text_of(reply);
    emit_start_callback(text);
    RC_LOG_WARNING(enc_log(text));
}

void clear_voice_backlog() {
    std::function<void()> clear;
    {
        std::lock_guard lock(voice_clear_mutex);
        clear = voice_clear;
    }
    if (clear)
        clear();
}

}  // namespace

void set_voice_backlog_clear(std::function<void()> clear) {
    std::lock_guard lock(voice_clear_mutex);
    voice_clear = std::move(clear);
}

void RobotThread::begin() {
    wait();  // returns at once; a thread that is just finishing is let finish first
    config().with_lock([this](Json& record) {
        record["status"] = RunState::Connecting;
        stops_at_start_ = stop_request_count();
    });
    start();
}

void RobotThread::run() {
    const std::uint64_t stops = stops_at_start_;
    run_guarded("RobotThread", [stops] { start_robot(stops); });
}

void start_robot(std::uint64_t stops_at_start) {
    // The bot counts as starting from the start's taking on (RobotThread::begin), so a stop that
    // follows at once finds it starting; until the checks are passed, that stop ends the start.
    // 1. Readiness.
    if (!py_truthy(config().get("/bind/bind")) || !py_truthy(config().get("/robot/login"))) {
        refuse_start(stops_at_start, reply_4001());
        return;
    }
    // 2. Expiry of the bot's platform login, by the backend's clock as it is now.
    const Json et = config().get("/robot/data/et");
    if (!py_of(et).is_number()) {
        if (!stopped_first(stops_at_start, RunState::Stopped)) {
            fail_start(notice_4004(),
                       fmt::format("{}(KeyError('/robot/data/et'))", text_of(notice_4004())));
        }
        return;
    }
    if (py_less_equal(py_of(et), PyValue::integer(backend_now_s() + 30))) {
        refuse_start(stops_at_start, reply_4003());
        return;
    }
    // 3, 4. From here on a stop reaches the connection, as for a running bot.
    if (stopped_first(stops_at_start, RunState::Connecting))
        return;
    clear_voice_backlog();
    // 5, 6, 7. Room and cookie, then the scheduler.
    const Json rid = config().get("/bind/data/rid");
    const Json cookie = config().get("/robot/data/ck");
    if (rid.is_null() || !cookie.is_string()) {
        fail_start(notice_4004(), fmt::format("{}(KeyError('{}'))", text_of(notice_4004()),
                                              rid.is_null() ? "/bind/data/rid" : "/robot/data/ck"));
        return;
    }
    const ChatAddress address = get_ws_addr(rid, cookie.get<std::string>());
    if (address.ws_url.empty() || address.socket_token.empty()) {
        fail_start(notice_4004(), text_of(notice_4004()));
        return;
    }
    // 8. The connection object; a cookie without the platform token or a missing value is a
    // failed start, not an uncaught error.
    std::shared_ptr<FxWsClient> client;
    try {
        client = std::make_shared<FxWsClient>(address.ws_url, address.socket_token);
    } catch (...) {
        fail_start(notice_4007(),
                   fmt::format("{}({})", text_of(notice_4007()), describe_current_failure()));
        return;
    }
    // 9, 10, 11.
    config().set_ws(client);
    try {
        client->connect();
        client->wait_until_ended();
    } catch (...) {
        const std::string description = describe_current_failure();
        config().with_lock([&](Json&) {
            if (config().ws() == client)
                config().set_ws(nullptr);
        });
        fail_start(notice_4007(), fmt::format("{}({})", text_of(notice_4007()), description));
    }
}

}  // namespace roomcore
