/*
 * Prepares a bot process against fake platform services and records, in order, what the hub pushes
 * to the page. install_hub_recorder sends each page-bound signal through the hub backlog's page
 * line and records its name and text when the page callback runs. reconnect_robot_sig is recorded
 * and forwarded at once. The recorded list and the optional reconnect wait are function-local
 * statics shared by every test, which clear_pushes and set_reconnect_wait reset. RoomFixtureBase
 * sets up the fakes, settings and short timeouts, and its destructor ends every run before undoing
 * the clock and heartbeat overrides.
 */
#include "tests/fakes/room_harness.h"

#include <gtest/gtest.h>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/hub_backlog.h"
#include "core/app/process.h"
#include "core/common/clock.h"
#include "core/common/ws_client_base.h"
#include "core/messages/chat_history.h"
#include "core/messages/frame_lines.h"
#include "core/room/backend_clock.h"
#include "core/room/bot_control.h"
#include "core/room/bot_runner.h"
#include "core/room/fx_ws_client.h"
#include "core/room/room_threads.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

// The list outlives each test; only clear_pushes empties it.
std::vector<Push>& recorded() {
    static std::vector<Push> pushes;
    return pushes;
}

void record(const char* name, const QString& text) {
    recorded().push_back({name, text.toStdString()});
}

// Empty means the reconnection is requested without an explicit wait.
std::optional<std::chrono::milliseconds>& reconnect_wait() {
    static std::optional<std::chrono::milliseconds> wait;
    return wait;
}

}  // namespace

void start_bot_process(const std::filesystem::path& data_root, const std::string& user_agent) {
    process().base_headers = {{"User-Agent", user_agent}};
    start_test_log(data_root);
    // The hub must exist before start_bot_on_request or install_hub_recorder connect to
    // roomcore::signal.
    roomcore::signal = new CustomSignal();
}

void start_bot_on_request(const QObject* context) {
    QObject::connect(roomcore::signal, &CustomSignal::start_robot_sig, context,
                     [] { bot_runner().start(); });
}

void install_hub_recorder() {
    // Each call adds another set of connections to this one static context, so every push would
    // then be recorded once per call.
    static QObject context;
    CustomSignal* hub = roomcore::signal;
    // The page pushes join the page's line as the bridge's push slots hand them on, and are
    // recorded as the page runs them: at once, unless a test holds the page's places.
    const auto page_push = [hub](auto signal, const char* name) {
        QObject::connect(hub, signal, &context, [name](const QString& text) {
            // The name and the text travel as one script joined by a newline. The first newline
            // splits them again, so a name must hold none, while the text may hold many.
            hub_backlog().to_page(QString::fromUtf8(name) + QChar('\n') + text,
                                  [](const QString& script, std::shared_ptr<void>) {
                                      // For example, "update_robot_status_sig\n{...}" gives the
                                      // name before the cut and everything after it as the text.
                                      const int cut = script.indexOf(QChar('\n'));
                                      record(script.left(cut).toUtf8().constData(),
                                             script.mid(cut + 1));
                                  });
        });
    };
    page_push(&CustomSignal::update_robot_status_sig, "update_robot_status_sig");
    page_push(&CustomSignal::start_robot_callback_sig, "start_robot_callback_sig");
    page_push(&CustomSignal::stop_robot_callback_sig, "stop_robot_callback_sig");
    page_push(&CustomSignal::update_viewer_num_info_sig, "update_viewer_num_info_sig");
    page_push(&CustomSignal::update_acc_status_sig, "update_acc_status_sig");
    // The reconnection is no page push: it acts when it reaches this thread.
    QObject::connect(hub, &CustomSignal::reconnect_robot_sig, &context, [](const QString& t) {
        record("reconnect_robot_sig", t);
        // A wait set by set_reconnect_wait replaces the command's own wait.
        if (reconnect_wait())
            request_robot_reconnect(t, *reconnect_wait());
        else
            request_robot_reconnect(t);
    });
    start_bot_on_request(&context);
}

void set_reconnect_wait(std::optional<std::chrono::milliseconds> wait) {
    reconnect_wait() = wait;
}

std::vector<Push> pushes() {
    return recorded();
}

