// The connection object on its own, without a socket: construction from the settings, the close
// handling with its reconnection decision, and the heartbeat's periodic tasks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "core/app/config.h"
#include "core/app/process.h"
#include "core/common/clock.h"
#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/messages/failure_run.h"
#include "core/messages/welcome_cache.h"
#include "core/room/backend_clock.h"
#include "core/room/bot_control.h"
#include "core/room/bot_runner.h"
#include "core/room/fx_heartbeat.h"
#include "core/room/fx_ws_client.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/failure_of.h"
#include "tests/support/log_decode.h"
#include "tests/support/log_watch.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

constexpr double kNow = 1800000000.0;

// Exposes the close and frame callbacks for direct calls.
class ExposedClient : public FxWsClient {
public:
    using FxWsClient::closed;
    using FxWsClient::FxWsClient;
    using FxWsClient::received_message;
};

class Connection : public ::testing::Test {
protected:
    void SetUp() override {
        install_test_settings();
        clock::set_wall_clock_for_tests([this] { return now_; });
        set_ready_settings();
        clear_pushes();
    }
    void TearDown() override {
        bot_runner().cancel_reconnect();
        config().set_ws(nullptr);
        clock::set_wall_clock_for_tests(nullptr);
        process().is_win = false;
        entry_user_info().clear();
    }
    std::shared_ptr<ExposedClient> make() {
        return std::make_shared<ExposedClient>("ws://127.0.0.1:1", "sock-1");
    }

    double now_ = kNow;
};

TEST(CookieToken, TakesTheWordCharactersAfterTheFirstUsableMarker) {
    struct Case {
        const char* cookie;
        const char* token;
    };
    for (const Case& c : {
             Case{"KuGoo=KugooID=1&t=abc_9&x=2", "abc_9"},
             Case{"KuGoo=KugooID=1&t=&t=good", "good"},
             Case{"a&t=-x&t=ok-rest", "ok"},
             Case{"KuGoo=KugooID=1&t=", ""},
             Case{"KuGoo=KugooID=1", ""},
             Case{"KuGoo=1\n&t=later", ""},
         }) {
        EXPECT_EQ(cookie_token(c.cookie), c.token) << c.cookie;
    }
}

TEST_F(Connection, CopiesTheSettingsAtConstruction) {
    process().is_win = true;
    auto windows = make();
    EXPECT_EQ(windows->heartbeat_freq_s(), 20.0);
    process().is_win = false;
    auto client = make();
    EXPECT_EQ(client->heartbeat_freq_s(), 10.0);
    EXPECT_EQ(client->rid, Json(10001));
    EXPECT_EQ(client->aid, Json(20002));
    EXPECT_EQ(client->uid, Json(555));
    EXPECT_EQ(client->kid, Json(123));
    EXPECT_EQ(client->token, "tok_42");
    EXPECT_EQ(client->device, Json("dev-1"));
    EXPECT_EQ(client->socket_token, "sock-1");
    EXPECT_EQ(client->last_auto_msg_time, static_cast<std::int64_t>(kNow));
    EXPECT_EQ(client->queue.capacity(), 50000u);
    EXPECT_EQ(client->chat_queue.capacity(), 50000u);
    EXPECT_EQ(client->handshake_headers(),
              (HandshakeHeaders{{"User-Agent", "RoomTest/1.0 (X11; Linux x86_64)"}}));
    // Later changes of the settings do not reach the object.
    config().set("/bind/data/rid", 999);
    EXPECT_EQ(client->rid, Json(10001));
    EXPECT_NE(&client->queue, &make()->queue);
}

