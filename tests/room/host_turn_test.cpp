// The host's start and stop as the page makes them in one turn of its script (the bridge's calls
// back to back on the user-interface thread, nothing handled between them), and the page's own
// reconnection call around the host's stop after a loss: the host's last word holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/app/config.h"
#include "core/app/hub_backlog.h"
#include "core/room/bot_control.h"
#include "core/room/bot_runner.h"
#include "core/room/room_threads.h"
#include "tests/fakes/room_harness.h"

namespace roomcore::test {
namespace {

const char* const kStatusPush = "update_robot_status_sig";
const char* const kStartResult = "start_robot_callback_sig";
const char* const kStopResult = "stop_robot_callback_sig";

// Login frames the room received on its connections from number `first` on.
std::size_t logins_from(const FakeRoomSocket& room, std::size_t first) {
    std::size_t logins = 0;
    for (std::size_t i = first; i < room.connection_count(); ++i) {
        const auto frames = room.frames_of(static_cast<int>(i));
        logins +=
            static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), is_room_login));
    }
    return logins;
}

using Pushes = std::vector<std::pair<std::string, std::string>>;

Pushes recorded_pushes() {
    Pushes got;
    for (const Push& push : pushes())
        got.emplace_back(push.signal, push.text);
    return got;
}

enum class Call { Start, Stop };

struct TurnCase {
    const char* name;
    bool running_before;                              // the bot runs when the turn begins
    std::vector<std::pair<Call, std::string>> calls;  // in the turn's order, each with its reply
    // When the bot runs after the turn: what the page hears, in order. Otherwise the page hears
    // "已停止" (once for each run that ends) and a stop result for each stop of the turn.
    std::optional<Pushes> running;
};

void PrintTo(const TurnCase& c, std::ostream* out) {
    *out << c.name;
}

class HostTurn : public ::testing::TestWithParam<TurnCase>, public RoomFixtureBase {};

// Each case again and again: a start is handed to its bot thread in the turn, and the thread
// reaches its first steps at its own pace, before or after the turn's next call.
TEST_P(HostTurn, TheTurnsLastCallHolds) {
    const TurnCase& c = GetParam();
    const auto stops = static_cast<std::size_t>(std::count_if(
        c.calls.begin(), c.calls.end(),
        [](const std::pair<Call, std::string>& call) { return call.first == Call::Stop; }));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        if (c.running_before) {
            ASSERT_EQ(request_robot_start().toStdString(), "正在启动。。。");
            ASSERT_TRUE(pump_until(
                [] { return run_status() == 0 && !pushes_of(kStartResult).empty(); }, 10s));
        }
        ASSERT_TRUE(pump_until([] { return hub_backlog().sizes().waiting == 0; }, 5s));
        clear_pushes();
        const std::size_t first = room.connection_count();

        std::vector<std::string> replies;
        std::vector<std::string> expected_replies;
        for (const auto& [call, reply] : c.calls) {
            replies.push_back(
                (call == Call::Start ? request_robot_start() : request_robot_stop()).toStdString());
            expected_replies.push_back(reply);
        }
        EXPECT_EQ(replies, expected_replies);

        if (c.running) {
            ASSERT_TRUE(pump_until(
                [&] {
                    return run_status() == 0 && pushes().size() >= c.running->size() &&
                           !pushes_of(kStartResult).empty();
                },
                10s));
            EXPECT_EQ(recorded_pushes(), *c.running);
            EXPECT_EQ(logins_from(room, first), 1u);
        } else {
            // Settled: no run under way and none waiting.
            ASSERT_TRUE(pump_until(
                [&] {
                    return pushes_of(kStopResult).size() >= stops && !bot_runner().busy() &&
                           room_threads_alive() == 0;
                },
                10s));
            pump_for(20ms);
            const Pushes got = recorded_pushes();
            EXPECT_EQ(
                std::count(got.begin(), got.end(), std::pair(std::string(kStopResult), kStopReply)),
                static_cast<std::ptrdiff_t>(stops));
            const auto stopped = std::count(got.begin(), got.end(),
                                            std::pair(std::string(kStatusPush), kStoppedStatus));
            EXPECT_GE(stopped, 1);
            EXPECT_EQ(static_cast<std::size_t>(stopped) + stops, got.size())
                << testing::PrintToString(got);
            EXPECT_EQ(run_status(), 2);
            EXPECT_EQ(logins_from(room, first), 0u);
        }
        stop_everything();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Room, HostTurn,
    ::testing::Values(TurnCase{"start_then_stop",
                               false,
                               {{Call::Start, "正在启动。。。"}, {Call::Stop, "正在关闭。。。"}},
                               std::nullopt},
                      // The start waits for the closing run; the stop cancels it.
                      TurnCase{"stop_start_stop_while_running",
                               true,
                               {{Call::Stop, "正在关闭。。。"},
                                {Call::Start, "正在启动。。。"},
                                {Call::Stop, "正在关闭。。。"}},
                               std::nullopt},
                      TurnCase{
                          "start_twice",
                          false,
                          {{Call::Start, "正在启动。。。"}, {Call::Start, "正在连接。。。"}},
                          Pushes{{kStatusPush, kRunningStatus}, {kStartResult, kStartedReply}}},
                      // The stopped start ends first; the second start runs once it has.
                      TurnCase{"start_stop_start",
                               false,
                               {{Call::Start, "正在启动。。。"},
                                {Call::Stop, "正在关闭。。。"},
                                {Call::Start, "正在启动。。。"}},
                               Pushes{{kStatusPush, kStoppedStatus},
                                      {kStopResult, kStopReply},
                                      {kStatusPush, kRunningStatus},
                                      {kStartResult, kStartedReply}}}),
    [](const ::testing::TestParamInfo<TurnCase>& info) { return info.param.name; });

