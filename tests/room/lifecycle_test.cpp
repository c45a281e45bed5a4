// The bot's whole life against the fake platform: start, sign-in, heartbeat, loss and
// reconnection, stop, refusals, expiry and a stop during the start.

#include <gtest/gtest.h>
#include <httplib.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <string_view>
#include <thread>

#include "core/app/config.h"
#include "core/app/hub_backlog.h"
#include "core/common/clock.h"
#include "core/common/json_text.h"
#include "core/room/backend_clock.h"
#include "core/room/bot_control.h"
#include "core/room/bot_runner.h"
#include "core/room/fx_ws_client.h"
#include "core/room/room_threads.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/log_decode.h"
#include "tests/support/log_watch.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

bool is_heartbeat(const RoomFrameRecord& frame) {
    return frame.text == "HEARTBEAT_REQUEST";
}

bool has_push(const std::string& signal, const std::string& text) {
    for (const auto& push : pushes()) {
        if (push.signal == signal && push.text == text)
            return true;
    }
    return false;
}

std::vector<std::string> decoded_log_messages() {
    std::vector<std::string> messages;
    for (const auto& line : read_log_lines()) {
        if (auto message = decode_log_line_message(line))
            messages.push_back(*message);
    }
    return messages;
}

bool log_has(const std::string& needle) {
    for (const auto& message : decoded_log_messages()) {
        if (message.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

// The silence, in milliseconds, after which the log says the connection was given up.
std::optional<long long> logged_silence_ms() {
    // The newest such line: the log holds the lines of every earlier test of the program too.
    const std::string said = "连接无响应";
    std::optional<long long> newest;
    for (const auto& message : decoded_log_messages()) {
        if (const auto at = message.find(said); at != std::string::npos)
            newest = std::atoll(message.c_str() + at + said.size());
    }
    return newest;
}

class Lifecycle : public ::testing::Test, public RoomFixtureBase {
protected:
    // Starts the bot from the page and waits until it runs.
    void start_and_run() {
        EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
        ASSERT_TRUE(pump_until(
            [] { return run_status() == 0 && !pushes_of("start_robot_callback_sig").empty(); },
            10s));
    }
};

TEST_F(Lifecycle, StartSignsInRunsAndBeats) {
    start_and_run();

    // The scheduler request: the room, the protocol version, the cookie and the User-Agent.
    const auto requests = http.requests_to(FakePlatformRoom::kSchedulerPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto& params = requests[0].params;
    EXPECT_EQ(params.at("rid"), "10001");
    EXPECT_EQ(params.at("pv"), "20191231");
    EXPECT_EQ(params.at("_v"), "7.0.0");
    EXPECT_EQ(params.at("_p"), "0");
    EXPECT_EQ(params.at("at"), "102");
    EXPECT_EQ(params.at("cid"), "105");
    EXPECT_EQ(requests[0].request.headers.at("Cookie"), kCookie);
    EXPECT_EQ(requests[0].request.headers.at("User-Agent"), "RoomTest/1.0 (X11; Linux x86_64)");

    // The handshake carries the User-Agent (the fake room sees header names in lower case).
    const auto connections = room.connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].headers.at("user-agent"), "RoomTest/1.0 (X11; Linux x86_64)");

    // The login frame: compact JSON, keys in order, a version-4 UUID as sid.
    const auto login = room.wait_for_frame(is_room_login, 1s);
    ASSERT_TRUE(login);
    const std::regex expected(
        R"(\{"cmd":201,"roomid":10001,"kugouid":123,"token":"tok_42","appid":1010,"deviceNo":"dev-1","sid":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","platid":18,"soctoken":"soctoken-1","clientid":105,"v":20191231,"referer":0\})");
    EXPECT_TRUE(std::regex_match(login->text, expected)) << login->text;

    // The pushes of an accepted login, in order; the budget renewed.
    const auto all = pushes();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].signal, "update_robot_status_sig");
    EXPECT_EQ(all[0].text, kRunningStatus);
    EXPECT_EQ(all[1].signal, "start_robot_callback_sig");
    EXPECT_EQ(all[1].text, kStartedReply);
    EXPECT_EQ(config().value<int>("/retry_num", -1), 50);
    EXPECT_TRUE(config().ws() != nullptr);

    // Heartbeats: none at once, then one per interval.
    ASSERT_TRUE(
        room.wait_for_frame([](const RoomFrameRecord& f) { return is_heartbeat(f); }, 3s, 0));
    pump_for(1300ms);
    std::vector<RoomFrameRecord> beats;
    for (const auto& frame : room.frames_of(0)) {
        if (is_heartbeat(frame))
            beats.push_back(frame);
    }
    ASSERT_GE(beats.size(), 3u);
    const auto first_after = std::chrono::duration_cast<std::chrono::milliseconds>(
        beats[0].at - room.connections()[0].opened_at);
    EXPECT_GE(first_after.count(), 350);
    for (std::size_t i = 1; i < beats.size(); ++i) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(beats[i].at - beats[i - 1].at);
        EXPECT_GE(gap.count(), 350) << "beat " << i;
        EXPECT_LE(gap.count(), 900) << "beat " << i;
    }
}

