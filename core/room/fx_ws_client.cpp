/*
 * Runs one room connection: once the socket opens it logs in with a frame built from the settings
 * record, and it checks each incoming frame against the stored run state before dispatching it. A
 * successful login marks the bot running and starts the send and history threads. A refused login
 * records the cause, stops the bot and closes the socket. On close, the settings record decides
 * between handing a reconnection ticket to the hub and announcing a stop, and end markers go into
 * both queues on every path. While the socket runs, the heartbeat thread calls
 * check_cookie_expired, clean_enter_info and auto_send_msg every beat.
 */
#include "core/room/fx_ws_client.h"

#include <fmt/format.h>
#include <QUuid>
#include <cmath>
#include <iostream>
#include <utility>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/hub_backlog.h"
#include "core/app/process.h"
#include "core/app/run_state.h"
#include "core/common/clock.h"
#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/common/random_source.h"
#include "core/common/text_head.h"
#include "core/common/utf8_text.h"
#include "core/messages/chat_history.h"
#include "core/messages/dispatcher.h"
#include "core/messages/send_loop.h"
#include "core/messages/welcome_cache.h"
#include "core/protect/log_transform.h"
#include "core/room/backend_clock.h"
#include "core/room/bot_control.h"
#include "core/room/fx_heartbeat.h"
#include "core/room/room_threads.h"
#include "core/room/song_like.h"

