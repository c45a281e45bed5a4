// What the page hears of a run that ends and of the next start that fails comes in the order it
// happened, even while the page is behind: its last status is the failure's cause. The
// reconnection does not wait for the page: the new start has run and failed before the page
// catches up.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

void scheduler_refuses(FakePlatformRoom& platform) {
    platform.script_scheduler({ScriptedReply{200, R"({"code": 1, "msg": "no"})"}});
}

// The scheduler offers a room address where nothing listens: the handshake fails.
void handshake_refused(FakePlatformRoom& platform) {
    Json answer = platform.scheduler_answer("tok");
    answer["data"]["addrs"] = Json::array({{{"host", "127.0.0.1:1"}}});
    platform.script_scheduler({ScriptedReply{200, answer.dump()}});
}

struct FailedRestartCase {
    const char* name;
    // True: the loss leaves reconnections and the bot starts again by itself; false: none are
    // left and the host starts it again from the page.
    bool reconnects;
    std::function<void(FakePlatformRoom&)> fail_next_start;
    // signal, text, as the page runs them
    std::vector<std::pair<std::string, std::string>> pushes;
};

void PrintTo(const FailedRestartCase& c, std::ostream* out) {
    *out << c.name;
}

class PageOrder : public ::testing::TestWithParam<FailedRestartCase>, public RoomFixtureBase {
protected:
    ~PageOrder() override { set_reconnect_wait(std::nullopt); }
};

TEST_P(PageOrder, AFailedRestartAfterALossIsThePagesLastStatusWhileThePageIsBehind) {
    const FailedRestartCase& c = GetParam();
    set_reconnect_wait(std::chrono::milliseconds(50));
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(running_with_history(1, 10s));
    ASSERT_TRUE(pump_until([] { return !pushes_of("start_robot_callback_sig").empty(); }, 5s));
    if (!c.reconnects)
        config().set("/retry_num", 0);
    c.fail_next_start(platform);
    clear_pushes();

    // The page is behind: every script it may be handed at once has been handed and has not run.
    std::vector<std::shared_ptr<void>> scripts_at_page;
    for (std::size_t i = 0; i < HubBacklog::kMostAtPage; ++i)
        scripts_at_page.push_back(hub_backlog().script_at_page());

    room.abort(0);
    // The loss has been handled: the connection's threads are gone.
    ASSERT_TRUE(pump_until([] { return room_threads_alive() == 0; }, 10s));
    if (!c.reconnects) {
        EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    }
    // The new start (the reconnection, or the host's) has failed while the page is still behind:
    // it asked the scheduler again and its thread has ended.
    ASSERT_TRUE(pump_until(
        [this] {
            return http.count(FakePlatformRoom::kSchedulerPath) == 2 && !bot_runner().busy() &&
                   !bot_runner().reconnect_pending();
        },
        10s));
    const auto before_the_page = pushes();
    ASSERT_EQ(before_the_page.size(), c.reconnects ? 1u : 0u);
    if (c.reconnects) {
        EXPECT_EQ(before_the_page[0].signal, "reconnect_robot_sig");
    }
    clear_pushes();

    // The page catches up.
    scripts_at_page.clear();
    ASSERT_TRUE(pump_until(
        [&] { return hub_backlog().sizes().waiting == 0 && pushes().size() >= c.pushes.size(); },
        10s));
    std::vector<std::pair<std::string, std::string>> got;
    for (const Push& push : pushes())
        got.emplace_back(push.signal, push.text);
    EXPECT_EQ(got, c.pushes);
    const auto statuses = pushes_of("update_robot_status_sig");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().text, c.pushes.back().second) << "the page's last status";
    EXPECT_EQ(http.count(FakePlatformRoom::kSchedulerPath), 2u);
    EXPECT_EQ(config().value<int>("/status", -1), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Room, PageOrder,
    ::testing::Values(FailedRestartCase{"reconnection_refused_by_the_scheduler",
                                        true,
                                        scheduler_refuses,
                                        {{"update_robot_status_sig", kStoppedStatus},
                                         {"stop_robot_callback_sig", kStopReply},
                                         {"update_robot_status_sig", kStatus4004}}},
                      FailedRestartCase{"reconnection_whose_handshake_fails",
                                        true,
                                        handshake_refused,
                                        {{"update_robot_status_sig", kStoppedStatus},
                                         {"stop_robot_callback_sig", kStopReply},
                                         {"update_robot_status_sig", kStatus4007}}},
                      FailedRestartCase{"host_start_refused_by_the_scheduler",
                                        false,
                                        scheduler_refuses,
                                        {{"update_robot_status_sig", kStoppedStatus},
                                         {"stop_robot_callback_sig", kStopReply},
                                         {"update_robot_status_sig", kStatus4004}}}),
    [](const ::testing::TestParamInfo<FailedRestartCase>& info) { return info.param.name; });

}  // namespace
}  // namespace roomcore::test