std::size_t index_of(const std::string& signal, const std::string& text) {
    const auto all = pushes();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].signal == signal && all[i].text == text)
            return i;
    }
    return SIZE_MAX;
}

TEST_F(Lifecycle, LossIsReconnectedAfterASecondWithANewSchedulerRequest) {
    start_and_run();
    const auto first_login = room.wait_for_frame(is_room_login, 1s);
    ASSERT_TRUE(first_login);
    clear_pushes();

    room.abort(0);
    ASSERT_TRUE(pump_until([] { return !pushes_of("reconnect_robot_sig").empty(); }, 5s));
    const auto lost_at = std::chrono::steady_clock::now();
    EXPECT_EQ(pushes()[0].signal, "update_robot_status_sig");
    EXPECT_EQ(pushes()[0].text, kStoppedStatus);
    EXPECT_EQ(config().value<int>("/retry_num", -1), 49);
    EXPECT_EQ(run_status(), 2);
    EXPECT_TRUE(pushes_of("stop_robot_callback_sig").empty());
    EXPECT_TRUE(log_has("异常断开，等待重连(1006):"));

    // A new scheduler request and a new connection about one second later.
    ASSERT_TRUE(pump_until([this] { return room.connection_count() == 2; }, 5s));
    const auto reconnected_after = std::chrono::duration_cast<std::chrono::milliseconds>(
        room.connections()[1].opened_at - lost_at);
    EXPECT_GE(reconnected_after.count(), 900);
    EXPECT_LE(reconnected_after.count(), 2500);
    EXPECT_EQ(http.count(FakePlatformRoom::kSchedulerPath), 2u);

    ASSERT_TRUE(pump_until([] { return run_status() == 0; }, 5s));
    EXPECT_EQ(config().value<int>("/retry_num", -1), 50);
    const auto second_login = room.wait_for_frame(
        [](const RoomFrameRecord& f) { return f.connection == 1 && is_room_login(f); }, 2s);
    ASSERT_TRUE(second_login);
    EXPECT_NE(frame_json(first_login->text)["sid"], frame_json(second_login->text)["sid"]);
    EXPECT_EQ(frame_json(second_login->text)["soctoken"], "soctoken-2");
    EXPECT_TRUE(pump_until([] { return has_push("start_robot_callback_sig", kStartedReply); }, 2s));
}

TEST_F(Lifecycle, ASilentConnectionIsLostAfterThreeBeatsAndReconnected) {
    start_and_run();
    // Pongs keep a quiet room alive.
    pump_for(1600ms);
    EXPECT_EQ(run_status(), 0);
    EXPECT_EQ(room.connection_count(), 1u);
    clear_pushes();

    room.freeze();
    ASSERT_TRUE(pump_until([] { return !pushes_of("reconnect_robot_sig").empty(); }, 5s));
    // Given up only after more than three beats of 0.4 s without a word, by the program's own
    // measure: the test cannot time it from the freeze, since the last pong before it may come
    // a whole beat earlier, or more when a beat is late under load.
    const auto silence = logged_silence_ms();
    ASSERT_TRUE(silence) << "no line says the connection went silent";
    EXPECT_GT(*silence, 1200);
    EXPECT_TRUE(log_has("异常断开，等待重连(1006):"));
    EXPECT_EQ(pushes()[0].signal, "update_robot_status_sig");
    EXPECT_EQ(pushes()[0].text, kStoppedStatus);
    EXPECT_EQ(config().value<int>("/retry_num", -1), 49);

    room.thaw();
    ASSERT_TRUE(
        pump_until([this] { return room.connection_count() == 2 && run_status() == 0; }, 5s));
    EXPECT_TRUE(pump_until([] { return has_push("start_robot_callback_sig", kStartedReply); }, 2s));
}