TEST_F(Connection, ConstructionFailsWithoutWhatTheLoginNeeds) {
    struct Case {
        const char* pointer;
        Json value;  // null: removed
        const char* kind;
    };
    for (const Case& c : {Case{"/robot/data/ck", "KuGoo=KugooID=1&x=2", failure_kind::kValueError},
                          Case{"/robot/data/dn", nullptr, failure_kind::kKeyError},
                          Case{"/bind/data/rid", nullptr, failure_kind::kKeyError},
                          Case{"/robot/data/kid", nullptr, failure_kind::kKeyError}}) {
        set_ready_settings();
        if (c.value.is_null()) {
            const std::string pointer = c.pointer;
            const auto slash = pointer.rfind('/');
            config().with_lock([&](Json& record) {
                record[Json::json_pointer(pointer.substr(0, slash))].erase(
                    pointer.substr(slash + 1));
            });
        } else {
            config().set(c.pointer, c.value);
        }
        try {
            make();
            ADD_FAILURE() << c.pointer << " did not fail the construction";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), c.kind) << c.pointer;
        }
    }
}

TEST_F(Connection, LoginFrameHasAFreshSidEachTime) {
    auto client = make();
    const Json a = client->login_frame();
    const Json b = client->login_frame();
    EXPECT_NE(a["sid"], b["sid"]);
    std::vector<std::string> keys;
    for (const auto& item : a.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"cmd", "roomid", "kugouid", "token", "appid", "deviceNo",
                                        "sid", "platid", "soctoken", "clientid", "v", "referer"}));
}

struct CloseCase {
    std::string name;
    int status_before;
    int retry_before;
    std::int64_t error_code;
    std::string error_msg;
    std::vector<std::string> pushes;  // signal names in order
    int retry_after;
    bool reconnects;
};

class CloseHandling : public Connection, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseHandling, DecidesOnReconnectionAndAlwaysEndsTheWorkers) {
    const CloseCase& c = GetParam();
    auto client = make();
    config().set_ws(client);
    config().set("/status", c.status_before);
    config().set("/retry_num", c.retry_before);
    config().set("/stopping", 1);
    client->ws_error_code = c.error_code;
    client->ws_error_msg = c.error_msg;

    client->closed(1006, "gone");
    pump_for(30ms);

    std::vector<std::string> names;
    for (const auto& push : pushes())
        names.push_back(push.signal);
    EXPECT_EQ(names, c.pushes);
    EXPECT_EQ(pushes()[0].text, R"({"code": 0, "msg": "\u5df2\u505c\u6b62"})");
    EXPECT_EQ(config().value<int>("/status", -1), 2);
    EXPECT_EQ(config().value<int>("/retry_num", -1), c.retry_after);
    EXPECT_EQ(config().value<int>("/stopping", -1), 0);
    EXPECT_EQ(config().ws(), nullptr);
    EXPECT_EQ(bot_runner().reconnect_pending(), c.reconnects);
    EXPECT_TRUE(std::holds_alternative<SendQueueEnd>(client->queue.take()));
    EXPECT_TRUE(std::holds_alternative<ChatQueueEnd>(client->chat_queue.take()));
}

const char* kStatus = "update_robot_status_sig";
const char* kStop = "stop_robot_callback_sig";
const char* kReconnect = "reconnect_robot_sig";