namespace roomcore {
namespace {

std::mutex interval_mutex;
std::optional<double> interval_override;  // guarded by interval_mutex

// Read once, in the constructor, so an override applies only to clients created after it;
// otherwise 20 s on Windows and 10 s elsewhere.
double heartbeat_interval_s() {
    std::lock_guard lock(interval_mutex);
    if (interval_override)
        return *interval_override;
    return process().is_win ? 20.0 : 10.0;
}

// A missing User-Agent still sends the header, with an empty value.
HandshakeHeaders user_agent_header() {
    const auto& headers = process().base_headers;
    const auto found = headers.find("User-Agent");
    return {{"User-Agent", found == headers.end() ? std::string() : found->second}};
}

// A settings value the connection needs; a missing one fails the construction.
Json required(const std::string& pointer) {
    // A value stored as JSON null fails like a missing one; false, 0 or an empty text pass.
    Json value = config().get(pointer);
    if (value.is_null())
        raise_failure(failure_kind::kKeyError, pointer);
    return value;
}

// ASCII letters, digits and underscore only; any byte of a multi-byte UTF-8 character ends a
// token.
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The hub's signal of a status push kind.
std::optional<HubBacklog::Signal> page_signal(int kind) {
    // Kinds 2 and 3, or any other number, have no signal, so notify_page and send_signal drop them
    // without a word.
    switch (kind) {
        case 1:
            return &CustomSignal::update_robot_status_sig;
        case 4:
            return &CustomSignal::start_robot_callback_sig;
        case 5:
            return &CustomSignal::stop_robot_callback_sig;
        case 6:
            return &CustomSignal::update_viewer_num_info_sig;
        default:
            return std::nullopt;
    }
}

double minutes_setting(const Json& value, const char* name) {
    const PyValue v = py_of(value);
    if (!v.is_number()) {
        raise_failure(failure_kind::kTypeError, fmt::format("{} is not a number", name));
    }
    return py_float(v);
}

}  // namespace

// Only the first line of the cookie is searched, and an "&t=" with no word character after it is
// skipped. For example, "a=1&t=&t=ab_9;x" finds an empty value at index 3, resumes at 4, and
// returns "ab_9". A cookie that starts with "t=" and has no "&" before it yields nothing.
std::string cookie_token(std::string_view cookie) {
    const std::string_view line = cookie.substr(0, cookie.find('\n'));
    std::size_t from = 0;
    while (true) {
        const std::size_t at = line.find("&t=", from);
        if (at == std::string_view::npos)
            return {};
        std::size_t end = at + 3;
        while (end < line.size() && is_word_char(line[end]))
            ++end;
        if (end > at + 3)
            return std::string(line.substr(at + 3, end - at - 3));
        from = at + 1;
    }
}

// Null when no connection is installed or the installed one is not an FxWsClient.
std::shared_ptr<FxWsClient> live_client() {
    return std::dynamic_pointer_cast<FxWsClient>(config().ws());
}

void FxWsClient::set_heartbeat_interval_for_tests(std::optional<double> seconds) {
    std::lock_guard lock(interval_mutex);
    interval_override = seconds;
}

// Any missing setting, a cookie that is not a text, or a cookie without a token throws from here,
// so no client exists for a bad record. Starting last_auto_msg_time at now makes the first timed
// message wait a full interval.
FxWsClient::FxWsClient(std::string ws_url, std::string socket_token_, std::int64_t referer_)
    : WsClientBase(std::move(ws_url), heartbeat_interval_s(), user_agent_header()),
      RoomContext(bot_frame_lines()),
      socket_token(std::move(socket_token_)),
      device(required("/robot/data/dn")),
      referer(referer_) {
    rid = required("/bind/data/rid");
    aid = required("/bind/data/uid");
    uid = required("/robot/data/uid");
    kid = required("/robot/data/kid");
    const Json cookie = required("/robot/data/ck");
    if (!cookie.is_string())
        raise_failure(failure_kind::kTypeError, "cookie is not a text");
    token = cookie_token(cookie.get_ref<const std::string&>());
    if (token.empty())
        raise_failure(failure_kind::kValueError, "cookie holds no platform token");
    last_auto_msg_time = static_cast<std::int64_t>(std::floor(clock::now_s()));
}

FxWsClient::~FxWsClient() = default;

Json FxWsClient::login_frame() const {
    Json frame = Json::object();
    frame["cmd"] = 201;
    frame["roomid"] = rid;
    frame["kugouid"] = kid;
    frame["token"] = token;
    frame["appid"] = 1010;
    frame["deviceNo"] = device;
    // A fresh lower-case UUID without braces for each login frame.
    frame["sid"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    frame["platid"] = 18;
    frame["soctoken"] = socket_token;
    frame["clientid"] = 105;
    frame["v"] = config().get("/ws_pv");
    frame["referer"] = 0;
    return frame;
}

// The heartbeat holds this client by shared pointer, so the client outlives its thread. When
// WsClientBase::run returns, the scope tells the heartbeat to stop but does not wait for it.
void FxWsClient::run() {
    auto self = std::static_pointer_cast<FxWsClient>(shared_from_this());
    HeartbeatScope heartbeat(
        std::make_shared<FxHeartbeat>(self, heartbeat_freq_s(), heartbeat_packet));
    WsClientBase::run();
}

void FxWsClient::start_client_thread(std::function<void()> body) {
    start_room_thread("ws client", std::move(body));
}

void FxWsClient::opened() {
    send_data(login_frame());
}

// A text payload is sent as it stands, not JSON-quoted; any other payload is compact JSON. A
// stopped bot closes the socket instead of sending.
void FxWsClient::send_data(const Json& payload) {
    if (payload.is_string()) {
        send_data(std::string_view(payload.get_ref<const std::string&>()));
        return;
    }
    if (run_state() == RunState::Stopped) {
        close();
        return;
    }
    send(json_text(payload, JsonSeparators::Compact, true));
}

void FxWsClient::send_data(std::string_view text, bool binary) {
    if (run_state() == RunState::Stopped) {
        close();
        return;
    }
    send(text, binary);
}

void FxWsClient::send_text_frame(std::string_view text) {
    send_data(text);
}

void FxWsClient::received_message(std::string_view payload, bool binary) {
    bool drop = false;
    bool close_now = false;
    // Every frame reads the state; only a stopped bot takes the writing lock (which counts as a
    // change of the settings record), and checks again under it.
    const bool stopped = config().read_locked(
        [](const Json& record) { return record.value("status", Json(2)) == Json(2); });
    if (stopped) {
        config().with_lock([&](Json& record) {
            if (record.value("status", Json(2)) != Json(2))
                return;
            drop = true;
            // The stopping flag lets only the first frame seen after a stop close the socket;
            // later frames are just dropped.
            if (record.value("stopping", Json(0)) == Json(0) && !terminated()) {
                record["stopping"] = 1;
                close_now = true;
            }
        });
    }
    // close() runs after the lock is left, because closed() takes the same settings lock.
    if (close_now) {
        std::cout << "正在关闭场控 2。。。" << std::endl;
        close();
    }
    if (drop)
        return;
    // This throws out of received_message before the try below, so it is not written as a frame
    // failure here.
    if (binary && !is_valid_utf8(payload)) {
        raise_failure(failure_kind::kUnicodeError, "frame payload is not UTF-8 text");
    }
    std::optional<std::string> failure;
    try {
        // A full send queue is written as the same kind of frame failure as a thrown error.
        if (dispatch_frame(*this, payload) == FrameResult::SendQueueFull)
            failure = describe_failure(Failure(kQueueFull, ""));
    } catch (...) {
        failure = describe_current_failure();
    }
    if (failure) {
        // The line is formatted only if frame_lines writes it, quoting at most kQuotedFrameBytes
        // of the payload.
        frame_lines.write(FrameLine::FrameFailed, *failure, [&](std::string_view failure_head) {
            return fmt::format("消息解析失败({})：{}", failure_head,
                               text_head(payload, kQuotedFrameBytes));
        });
    }
}

void FxWsClient::login_auth(const Json& frame) {
    const Json& content = frame.at("content");
    // A status of 1 with a type other than 1 is ignored: neither a success nor a refusal.
    if (py_equal(content.at("status"), Json(1))) {
        if (!py_equal(content.at("type"), Json(1)))
            return;
        auth_success.store(true);
        std::cout << fmt::format("已启动：{}", py_str(rid)) << std::endl;
        config().with_lock([](Json& record) {
            record["status"] = RunState::Running;
            // Each successful login renews the reconnection budget to 50 attempts.
            record["retry_num"] = 50;
        });
        send_signal(1, Json{{"code", 0}, {"msg", "运行中"}});
        send_signal(4, Json{{"error", 0}, {"msg", "运行中"}, {"data", rid}});
        auto self = std::static_pointer_cast<FxWsClient>(shared_from_this());
        start_room_thread("send", [self] { auto_replay_msg(*self); });
        start_room_thread("history", [self] { save_chat(*self); });
        return;
    }
    const Json& errorno = content.at("errorno");
    // These two codes are the ones closed() checks to forbid a reconnection.
    if (py_equal(errorno, Json(610))) {
        ws_error_code = 100610;
        ws_error_msg = "已被踢出或加入进房黑名单，暂时无法进入房间";
    } else if (py_equal(errorno, Json(631))) {
        ws_error_code = 100631;
        ws_error_msg = "账号存在安全风险，需要进行验证";
    }
    const std::string line = !ws_error_msg.empty()
                                 ? ws_error_msg
                                 : fmt::format("登陆认证失败，断开连接({})：{}", py_str(rid),
                                               text_head(py_str(errorno), kQuotedFrameBytes));
    write_cause(FrameLine::LoginRefused, line, [&]() -> const std::string& { return line; });
    // The stopped state goes in before close(), so closed() takes the stop branch: a stop notice
    // and no reconnection.
    set_run_state(RunState::Stopped);
    close();
}

void FxWsClient::unhandled_error(const std::string& description) {
    RC_LOG_ERROR(enc_log(fmt::format("ck异常({})：{}", py_str(rid), description)));
}

void FxWsClient::closed(int code, const std::string& reason) {
    // The end markers go last, and always: the send and history threads of this connection end
    // even when a step before them fails, and even when their queue is full (a refused marker
    // would leave them waiting on it once a new connection runs).
    struct EndMarkers {
        // Its destructor runs on every exit from closed(), a thrown one included, putting the chat
        // end before the send end.
        FxWsClient* client;
        ~EndMarkers() {
            client->chat_queue.put_end(ChatQueueEnd{});
            client->queue.put_end(SendQueueEnd{});
        }
    } end_markers{this};

    send_signal(1, Json{{"code", 0}, {"msg", "已停止"}});
    std::uint64_t reconnection = 0;  // the number of the reconnection handed over, if any
    bool stop_notice = false;
    config().with_lock([&](Json& record) {
        // The installed connection is cleared only when it is still this one, so a newer
        // connection that replaced it stays.
        const bool mine = config().ws().get() == this;
        const Json status = record.value("status", Json(RunState::Stopped));
        if (status == Json(RunState::Running) || status == Json(RunState::Connecting)) {
            record["status"] = RunState::Stopped;
            if (mine)
                config().set_ws(nullptr);
            // A retry count that is not a number counts as 0, which stops without a reconnection.
            const std::int64_t retry = record.value("retry_num", Json(0)).is_number()
                                           ? record["retry_num"].get<std::int64_t>()
                                           : 0;
            // Without a reconnection, the notice "已停止" alone tells the page that the bot has
            // stopped.
            if (ws_error_code != 100610 && ws_error_code != 100631 && retry > 0) {
                record["retry_num"] = retry - 1;
                // With the stopped state, so a stop that reads it knows of the reconnection.
                reconnection = reconnection_handed_over();
            }
        } else {
            if (mine)
                config().set_ws(nullptr);
            stop_notice = true;
        }
    });
    if (reconnection != 0) {
        RC_LOG_ERROR(enc_log(fmt::format("异常断开，等待重连({}):{}", code, reason)));
        // Behind "已停止": the page hears of the loss before the new start's outcome. The ticket
        // tells this reconnection's arrival from a call of the page.
        hub_backlog().put(&CustomSignal::reconnect_robot_sig, reconnection_ticket(reconnection),
                          HubBacklog::Waiting::Kept);
    }
    // Sent only when the bot was already stopped or stopping at close, for instance after a
    // refused login or a stop from the page.
    if (stop_notice)
        send_signal(5, Json{{"error", 0}, {"msg", ""}, {"data", ""}});
    // Cleared so that the first frame after the next stop closes the socket again.
    config().set("/stopping", 0);
    RC_LOG_INFO(enc_log(fmt::format("场控已关闭，关闭连接：{} {}", code, reason)));
    // A known refusal cause goes to the page last, after "已停止", as its own status notice.
    if (!ws_error_msg.empty()) {
        send_signal(1, Json{{"code", ws_error_code}, {"msg", ws_error_msg}});
    }
}

void FxWsClient::notify_page(int kind, const Json& data) {
    const auto signal = page_signal(kind);
    if (!signal)
        return;
    // Text data goes as it stands; other JSON goes as spaced text.
    const std::string text =
        data.is_string() ? data.get<std::string>() : json_text(data, JsonSeparators::Spaced, true);
    // Only the newest viewer count matters; a notice past the backlog's bounds is counted.
    if (kind == 6)
        hand_to_hub(*signal, text, HubBacklog::Waiting::Newest);
    else
        hand_to_hub(*signal, text, HubBacklog::Waiting::Counted);
}

// Unlike notify_page, always queued as kept, whatever the kind.
void FxWsClient::notify_page_kept(int kind, const Json& data) {
    send_signal(kind, data);
}

void FxWsClient::like_song(const Json& star_kid, const Json& song_name) {
    give_praise_to_song(kid, token, star_kid, song_name);
}

void FxWsClient::send_signal(int kind, const Json& data) {
    if (data.is_string()) {
        send_signal(kind, data.get_ref<const std::string&>());
        return;
    }
    send_signal(kind, json_text(data, JsonSeparators::Spaced, true));
}

void FxWsClient::send_signal(int kind, const std::string& text) {
    if (const auto signal = page_signal(kind))
        hub_backlog().put(*signal, QString::fromStdString(text), HubBacklog::Waiting::Kept);
}

// Only a running bot is checked. With a backend time of 1000 the bound is 980: an et of 980
// expires the account, 981 does not.
void FxWsClient::check_cookie_expired() {
    if (run_state() != RunState::Running)
        return;
    const Json et = config().get("/robot/data/et");
    if (!py_less_equal(py_of(et), PyValue::integer(backend_now_s() - 20)))
        return;
    active_close_ws();
    const std::string notice =
        json_text(Json{{"error", 4005}, {"msg", "机器人账号已过期，停止场控"}, {"data", ""}},
                  JsonSeparators::Spaced, true);
    hub_backlog().put(&CustomSignal::update_acc_status_sig, QString::fromStdString(notice),
                      HubBacklog::Waiting::Kept);
    RC_LOG_WARNING(enc_log(notice));
}

void FxWsClient::auto_send_msg() {
    const Json settings = config().get("/switch");
    if (!py_truthy(settings.at("auto_msg")))
        return;
    const auto now = static_cast<std::int64_t>(std::floor(clock::now_s()));
    // Minutes become seconds: a setting of 2 waits 120 s, so 119 s since the last message returns.
    const double freq_min = minutes_setting(settings.at("auto_msg_freq"), "auto_msg_freq");
    if (static_cast<double>(now - last_auto_msg_time) < freq_min * 60)
        return;
    std::vector<std::string> enabled;
    for (const Json& item : settings.at("auto_msg_list")) {
        // One malformed item throws and ends the whole turn before last_auto_msg_time moves, so
        // the next beat tries again.
        if (!item.is_array() || item.size() != 2) {
            raise_failure(failure_kind::kValueError, "auto_msg_list item is not a pair");
        }
        if (py_truthy(item[0]))
            enabled.push_back(py_str(item[1]));
    }
    if (enabled.empty())
        return;
    const auto pick = random::uniform_int(0, static_cast<std::int64_t>(enabled.size()) - 1);
    const std::string& text = enabled[static_cast<std::size_t>(pick)];
    // A full send queue loses this turn's message; the schedule goes on, so this is logged at
    // most once per turn.
    if (!queue.put(BotMessage{kChatKind, 0, text, kTimedMessageWeight})) {
        RC_LOG_ERROR(enc_log(fmt::format("定时消息发送失败(Full(''))：{}", text)));
    }
    // Moved even when the queue refused the message, so a full queue costs one turn and not one
    // log line per beat.
    last_auto_msg_time = now;
}

// A welcome interval of 5 minutes passes 300 seconds, with the current time in whole seconds; a
// non-number throws to the heartbeat's step.
void clean_enter_info() {
    const Json interval = config().get("/switch/welcome_interval");
    const double minutes = minutes_setting(interval, "welcome_interval");
    entry_user_info().prune(static_cast<std::int64_t>(std::floor(clock::now_s())), minutes * 60);
}

}  // namespace roomcore