TEST_F(Lifecycle, StopClosesTellsThePageAndEndsEveryThread) {
    start_and_run();
    clear_pushes();

    EXPECT_EQ(request_robot_stop().toStdString(), "正在关闭。。。");
    EXPECT_EQ(run_status(), 2);  // stopped before the connection starts closing
    ASSERT_TRUE(room.wait_for_end(0, 3s));
    EXPECT_EQ(room.connections()[0].close_code, 1000);
    ASSERT_TRUE(pump_until([] { return !pushes_of("stop_robot_callback_sig").empty(); }, 3s));
    EXPECT_LT(index_of("update_robot_status_sig", kStoppedStatus),
              index_of("stop_robot_callback_sig", kStopReply));

    // Every thread of the run ends and nothing reconnects.
    EXPECT_TRUE(pump_until([] { return room_threads_alive() == 0 && !bot_runner().busy(); }, 5s));
    pump_for(1300ms);
    EXPECT_EQ(room.connection_count(), 1u);
    EXPECT_TRUE(pushes_of("reconnect_robot_sig").empty());
    EXPECT_EQ(config().value<int>("/retry_num", -1), 50);
    EXPECT_EQ(config().ws(), nullptr);
    EXPECT_EQ(config().value<int>("/stopping", -1), 0);
    EXPECT_EQ(request_robot_stop().toStdString(), "未运行！");
}

struct RefusalCase {
    int errorno;
    std::string notice;  // the refusal pushed after the stop callback; empty for none
    std::string logged;
};

class Refusal : public Lifecycle, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, StopsWithoutReconnecting) {
    const RefusalCase& c = GetParam();
    room.script_login({LoginScenario::refuse(c.errorno)});
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(pump_until([] { return !pushes_of("stop_robot_callback_sig").empty(); }, 5s));
    pump_for(1300ms);

    std::vector<std::string> expected = {kStoppedStatus, kStopReply};
    if (!c.notice.empty())
        expected.push_back(c.notice);
    std::vector<std::string> got;
    for (const auto& push : pushes())
        got.push_back(push.text);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(run_status(), 2);
    EXPECT_EQ(room.connection_count(), 1u);
    EXPECT_EQ(config().value<int>("/retry_num", -1), 30);
    EXPECT_TRUE(log_has(c.logged));
}

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, Refusal,
    ::testing::Values(
        RefusalCase{
            610,
            R"({"code": 100610, "msg": "\u5df2\u88ab\u8e22\u51fa\u6216\u52a0\u5165\u8fdb\u623f\u9ed1\u540d\u5355\uff0c\u6682\u65f6\u65e0\u6cd5\u8fdb\u5165\u623f\u95f4"})",
            "已被踢出或加入进房黑名单，暂时无法进入房间"},
        RefusalCase{
            631,
            R"({"code": 100631, "msg": "\u8d26\u53f7\u5b58\u5728\u5b89\u5168\u98ce\u9669\uff0c\u9700\u8981\u8fdb\u884c\u9a8c\u8bc1"})",
            "账号存在安全风险，需要进行验证"},
        RefusalCase{999, "", "登陆认证失败，断开连接(10001)：999"}));

TEST_F(Lifecycle, ExpiryByTheBackendClockStopsAtABeat) {
    // The backend clock moves with the time elapsed since sign-in (injected here).
    static std::atomic<double> offset_s{0};
    offset_s = 0;
    clock::set_wall_clock_for_tests([] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                   .count() +
               offset_s.load();
    });
    set_ready_settings();
    start_and_run();
    clear_pushes();

    offset_s = 3600 + 25;  // the login ended 25 s ago by the backend clock
    ASSERT_TRUE(pump_until([] { return !pushes_of("update_acc_status_sig").empty(); }, 3s));
    EXPECT_EQ(
        pushes_of("update_acc_status_sig")[0].text,
        R"({"error": 4005, "msg": "\u673a\u5668\u4eba\u8d26\u53f7\u5df2\u8fc7\u671f\uff0c\u505c\u6b62\u573a\u63a7", "data": ""})");
    ASSERT_TRUE(pump_until([] { return !pushes_of("stop_robot_callback_sig").empty(); }, 3s));
    EXPECT_EQ(run_status(), 2);
    pump_for(1300ms);
    EXPECT_EQ(room.connection_count(), 1u);
    EXPECT_EQ(pushes_of("update_acc_status_sig").size(), 1u);
}