// The page calls its reconnection while a reconnection handed over by a lost connection is on its
// way, just before or just after the host's stop: the stop holds when the reconnection arrives.
struct PageReconnectionCase {
    const char* name;
    bool before_the_stop;
};

void PrintTo(const PageReconnectionCase& c, std::ostream* out) {
    *out << c.name;
}

class PageReconnection : public ::testing::TestWithParam<PageReconnectionCase>,
                         public RoomFixtureBase {};

TEST_P(PageReconnection, DuringTheStopsWindowStartsNothing) {
    const PageReconnectionCase& c = GetParam();
    ASSERT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(running_with_history(1, 10s));
    // The start's own pushes ("运行中", the start result) have reached the page.
    ASSERT_TRUE(pump_until([] { return !pushes_of(kStartResult).empty(); }, 5s));
    clear_pushes();

    room.abort(0);
    // This thread takes nothing meanwhile: the lost connection has handed the reconnection over
    // (its threads have ended), and it has not arrived.
    ASSERT_TRUE(wait_room_threads_ended(10s));
    ASSERT_TRUE(pushes_of("reconnect_robot_sig").empty());
    if (c.before_the_stop) {
        EXPECT_EQ(request_robot_reconnect(QString()).toStdString(), "ok");
    }
    EXPECT_EQ(request_robot_stop().toStdString(), "正在关闭。。。");
    if (!c.before_the_stop) {
        EXPECT_EQ(request_robot_reconnect(QString()).toStdString(), "ok");
    }

    // The reconnection arrives, and a second more passes: nothing starts.
    ASSERT_TRUE(pump_until([] { return !pushes_of("reconnect_robot_sig").empty(); }, 5s));
    pump_for(1500ms);
    EXPECT_EQ(room.connection_count(), 1u);
    EXPECT_EQ(http.count(FakePlatformRoom::kSchedulerPath), 1u);
    EXPECT_EQ(run_status(), 2);
    EXPECT_FALSE(bot_runner().busy());
    const auto statuses = pushes_of(kStatusPush);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].text, kStoppedStatus);
    const auto stop_results = pushes_of(kStopResult);
    ASSERT_EQ(stop_results.size(), 1u);
    EXPECT_EQ(stop_results[0].text, kStopReply);

    // The stop's hold ends with the reconnection's arrival: the page's call reconnects again.
    EXPECT_EQ(request_robot_reconnect(QString()).toStdString(), "ok");
    EXPECT_TRUE(running_with_history(2, 10s));
}

INSTANTIATE_TEST_SUITE_P(Room, PageReconnection,
                         ::testing::Values(PageReconnectionCase{"page_call_before_the_stop", true},
                                           PageReconnectionCase{"page_call_after_the_stop", false}),
                         [](const ::testing::TestParamInfo<PageReconnectionCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace roomcore::test
