// The start sequence's refusals and failures: what the page receives, in which order, the run
// state afterwards, the log line, and whether the platform was asked at all.

#include <gtest/gtest.h>

#include <functional>

#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/room/backend_clock.h"
#include "core/room/bot_control.h"
#include "core/room/bot_runner.h"
#include "core/room/fx_ws_client.h"
#include "core/room/robot_thread.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/log_decode.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

// Canned 4001 reply text. It is compared byte for byte with the start callback push and used as
// the log prefix.
const std::string k4001 =
    R"({"error": 4001, "msg": "\u8bf7\u5148\u7ed1\u5b9a\u623f\u95f4\u548c\u767b\u5f55\u573a\u63a7\u8d26\u53f7", "data": ""})";
// Canned 4003 reply text, used the same way as k4001.
const std::string k4003 =
    R"({"error": 4003, "msg": "\u673a\u5668\u4eba\u8d26\u53f7\u5df2\u8fc7\u671f\uff0c\u8bf7\u91cd\u65b0\u626b\u7801\u767b\u5f55", "data": ""})";

// Fixed wall-clock value. Every expiry in these cases is set as an offset from it, so the outcome
// does not depend on the real time.
constexpr double kFrozenNow = 1800000000.0;

// One start attempt: the setup, the exact pushes in order, the run status afterwards, how many
// scheduler requests were made, a log prefix that at least one new message must have, and whether
// the voice backlog was cleared.
struct StartCase {
    std::string name;
    std::function<void(FakePlatformRoom&)> arrange;
    std::vector<std::pair<std::string, std::string>> pushes;  // signal, text
    int status_after;
    std::size_t scheduler_requests;
    std::string logged;  // a decoded log message that must start with this text
    bool voice_backlog_cleared;
};

std::string scheduler_body(const Json& answer) {
    return answer.dump();
}

class StartSequence : public ::testing::TestWithParam<StartCase>, public RoomFixtureBase {};

// Every case starts ready to run, with the login expiring 3600 s after the frozen time and the
// status at 2. Each arrange function then breaks one thing.
TEST_P(StartSequence, ReportsInOrder) {
    const StartCase& c = GetParam();
    // A frozen clock: the backend clock does not move during the case.
    clock::set_wall_clock_for_tests([] { return kFrozenNow; });
    set_ready_settings();
    config().set("/robot/data/et", static_cast<std::int64_t>(kFrozenNow) + 3600);
    config().set("/status", 2);
    bool cleared = false;
    // The hook only records that a clear happened. The lambda captures `cleared` by reference.
    set_voice_backlog_clear([&cleared] { cleared = true; });
    c.arrange(platform);
    const std::size_t log_lines_before = read_log_lines().size();

    // The thread runs the start sequence and is waited on for up to 10000. Events are then pumped
    // until the expected pushes arrive. An extra 20ms pump lets any unexpected late push show up
    // in `got`.
    RobotThread thread;
    thread.begin();
    ASSERT_TRUE(thread.wait(10000));
    pump_until([&] { return pushes().size() >= c.pushes.size(); }, 2s);
    pump_for(20ms);
    // The hook is removed before `cleared` goes out of scope, so the reference it holds cannot
    // outlive the variable.
    set_voice_backlog_clear(nullptr);

    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& push : pushes())
        got.emplace_back(push.signal, push.text);
    EXPECT_EQ(got, c.pushes);
    EXPECT_EQ(config().value<int>("/status", -1), c.status_after);
    // Whatever failed, no socket may be left in the config.
    EXPECT_EQ(config().ws(), nullptr);
    EXPECT_EQ(http.count(FakePlatformRoom::kSchedulerPath), c.scheduler_requests);
    EXPECT_EQ(cleared, c.voice_backlog_cleared);

    const auto lines = read_log_lines();
    bool found = false;
    // Any message written after the call passes the check if it starts with the prefix; other
    // messages do not matter.
    for (std::size_t i = log_lines_before; i < lines.size(); ++i) {
        const auto message = decode_log_line_message(lines[i]);
        if (message && message->rfind(c.logged, 0) == 0)
            found = true;
    }
    EXPECT_TRUE(found) << "no log line starting with " << c.logged;
}

// Clears the room binding flag.
void unbind(FakePlatformRoom&) {
    config().set("/bind/bind", 0);
}
// Marks the bot account as signed out.
void sign_out(FakePlatformRoom&) {
    config().set("/robot/login", 0);
}
// Sets the login expiry `delta` seconds after the frozen time.
void et_at(std::int64_t delta) {
    config().set("/robot/data/et", static_cast<std::int64_t>(kFrozenNow) + delta);
}