TEST_F(Lifecycle, StopDuringTheStartSendsNoLoginAndDoesNotReconnect) {
    // The scheduler answers once the host has stopped: until then the start waits for it.
    std::promise<void> stopped;
    http.on_get(FakePlatformRoom::kSchedulerPath,
                [stopped_seen = stopped.get_future().share(),
                 answer = platform.scheduler_answer("slow-token").dump()](const httplib::Request&,
                                                                          httplib::Response& res) {
                    stopped_seen.wait_for(10s);  // a test that failed early lets it go at once
                    res.status = 200;
                    res.set_content(answer, "application/json");
                });
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(http.wait_for_requests(1, 3s));
    EXPECT_EQ(run_status(), 1);
    EXPECT_EQ(request_robot_stop().toStdString(), "正在关闭。。。");
    EXPECT_EQ(run_status(), 2);
    stopped.set_value();

    ASSERT_TRUE(pump_until([] { return !pushes_of("stop_robot_callback_sig").empty(); }, 5s));
    EXPECT_TRUE(pump_until([] { return room_threads_alive() == 0 && !bot_runner().busy(); }, 5s));
    pump_for(1300ms);
    EXPECT_LE(room.connection_count(), 1u);
    EXPECT_FALSE(room.wait_for_frame(is_room_login, 10ms));
    EXPECT_TRUE(pushes_of("reconnect_robot_sig").empty());
    EXPECT_EQ(run_status(), 2);
    EXPECT_TRUE(log_has("正在停止场控：-1"));
}

TEST_F(Lifecycle, StartWhileThePreviousRunIsClosingStartsOnceItHasEnded) {
    start_and_run();
    EXPECT_EQ(request_robot_stop().toStdString(), "正在关闭。。。");
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(
        pump_until([this] { return room.connection_count() == 2 && run_status() == 0; }, 5s));
    pump_for(1300ms);
    EXPECT_EQ(room.connection_count(), 2u);
    EXPECT_TRUE(room.connections()[0].ended);
    EXPECT_FALSE(room.connections()[1].ended);
    EXPECT_EQ(run_status(), 0);
}

// The host's start or stop between a loss and the reconnection: a stop holds whenever the
// reconnection arrives, a start takes it over (one run follows, which a stop ends for good),
// while the reconnection waits for
// its second and also while it is still on its way to the user-interface thread. The page is
// behind meanwhile (every place at it taken): nothing of this waits for it.
struct HostBeforeTheReconnectionCase {
    const char* name;
    bool on_its_way;  // else the reconnection has arrived and waits for its second
    bool stop;        // else the host starts the bot
};

void PrintTo(const HostBeforeTheReconnectionCase& c, std::ostream* out) {
    *out << c.name;
}

class HostBeforeTheReconnection
    : public Lifecycle,
      public ::testing::WithParamInterface<HostBeforeTheReconnectionCase> {};