INSTANTIATE_TEST_SUITE_P(
    Room, CloseHandling,
    ::testing::Values(
        CloseCase{"loss_while_running", 0, 50, 0, "", {kStatus, kReconnect}, 49, true},
        CloseCase{"loss_while_starting", 1, 30, 0, "", {kStatus, kReconnect}, 29, true},
        // No reconnection follows a loss with the budget spent: "已停止" alone.
        CloseCase{"loss_with_the_budget_spent", 0, 0, 0, "", {kStatus}, 0, false},
        CloseCase{"requested_stop", 2, 50, 0, "", {kStatus, kStop}, 50, false},
        CloseCase{"refused_610",
                  2,
                  30,
                  100610,
                  "已被踢出或加入进房黑名单，暂时无法进入房间",
                  {kStatus, kStop, kStatus},
                  30,
                  false},
        CloseCase{"refusal_code_while_still_running",
                  0,
                  30,
                  100631,
                  "账号存在安全风险，需要进行验证",
                  {kStatus, kStatus},
                  30,
                  false}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

TEST_F(Connection, ExpiryTestComparesWithTheBackendClockAsItIsNow) {
    struct Case {
        int status;
        std::int64_t et_minus_backend_now;
        bool stops;
    };
    for (const Case& c : {Case{0, -20, true}, Case{0, -19, false}, Case{1, -100, false}}) {
        set_ready_settings();
        set_server_time(static_cast<std::int64_t>(kNow) - 100);
        now_ = kNow + 100;  // 100 s after sign-in: the backend clock reads kNow
        config().set("/robot/data/et", static_cast<std::int64_t>(kNow) + c.et_minus_backend_now);
        config().set("/status", c.status);
        clear_pushes();
        auto client = make();
        client->check_cookie_expired();
        pump_for(20ms);
        EXPECT_EQ(config().value<int>("/status", -1), c.stops ? 2 : c.status)
            << c.et_minus_backend_now;
        EXPECT_EQ(pushes_of("update_acc_status_sig").size(), c.stops ? 1u : 0u);
        now_ = kNow;
    }
}

TEST_F(Connection, PruningRemovesEntriesOfTheWelcomeIntervalOrOlder) {
    config().set("/switch/welcome_interval", 3);
    const auto now = static_cast<std::int64_t>(kNow);
    entry_user_info().clear();
    entry_user_info().try_insert(1, now - 180);
    entry_user_info().try_insert(2, now - 179);
    clean_enter_info();
    EXPECT_FALSE(entry_user_info().time_of(1));
    EXPECT_TRUE(entry_user_info().time_of(2));
    config().set("/switch/welcome_interval", 0);
    clean_enter_info();
    EXPECT_EQ(entry_user_info().size(), 0u);
}

TEST_F(Connection, TimedMessagesFollowTheirSchedule) {
    config().set("/switch/auto_msg", 1);
    config().set("/switch/auto_msg_freq", 5);
    config().set("/switch/auto_msg_list",
                 Json::array({Json::array({0, "off"}), Json::array({1, "on"})}));
    auto client = make();
    const auto made = client->last_auto_msg_time;
    now_ = kNow + 299;
    client->auto_send_msg();
    EXPECT_TRUE(client->queue.empty());
    now_ = kNow + 300;
    client->auto_send_msg();
    ASSERT_EQ(client->queue.size(), 1u);
    EXPECT_EQ(std::get<BotMessage>(client->queue.take()), (BotMessage{501, 0, "on", 21000}));
    EXPECT_EQ(client->last_auto_msg_time, made + 300);
    now_ = kNow + 599;
    client->auto_send_msg();
    EXPECT_TRUE(client->queue.empty());

    // Every item disabled: nothing queued and the time kept.
    config().set("/switch/auto_msg_list", Json::array({Json::array({0, "off"})}));
    now_ = kNow + 10000;
    client->auto_send_msg();
    EXPECT_TRUE(client->queue.empty());
    EXPECT_EQ(client->last_auto_msg_time, made + 300);

    // A full send queue: the message is logged as lost and the schedule goes on.
    config().set("/switch/auto_msg_list", Json::array({Json::array({1, "on"})}));
    while (client->queue.put(BotMessage{})) {
    }
    const std::size_t before = read_log_lines().size();
    now_ = kNow + 20000;
    client->auto_send_msg();
    EXPECT_EQ(client->last_auto_msg_time, made + 20000);
    const auto lines = read_log_lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(decode_log_line_message(lines.back()), "定时消息发送失败(Full(''))：on");
    while (!client->queue.empty())
        client->queue.take();

    // A frequency given as text fails the task (the heartbeat logs it and goes on).
    config().set("/switch/auto_msg_list", Json::array({Json::array({1, "on"})}));
    config().set("/switch/auto_msg_freq", "5");
    EXPECT_THROW(client->auto_send_msg(), Failure);
}

// Minutes set as a whole number past 64 bits count as that many minutes: the timed messages and
// the welcome cache wait for ever, or not at all. Past a double's range the task fails as too
// large (the heartbeat logs it and goes on).
TEST_F(Connection, MinutesPast64Bits) {
    config().set("/switch/auto_msg", 1);
    config().set("/switch/auto_msg_list", Json::array({Json::array({1, "on"})}));
    const auto now = static_cast<std::int64_t>(kNow);
    const std::string past_a_double = "2" + std::string(308, '0');
    const struct {
        std::string minutes;
        bool due;
        const char* failure;  // "" when the tasks run
    } cases[] = {
        {"99999999999999999999", false, ""},
        {"-99999999999999999999", true, ""},
        {"18446744073709551616", false, ""},
        {past_a_double, false, "OverflowError: int too large to convert to float"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes.substr(0, 30));
        const Json minutes = parse_json(c.minutes);
        config().set("/switch/auto_msg_freq", minutes);
        config().set("/switch/welcome_interval", minutes);
        auto client = make();
        now_ = kNow + 1e9;
        entry_user_info().clear();
        entry_user_info().try_insert(1, now);
        EXPECT_EQ(failure_of([&] { client->auto_send_msg(); }), c.failure);
        EXPECT_EQ(failure_of([] { clean_enter_info(); }), c.failure);
        if (*c.failure == '\0') {
            EXPECT_EQ(client->queue.size(), c.due ? 1u : 0u);
            EXPECT_EQ(entry_user_info().size(), c.due ? 0u : 1u);
        }
        now_ = kNow;
    }
}

TEST(Heartbeat, ABeatIsLateFromThreeSecondsOverTheInterval) {
    EXPECT_FALSE(beat_is_late(100, 122, 20));
    EXPECT_TRUE(beat_is_late(100, 123, 20));
    EXPECT_FALSE(beat_is_late(100, 112, 10));
    EXPECT_TRUE(beat_is_late(100, 113, 10));
}

TEST_F(Connection, StopWithAConnectionThatCannotCloseLogsEachFailure) {
    const std::size_t before = read_log_lines().size();
    config().set_ws(make());  // never connected: its close fails
    config().set("/status", 0);
    active_close_ws();
    active_close_ws();
    EXPECT_EQ(config().value<int>("/status", -1), 2);
    const auto lines = read_log_lines();
    ASSERT_EQ(lines.size(), before + 2);
    for (std::size_t i = before; i < lines.size(); ++i) {
        EXPECT_EQ(decode_log_line_message(lines[i]).value_or(""),
                  "主动关闭ws连接失败：ConnectionError('socket is already closed')");
    }
}

// A full send queue fails every frame that makes a message: the first is logged whole, the others
// counted. Room made again for one message (the send loop took one) does not end the run: under a
// flood the queue flips between full and accepting, and each flip would start a whole line again.
TEST_F(Connection, AFullSendQueueLogsTheFirstFailedFrameThenTheCount) {
    auto client = make();
    config().set("/status", 0);
    config().set("/switch/thanks", 1);
    config().set("/switch/follow", 1);
    client->auth_success = true;
    while (client->queue.put(SendQueueEnd{})) {
    }
    const std::string follow =
        R"({"cmd":618,"content":{"content":{"actionType":1,"userId":78,"nickName":"乙"}}})";
    const std::size_t before = read_log_lines().size();
    const auto messages = [before] {
        const auto lines = read_log_lines();
        std::vector<std::string> out;
        for (std::size_t i = before; i < lines.size(); ++i)
            out.push_back(decode_log_line_message(lines[i]).value_or(lines[i]));
        return out;
    };
    for (int i = 0; i < 100; ++i)
        client->received_message(follow, false);
    ASSERT_TRUE(client->queue.try_take());
    client->received_message(follow, false);  // taken: the run goes on
    client->received_message(follow, false);  // full again: counted with the others
    EXPECT_EQ(messages(), std::vector<std::string>{"消息解析失败(Full(''))：" + follow});
    // The count comes when it is due.
    EXPECT_TRUE(pump_until([&] { return messages().size() == 2; }, 10s));
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "消息解析失败(Full(''))：" + follow,
                              "消息解析失败(Full(''))：又有100条消息未能处理",
                          }));
}