std::vector<Push> pushes_of(const std::string& signal) {
    // The order of recording is kept among the matches.
    std::vector<Push> result;
    for (const auto& push : recorded()) {
        if (push.signal == signal)
            result.push_back(push);
    }
    return result;
}

void clear_pushes() {
    recorded().clear();
}

int run_status() {
    // -1 when the settings hold no /status.
    return config().value<int>("/status", -1);
}

bool is_room_login(const RoomFrameRecord& frame) {
    const Json json = frame_json(frame.text);
    // cmd 201 is the room login. A missing cmd reads as 0, and text that is not JSON is no object,
    // so both give false.
    return json.is_object() && json.value("cmd", Json(0)) == Json(201);
}

void set_bound_room_and_bot_account() {
    config().replace("bind", Json{{"bind", 1},
                                  {"data",
                                   {{"rid", 10001},
                                    {"uid", 20002},
                                    {"kid", 30003},
                                    {"nickname", "主播"},
                                    {"picUrl", ""}}}});
    // The login expires an hour after now. set_server_time gives the backend clock the same now,
    // so the login counts as valid.
    const auto now = static_cast<std::int64_t>(clock::now_s());
    config().replace("robot", Json{{"login", 1},
                                   {"data",
                                    {{"ck", kCookie},
                                     {"dn", "dev-1"},
                                     {"et", now + 3600},
                                     {"uid", 555},
                                     {"kid", 123},
                                     {"level", 3},
                                     {"nickname", "场控"},
                                     {"avatar", ""}}}});
    set_server_time(now);
}

void set_ready_settings() {
    // The config is reset first; writing the room and account before it would let the reset wipe
    // them.
    reset_test_config();
    // A fresh bot: its log budget full and no run of lines going on from an earlier test.
    reset_bot_frame_lines_for_tests();
    set_bound_room_and_bot_account();
}

RoomFixtureBase::RoomFixtureBase(double heartbeat_s, const std::optional<ServerIdentity>& http_tls,
                                 const std::optional<ServerIdentity>& room_tls)
    : http(http_tls), room(room_tls) {
    install_test_settings();
    http.use_as_platform_service_host();
    set_ready_settings();
    FxWsClient::set_heartbeat_interval_for_tests(heartbeat_s);
    WsClientBase::set_handshake_timeout_for_tests(std::chrono::milliseconds(3000));
    // Pushes left from an earlier test are dropped, so each test sees only its own.
    clear_pushes();
}

RoomFixtureBase::~RoomFixtureBase() {
    stop_everything();
    // These are undone only after stop_everything, so no run still uses the shortened heartbeat or
    // the test clock.
    FxWsClient::set_heartbeat_interval_for_tests(std::nullopt);
    clock::set_wall_clock_for_tests(nullptr);
}

bool end_bot_runs(std::chrono::milliseconds timeout) {
    return pump_until(
        [] {
            // Each poll cancels a pending reconnection and, unless /status is 2 (also assumed when
            // missing), closes the live socket. It repeats until the runner is idle and no room
            // thread lives, or the timeout passes.
            bot_runner().cancel_reconnect();
            if (config().value<int>("/status", 2) != 2)
                active_close_ws();
            return !bot_runner().busy() && room_threads_alive() == 0;
        },
        timeout);
}

bool RoomFixtureBase::running_with_history(std::size_t connections,
                                           std::chrono::milliseconds timeout) {
    return pump_until(
        [&] {
            // live_client can be null between connections. history_open is read only once a client
            // exists and the room has seen exactly `connections` connections with /status 0.
            const auto ws = live_client();
            return room.connection_count() == connections &&
                   config().value<int>("/status", -1) == 0 && ws && ws->history_open.load();
        },
        timeout);
}

Json stored_chat_count() {
    const Json reply = Json::parse(query_chat_num());
    // A reply whose "error" is missing (read as -1) or nonzero gives null.
    return reply.value("error", -1) == 0 ? reply["data"]["num"] : Json();
}

void RoomFixtureBase::stop_everything() {
    EXPECT_TRUE(end_bot_runs(10s)) << "threads of a run did not end";
    // Signals queued by the ended run are delivered here. They may include reconnect_robot_sig,
    // whose recorder handler requests a reconnection, so that reconnection is cancelled again.
    pump_for(20ms);
    bot_runner().cancel_reconnect();
}

}  // namespace roomcore::test