TEST_P(HostBeforeTheReconnection, AStopHoldsAndAStartMakesOneRun) {
    const HostBeforeTheReconnectionCase& c = GetParam();
    start_and_run();
    clear_pushes();
    std::vector<std::shared_ptr<void>> scripts_at_page;
    for (std::size_t i = 0; i < HubBacklog::kMostAtPage; ++i)
        scripts_at_page.push_back(hub_backlog().script_at_page());

    room.abort(0);
    if (c.on_its_way) {
        // This thread takes nothing meanwhile: the lost connection has handed the reconnection
        // over (its threads have ended), and it has not arrived.
        ASSERT_TRUE(wait_room_threads_ended(10s));
        EXPECT_TRUE(pushes_of("reconnect_robot_sig").empty());
        EXPECT_TRUE(bot_runner().reconnect_pending());
    } else {
        ASSERT_TRUE(pump_until(
            [] {
                return !pushes_of("reconnect_robot_sig").empty() &&
                       bot_runner().reconnect_pending();
            },
            5s));
    }

    if (c.stop) {
        EXPECT_EQ(request_robot_stop().toStdString(), "正在关闭。。。");
        EXPECT_FALSE(bot_runner().reconnect_pending());
        // The reconnection arrives (or its second ends) and starts nothing.
        ASSERT_TRUE(pump_until([] { return !pushes_of("reconnect_robot_sig").empty(); }, 5s));
        pump_for(1500ms);
        EXPECT_EQ(room.connection_count(), 1u);
        EXPECT_EQ(http.count(FakePlatformRoom::kSchedulerPath), 1u);
        EXPECT_EQ(run_status(), 2);
    } else {
        EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
        ASSERT_TRUE(
            pump_until([this] { return room.connection_count() == 2 && run_status() == 0; }, 5s));
        ASSERT_TRUE(pump_until([] { return !pushes_of("reconnect_robot_sig").empty(); }, 5s));
        pump_for(1500ms);
        EXPECT_EQ(room.connection_count(), 2u);
        EXPECT_EQ(http.count(FakePlatformRoom::kSchedulerPath), 2u);
        EXPECT_EQ(run_status(), 0);
    }

    // The page catches up: the stop's result, or the new run, is the last it hears.
    scripts_at_page.clear();
    ASSERT_TRUE(pump_until([] { return hub_backlog().sizes().waiting == 0; }, 5s));
    const auto statuses = pushes_of("update_robot_status_sig");
    ASSERT_FALSE(statuses.empty());
    if (c.stop) {
        ASSERT_EQ(pushes_of("stop_robot_callback_sig").size(), 1u);
        EXPECT_EQ(pushes_of("stop_robot_callback_sig")[0].text, kStopReply);
        EXPECT_EQ(statuses.back().text, kStoppedStatus);
    } else {
        EXPECT_TRUE(pushes_of("stop_robot_callback_sig").empty());
        EXPECT_EQ(statuses.back().text, kRunningStatus);
        // Nothing of the reconnection is left to start the bot again after the host's stop.
        EXPECT_EQ(request_robot_stop().toStdString(), "正在关闭。。。");
        ASSERT_TRUE(pump_until([] { return !bot_runner().busy(); }, 5s));
        pump_for(1500ms);
        EXPECT_EQ(room.connection_count(), 2u);
        EXPECT_EQ(run_status(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Room, HostBeforeTheReconnection,
    ::testing::Values(HostBeforeTheReconnectionCase{"stop_during_the_second", false, true},
                      HostBeforeTheReconnectionCase{"start_during_the_second", false, false},
                      HostBeforeTheReconnectionCase{"stop_while_on_its_way", true, true},
                      HostBeforeTheReconnectionCase{"start_while_on_its_way", true, false}),
    [](const ::testing::TestParamInfo<HostBeforeTheReconnectionCase>& info) {
        return info.param.name;
    });

TEST_F(Lifecycle, LossWithTheBudgetSpentStopsAndTellsThePage) {
    start_and_run();
    config().set("/retry_num", 0);
    clear_pushes();
    room.abort(0);
    ASSERT_TRUE(pump_until([] { return !pushes_of("update_robot_status_sig").empty(); }, 5s));
    pump_for(1300ms);
    // The page learns of the stop from "已停止" alone: no stop result follows a loss.
    ASSERT_EQ(pushes_of("update_robot_status_sig").size(), 1u);
    EXPECT_EQ(pushes_of("update_robot_status_sig")[0].text, kStoppedStatus);
    EXPECT_TRUE(pushes_of("stop_robot_callback_sig").empty());
    EXPECT_EQ(room.connection_count(), 1u);
    EXPECT_TRUE(pushes_of("reconnect_robot_sig").empty());
    EXPECT_EQ(config().value<int>("/retry_num", -1), 0);
    EXPECT_EQ(run_status(), 2);
}

TEST_F(Lifecycle, LossBeforeTheLoginAnswerIsReconnected) {
    room.script_login({LoginScenario::silence(), LoginScenario::accept()});
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(room.wait_for_frame(is_room_login, 3s));
    EXPECT_EQ(run_status(), 1);
    room.close(4000, "bye", 0);
    ASSERT_TRUE(pump_until([] { return run_status() == 0; }, 5s));
    EXPECT_EQ(room.connection_count(), 2u);
    EXPECT_TRUE(log_has("异常断开，等待重连(4000):bye"));
}

TEST_F(Lifecycle, TimedMessagesReachTheRoomThroughTheSendThread) {
    config().set("/switch/auto_msg", 1);
    config().set("/switch/auto_msg_freq", 0);
    config().set("/switch/auto_msg_list", Json::array({Json::array({1, "欢迎来到直播间"})}));
    start_and_run();
    const auto chat = room.wait_for_frame(
        [](const RoomFrameRecord& f) {
            return f.text.find("\"cmd\":501") != std::string::npos &&
                   f.text.find("欢迎来到直播间") != std::string::npos;
        },
        5s);
    EXPECT_TRUE(chat);
}

// A setting that one periodic task cannot use fails that task at each beat, with its own line,
// and leaves the tasks after it to run: the timed messages still reach the room.
TEST_F(Lifecycle, ATaskThatFailsLeavesTheLaterTasksOfTheBeatToRun) {
    struct Case {
        const char* pointer;
        Json value;
        const char* line;
    };
    const Case cases[] = {
        {"/switch/welcome_interval", parse_json("1" + std::string(309, '0')),
         "心跳任务失败：OverflowError('int too large to convert to float')"},
        {"/robot/data/et", "soon", "心跳任务失败：TypeError("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer);
        stop_everything();
        set_ready_settings();
        config().set("/switch/auto_msg", 1);
        config().set("/switch/auto_msg_freq", 0);
        config().set("/switch/auto_msg_list", Json::array({Json::array({1, "定时消息"})}));
        start_and_run();
        // Set once running: the start reads the account's expiry itself.
        const LogWatch log;
        config().set(c.pointer, c.value);
        ASSERT_TRUE(pump_until(
            [&] {
                for (const auto& message : log.new_messages()) {
                    if (message.rfind(c.line, 0) == 0)
                        return true;
                }
                return false;
            },
            5s))
            << testing::PrintToString(log.new_messages());
        // A text of its own from now on: the send loop drops a text that repeats the last one
        // sent within its pace, and the beats come faster than that here.
        config().set("/switch/auto_msg_list", Json::array({Json::array({1, "此后的定时消息"})}));
        const auto timed = room.wait_for_frame(
            [](const RoomFrameRecord& f) {
                return f.text.find("\"cmd\":501") != std::string::npos &&
                       f.text.find("此后的定时消息") != std::string::npos;
            },
            15s, room.frame_count());
        EXPECT_TRUE(timed);
    }
}

// Holds the heartbeat thread in a beat: at its first clock reading made an interval or more after
// the one before it, which is the reading that opens the beat proper once the wait is over and the
// connection was found open, before the heartbeat frame is sent. The hold is bounded, so a test
// that fails cannot leave the thread waiting. The wall clock stays the real one.
class BeatHold {
public:
    explicit BeatHold(std::chrono::milliseconds interval) : state_(std::make_shared<State>()) {
        state_->interval = interval;
        clock::set_wall_clock_for_tests([state = state_] { return state->now_s(); });
    }
    ~BeatHold() {
        release();
        clock::set_wall_clock_for_tests(nullptr);
    }
    BeatHold(const BeatHold&) = delete;
    BeatHold& operator=(const BeatHold&) = delete;

    // From now on, the next beat is held.
    void arm() {
        std::lock_guard lock(state_->mutex);
        state_->armed = true;
    }
    // Waits until the heartbeat thread is held. Every clock reading of the process waits while it
    // is: the caller reads none until release().
    bool wait_until_held(std::chrono::milliseconds timeout) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [this] { return state_->held; });
    }
    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::chrono::milliseconds interval{0};
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false;
        bool held = false;
        bool released = false;
        // The heartbeat threads' last readings (called under the clock's own lock).
        std::map<std::thread::id, std::chrono::steady_clock::time_point> last_reading;

        double now_s() {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            if (std::string_view(name) == "heartbeat") {
                const auto now = std::chrono::steady_clock::now();
                const auto last = last_reading.find(std::this_thread::get_id());
                const bool after_wait =
                    last != last_reading.end() && now - last->second >= interval;
                last_reading[std::this_thread::get_id()] = now;
                std::unique_lock lock(mutex);
                if (after_wait && armed && !held) {
                    held = true;
                    changed.notify_all();
                    changed.wait_for(lock, 20s, [this] { return released; });
                }
            }
            return std::chrono::duration<double>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        }
    };
    std::shared_ptr<State> state_;
};