// Frames that fail at the speed the socket takes them, mixed with good ones: each kind of failure
// logs its first frame whole and then, once a second, how many more failed, not a line a frame. The
// client was never connected, so a gift's acknowledgement fails as it does for the frames still
// handled after a loss. A kind quiet for a second shows its next frame whole again.
TEST_F(Connection, FailingFramesLogTheFirstOfEachKindWholeThenTheirCount) {
    auto client = make();
    config().set("/status", 0);
    client->auth_success = true;
    struct Kind {
        std::string frame;
        std::string failure;
    };
    const std::vector<Kind> kinds = {
        {R"({"cmd":601,"offset":1,"msgId":"m","rpt":0,"content":{"content":{}}})",
         "ConnectionError('socket is already closed')"},
        {R"({"cmd":501})", R"(KeyError('\'content\''))"},
        {"不是JSON",
         "JSONDecodeError('The JSON document has an improper structure: missing or "
         "superfluous commas, braces, missing keys, etc.')"},
    };
    const std::string good = R"({"cmd":602})";
    constexpr int kRounds = 200;
    const auto whole = [](const Kind& kind) {
        return test::transformed_line("ERROR", "消息解析失败(" + kind.failure + ")：" + kind.frame);
    };

    // The failures of `kind` that the count lines among `lines` tell.
    const auto counted = [](const std::vector<test::LoggedLine>& lines, const Kind& kind) {
        const std::string head = "消息解析失败(" + kind.failure + ")：又有";
        const std::string tail = "条消息未能处理";
        int sum = 0;
        for (const test::LoggedLine& line : lines) {
            if (line.level == "ERROR" && line.transformed && line.text.rfind(head, 0) == 0 &&
                line.text.size() > head.size() + tail.size() &&
                line.text.compare(line.text.size() - tail.size(), tail.size(), tail) == 0) {
                sum += std::stoi(line.text.substr(head.size()));
            }
        }
        return sum;
    };

    test::LogWatch log;
    const auto burst_began = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
        for (const Kind& kind : kinds) {
            client->received_message(kind.frame, false);
            client->received_message(good, false);
        }
    }
    const auto burst_ended = std::chrono::steady_clock::now();
    const auto first_lines = log.new_lines();
    ASSERT_GE(first_lines.size(), 3u);
    EXPECT_EQ(std::vector<test::LoggedLine>(first_lines.begin(), first_lines.begin() + 3),
              (std::vector<test::LoggedLine>{whole(kinds[0]), whole(kinds[1]), whole(kinds[2])}));

    // The counts come once a second after the first lines (the README's figure): not before
    // (when this thread looks in time to tell)...
    std::this_thread::sleep_until(burst_began + 700ms);
    const auto by_700ms = log.new_lines();
    if (std::chrono::steady_clock::now() < burst_began + 950ms) {
        EXPECT_EQ(by_700ms.size(), 3u) << ::testing::PrintToString(by_700ms);
    }
    // ...and they tell every later failure of the burst, however long it took: a loaded machine
    // spreads it, and so its counts, over several seconds.
    const auto all_told = [&] {
        const auto lines = log.new_lines();
        return std::all_of(kinds.begin(), kinds.end(),
                           [&](const Kind& kind) { return counted(lines, kind) >= kRounds - 1; });
    };
    const auto deadline = burst_ended + 10s;
    while (!all_told() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const auto lines = log.new_lines();
    for (const Kind& kind : kinds)
        EXPECT_EQ(counted(lines, kind), kRounds - 1) << kind.failure;
    // Nothing but the first lines and the counts.
    std::size_t count_lines = 0;
    for (const Kind& kind : kinds) {
        count_lines += static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const test::LoggedLine& line) { return counted({line}, kind) > 0; }));
    }
    EXPECT_EQ(lines.size(), 3 + count_lines) << ::testing::PrintToString(lines);

    // A run is over once everything it counted is told and a quiet second has passed since its
    // last failure, which came at the burst's end: the next failure is written whole again.
    log.mark();
    std::this_thread::sleep_until(burst_ended + FailureRun::kCountEvery + 100ms);
    client->received_message(kinds[0].frame, false);
    EXPECT_EQ(log.new_lines(), std::vector<test::LoggedLine>{whole(kinds[0])});
}

}  // namespace
}  // namespace roomcore::test