// Refusals before contact (no binding, not signed in, expiry within 30 s) push only the start
// callback. They make no scheduler request and leave the backlog alone. Later failures push the
// stop reply and then a status, and they clear the backlog. For example, an expiry 30 s ahead is
// refused with 4003, while 31 s ahead goes on to the scheduler.
INSTANTIATE_TEST_SUITE_P(
    Room, StartSequence,
    ::testing::Values(
        StartCase{
            "no_room_bound", unbind, {{"start_robot_callback_sig", k4001}}, 2, 0, k4001, false},
        StartCase{"bot_not_signed_in",
                  sign_out,
                  {{"start_robot_callback_sig", k4001}},
                  2,
                  0,
                  k4001,
                  false},
        StartCase{"login_ends_within_30_s",
                  [](FakePlatformRoom&) { et_at(30); },
                  {{"start_robot_callback_sig", k4003}},
                  2,
                  0,
                  k4003,
                  false},
        StartCase{
            "scheduler_refuses",
            [](FakePlatformRoom& p) {
                et_at(31);  // one second more passes the expiry test
                p.script_scheduler({ScriptedReply{200, R"({"code": 1, "msg": "no"})"}});
            },
            {{"stop_robot_callback_sig", kStopReply}, {"update_robot_status_sig", kStatus4004}},
            2,
            1,
            "host与socket_token获取失败：",
            true},
        StartCase{
            "scheduler_body_empty",
            [](FakePlatformRoom& p) {
                // No expiry change, so the 3600 s set up before arrange still passes.
                p.script_scheduler({ScriptedReply{200, ""}});
            },
            {{"stop_robot_callback_sig", kStopReply}, {"update_robot_status_sig", kStatus4004}},
            2,
            1,
            kStatus4004,
            true},
        StartCase{
            "scheduler_answer_without_protocol",
            [](FakePlatformRoom& p) {
                // The answer has a token and addresses but no protocol, so get_ws_addr fails while
                // reading it and the start reports 4004.
                p.script_scheduler({ScriptedReply{
                    200, scheduler_body(
                             {{"code", 0},
                              {"data",
                               {{"soctoken", "s"}, {"addrs", Json::array({{{"host", "h"}}})}}}})}});
            },
            {{"stop_robot_callback_sig", kStopReply}, {"update_robot_status_sig", kStatus4004}},
            2,
            1,
            "host与socket_token获取异常(KeyError",
            true},
        StartCase{
            "no_room_id_in_the_binding",
            [](FakePlatformRoom&) {
                // The binding stays set but has no room id. The scheduler is never asked, yet the
                // page gets the same stop-then-4004 pushes as a scheduler failure.
                config().replace("bind", Json{{"bind", 1}, {"data", Json::object()}});
            },
            {{"stop_robot_callback_sig", kStopReply}, {"update_robot_status_sig", kStatus4004}},
            2,
            0,
            kStatus4004,
            true},
        StartCase{
            "handshake_refused",
            [](FakePlatformRoom& p) {
                // The scheduler answer is valid, but its only address points at port 1, where
                // nothing listens, so the connection step fails with 4007.
                Json answer = p.scheduler_answer("tok");
                answer["data"]["addrs"] = Json::array({{{"host", "127.0.0.1:1"}}});
                p.script_scheduler({ScriptedReply{200, answer.dump()}});
            },
            {{"stop_robot_callback_sig", kStopReply}, {"update_robot_status_sig", kStatus4007}},
            2,
            1,
            kStatus4007 + "(ConnectionError(",
            true},
        StartCase{
            "cookie_without_platform_token",
            [](FakePlatformRoom&) { config().set("/robot/data/ck", "KuGoo=KugooID=123&x=1&t="); },
            {{"stop_robot_callback_sig", kStopReply}, {"update_robot_status_sig", kStatus4007}},
            2,
            1,
            kStatus4007 + "(ValueError(",
            true}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// For each run status, checks the reply text and whether a start ran. With the binding off, any
// start that does run ends at once with 4001. So status 2 yields exactly one start callback, and
// statuses 1 and 0 yield none.
TEST(StartCommand, RepliesByRunStateAndStartsOnlyWhenStopped) {
    reset_test_config();
    struct Case {
        int status;
        const char* reply;
    };
    for (const Case& c :
         {Case{2, "正在启动。。。"}, Case{1, "正在连接。。。"}, Case{0, "已经在运行中。。。"}}) {
        config().set("/status", c.status);
        config().set("/bind/bind", 0);  // a start that runs ends at once with 4001
        clear_pushes();
        EXPECT_EQ(request_robot_start().toStdString(), c.reply);
        // Waits until the runner is idle, then pumps 20ms more so a late callback would still be
        // counted.
        pump_until([] { return !bot_runner().busy(); }, 5s);
        pump_for(20ms);
        EXPECT_EQ(pushes_of("start_robot_callback_sig").size(), c.status == 2 ? 1u : 0u)
            << "status " << c.status;
    }
    // Puts the status back to 2.
    config().set("/status", 2);
}

// With the status left by the reset, a stop is answered with the not-running text and pushes
// nothing.
TEST(StopCommand, WhenStoppedSaysNotRunning) {
    reset_test_config();
    clear_pushes();
    EXPECT_EQ(request_robot_stop().toStdString(), "未运行！");
    pump_for(20ms);
    EXPECT_TRUE(pushes().empty());
}

// With status 1 and no socket, a stop only sets the status to 2 and writes its one info line.
TEST(StopCommand, WithoutAConnectionOnlyChangesTheState) {
    reset_test_config();
    const std::size_t before = read_log_lines().size();
    config().set("/status", 1);
    EXPECT_EQ(request_robot_stop().toStdString(), "正在关闭。。。");
    EXPECT_EQ(config().value<int>("/status", -1), 2);
    const auto lines = read_log_lines();
    ASSERT_EQ(lines.size(), before + 1);  // the info line only; no failed close
    EXPECT_EQ(decode_log_line_message(lines.back()).value_or(""), "正在停止场控：-1");
}

}  // namespace
}  // namespace roomcore::test