// The heartbeat frame cannot be written, the socket having closed under it: the heartbeat logs
// "Heartbeat failed" (an error, transformed), runs none of the beat's tasks (the account's expiry
// is not tested: no 4005, no stop) and marks the connection as ended by its peer, which then ends
// as lost (1006, not the peer's 1000) and is reconnected. The client thread is kept busy in a
// song like meanwhile, so the connection's end is read only after the heartbeat's failure.
TEST_F(Lifecycle, AHeartbeatThatCannotBeWrittenDropsTheConnectionAndSkipsTheBeatsTasks) {
    constexpr auto kInterval = 1000ms;
    FxWsClient::set_heartbeat_interval_for_tests(1.0);
    BeatHold beat(kInterval);
    set_ready_settings();  // the backend clock read by the clock in place

    // The song like answers once let go (within the like's time-out).
    struct Like {
        std::mutex mutex;
        std::condition_variable changed;
        bool asked = false;
        bool answer = false;
    };
    const auto like = std::make_shared<Like>();
    http.on_post(FakePlatformRoom::kSongLikePath,
                 [like](const httplib::Request&, httplib::Response& res) {
                     std::unique_lock lock(like->mutex);
                     like->asked = true;
                     like->changed.notify_all();
                     like->changed.wait_for(lock, 4s, [&] { return like->answer; });
                     res.set_content(R"({"code": 0})", "application/json");
                 });
    const auto answer_like = [like] {
        {
            std::lock_guard lock(like->mutex);
            like->answer = true;
        }
        like->changed.notify_all();
    };

    start_and_run();
    const std::shared_ptr<FxWsClient> client = live_client();
    ASSERT_TRUE(client);
    const Json et = config().get("/robot/data/et");
    clear_pushes();
    const LogWatch log;

    room.push(
        R"({"cmd": 1901, "content": {"actionId": 1805, "content": {"level": "S", "songName": "夜曲", "singerName": "歌手", "kugouId": 9}}})");
    {
        std::unique_lock lock(like->mutex);
        ASSERT_TRUE(like->changed.wait_for(lock, 5s, [&] { return like->asked; }));
    }
    beat.arm();
    ASSERT_TRUE(beat.wait_until_held(5s));
    // While the heartbeat is held: the room closes the connection, and the account expires, so a
    // beat that went on with its tasks would stop the bot. No clock is read here.
    room.close(1000, QStringLiteral("房间关闭"), 0);
    for (int i = 0; i < 500 && !client->terminated(); ++i)
        std::this_thread::sleep_for(10ms);
    const bool closed = client->terminated();
    config().set("/robot/data/et", 0);
    beat.release();
    EXPECT_TRUE(closed) << "the connection did not close";

    const bool failed = pump_until(
        [&] {
            for (const auto& line : log.new_lines()) {
                if (line.text == "Heartbeat failed")
                    return true;
            }
            return false;
        },
        5s);
    config().set("/robot/data/et", et);
    answer_like();
    EXPECT_TRUE(failed);

    // The end of the connection, read once the song like is answered.
    ASSERT_TRUE(pump_until(
        [&] {
            for (const LoggedLine& line : log.new_lines()) {
                if (starts_as(line, transformed_line("INFO", "场控已关闭，关闭连接：")))
                    return true;
            }
            return false;
        },
        10s));
    std::vector<LoggedLine> beat_lines;
    bool lost = false;
    for (const LoggedLine& line : log.new_lines()) {
        if (line.text.find("Heartbeat") != std::string::npos ||
            line.text.find("心跳") != std::string::npos) {
            beat_lines.push_back(line);
        }
        // The room's close: 1000 where the client finished the closing handshake before its
        // socket went, 1006 where it did not (a matter of the machine's pace).
        lost = lost || (starts_as(line, transformed_line("ERROR", "异常断开，等待重连(")) &&
                        line.text.ends_with("):房间关闭"));
        EXPECT_EQ(line.text.find("\"error\": 4005"), std::string::npos) << line;
    }
    EXPECT_EQ(beat_lines, std::vector<LoggedLine>{transformed_line("ERROR", "Heartbeat failed")});
    EXPECT_TRUE(lost) << testing::PrintToString(log.new_lines());
    EXPECT_TRUE(pushes_of("update_acc_status_sig").empty());
    EXPECT_TRUE(
        pump_until([this] { return room.connection_count() == 2 && run_status() == 0; }, 10s));
}

// The state stopped without a close: the first frame that arrives closes the connection (once),
// or, when none arrives, the heartbeat closes it at its next beat. While frames arrive the beat is
// far away, so that it cannot come first on a slow machine.
TEST_F(Lifecycle, StoppedStateEndsTheConnectionAtTheNextChance) {
    struct Case {
        bool frames_arrive;
        std::string trace;
    };
    for (const Case& c :
         {Case{true, "正在关闭场控 2。。。"}, Case{false, "正在关闭场控 1。。。"}}) {
        stop_everything();
        clear_pushes();
        FxWsClient::set_heartbeat_interval_for_tests(c.frames_arrive ? 60.0 : 0.4);
        const std::size_t first = room.connection_count();
        start_and_run();
        testing::internal::CaptureStdout();
        config().set("/status", 2);
        if (c.frames_arrive) {
            room.push(R"({"cmd": 100, "content": {}})");
            room.push(R"({"cmd": 100, "content": {}})");
        }
        const bool ended = room.wait_for_end(static_cast<int>(first), 3s);
        pump_until([] { return !pushes_of("stop_robot_callback_sig").empty(); }, 3s);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ended);
        EXPECT_EQ(pushes_of("stop_robot_callback_sig").size(), 1u);
        std::size_t traces = 0;
        for (std::size_t at = out.find(c.trace); at != std::string::npos;
             at = out.find(c.trace, at + 1)) {
            ++traces;
        }
        EXPECT_EQ(traces, 1u) << out;
    }
}

TEST_F(Lifecycle, ManyReconnectionsLeaveNoThreadBehind) {
    start_and_run();
    for (int loss = 0; loss < 3; ++loss) {
        const std::size_t connections = room.connection_count();
        room.abort(static_cast<int>(connections) - 1);
        ASSERT_TRUE(pump_until(
            [&] { return room.connection_count() == connections + 1 && run_status() == 0; }, 5s))
            << "loss " << loss;
    }
    EXPECT_EQ(request_robot_stop().toStdString(), "正在关闭。。。");
    EXPECT_TRUE(pump_until([] { return room_threads_alive() == 0 && !bot_runner().busy(); }, 5s));
    EXPECT_EQ(room.connection_count(), 4u);
}

TEST_F(Lifecycle, LoginAnswerOfAnotherTypeWaitsForTheNextOne) {
    room.script_login({LoginScenario::not_yet()});
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(room.wait_for_frame(is_room_login, 3s));
    pump_for(300ms);
    EXPECT_EQ(run_status(), 1);
    EXPECT_TRUE(pushes_of("start_robot_callback_sig").empty());
    room.push(R"({"cmd": 901, "content": {"status": 1, "type": 1}})");
    EXPECT_TRUE(pump_until([] { return has_push("start_robot_callback_sig", kStartedReply); }, 3s));
    EXPECT_EQ(run_status(), 0);
}

TEST_F(Lifecycle, AFrameThatCannotBeHandledIsLoggedAndTheConnectionStays) {
    start_and_run();
    room.push("{not json");
    EXPECT_TRUE(pump_until([] { return log_has("消息解析失败("); }, 3s));
    const std::size_t frames_before = room.frames_of(0).size();
    pump_for(600ms);
    EXPECT_EQ(run_status(), 0);
    EXPECT_FALSE(room.connections()[0].ended);
    EXPECT_GT(room.frames_of(0).size(), frames_before);  // heartbeats go on
}

TEST_F(Lifecycle, StartRightAfterARefusalRunsOnceTheRefusedRunHasEnded) {
    room.script_login({LoginScenario::refuse(999), LoginScenario::accept()});
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(room.wait_for_frame(is_room_login, 3s));
    ASSERT_TRUE(pump_until([] { return run_status() == 2; }, 3s));
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    EXPECT_TRUE(
        pump_until([this] { return room.connection_count() == 2 && run_status() == 0; }, 5s));
}

}  // namespace
}  // namespace roomcore::test
