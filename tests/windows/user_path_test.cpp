// The whole user path through the demo page: sign in, bind the room, restore the bot account,
// start the bot against the fake platform, see it running and welcoming, stop it.

#include <gtest/gtest.h>

#include <QWebEngineView>

#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/protect/secret_field.h"
#include "core/room/room_threads.h"
#include "core/windows/bot_shutdown.h"
#include "core/windows/main_window.h"
#include "tests/fakes/room_harness.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/window_fixture.h"

namespace roomcore::test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kRoomId = 10001;

class UserPathTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        http.use_as_platform_service_host();
        const auto now = static_cast<std::int64_t>(clock::now_s());
        const Json room = {
            {"rid", kRoomId}, {"uid", 20002}, {"kid", 30003}, {"nickname", "主播"}, {"picUrl", ""}};
        backend->on("/api_2.0/rl",
                    FakeBackend::json(FakeBackend::service_reply(
                        0, "",
                        {{"userInfo", {{"id", 1}, {"currentTime", now}, {"token", "tok"}}},
                         {"ls", Json::object()}})));
        backend->on("/api_2.0/br",
                    FakeBackend::json(FakeBackend::service_reply(0, "绑定成功", "")));
        backend->on("/api_2.0/grc", FakeBackend::json(FakeBackend::service_reply(
                                        0, "",
                                        {{"general", config().get("/general")},
                                         {"switch", config().get("/switch")},
                                         {"bindRoomInfo", {{"isBindRoom", 1}, {"data", room}}}})));
        backend->on("/api_2.0/gri", FakeBackend::json(FakeBackend::service_reply(
                                        0, "",
                                        {{"cd", log_epd("KuGoo=KugooID=123&t=tok_42&a=1@@@dev-1")},
                                         {"et", now + 3600},
                                         {"uid", 555},
                                         {"kid", 123},
                                         {"level", 3},
                                         {"nickname", "场控"},
                                         {"avatar", ""}})));
    }

    void TearDown() override {
        EXPECT_TRUE(end_bot_runs(10s)) << "threads of the run did not end";
        WindowTest::TearDown();
    }

    Json call(const char* method, Json args) {
        const PageReply reply = page_call(window->webview->page(), method, args);
        EXPECT_TRUE(reply.done) << method;
        const Json parsed = Json::parse(reply.value.toString().toStdString(), nullptr, false);
        return parsed.is_discarded() ? Json(reply.value.toString().toStdString()) : parsed;
    }

    bool status_pushed(const std::string& msg) {
        return wait_until([&] {
            for (const Json& p : pushes_to(window->webview->page(), "updateRobotStatusCallback")) {
                if (p.value("msg", "") == msg)
                    return true;
            }
            return false;
        });
    }

    FakePlatformHttp http;
    FakeRoomSocket room;
    FakePlatformRoom platform{http, room};
};

TEST_F(UserPathTest, SignInBindStartWelcomeStop) {
    open_main_window();
    EXPECT_EQ(call("login_acc",
                   {R"({"username": "13800000000", "password": "pw", "remember": true})"})["error"],
              0);
    EXPECT_EQ(call("bind_room", {std::to_string(kRoomId)})["error"], 0);
    EXPECT_EQ(call("get_robot_settings", {""})["error"], 0);
    EXPECT_EQ(config().get("/bind/data/rid"), Json(kRoomId));
    EXPECT_EQ(call("get_robot_fx_info", {""})["data"]["isLogin"], 1);

    call("start_robot", {""});
    ASSERT_TRUE(status_pushed("运行中"));
    ASSERT_TRUE(wait_until([&] {
        for (const Json& p : pushes_to(window->webview->page(), "startRobotCallback")) {
            if (p.value("msg", "") == "运行中")
                return true;
        }
        return false;
    }));
    EXPECT_EQ(eval(window->webview->page(),
                   QStringLiteral("document.getElementById('status').textContent"))
                  .toString(),
              QStringLiteral("运行中"));

    room.push(
        R"({"cmd":201,"content":{"time":1765700001,"roomid":10001,"ext":"","content":{"userid":888,"richlevel":4,"nickname":"阿花","wellcomes":"欢迎%nick来到直播间"}}})");
    std::optional<RoomFrameRecord> welcome;
    ASSERT_TRUE(wait_until(
        [&] {
            welcome = room.wait_for_frame(
                [](const RoomFrameRecord& f) {
                    return chat_text(f).find("阿花") != std::string::npos;
                },
                1ms);
            return welcome.has_value();
        },
        15s));

    call("stop_robot", {""});
    ASSERT_TRUE(status_pushed("已停止"));
    EXPECT_TRUE(wait_until(
        [&] { return !pushes_to(window->webview->page(), "stopRobotCallback").empty(); }));
    EXPECT_EQ(config().get("/status"), Json(2));
}

TEST_F(UserPathTest, CloseStopsARunningBotBeforeTheEnd) {
    open_main_window();
    call("login_acc", {R"({"username": "13800000000", "password": "pw", "remember": false})"});
    call("get_robot_settings", {""});
    call("get_robot_fx_info", {""});
    call("start_robot", {""});
    ASSERT_TRUE(status_pushed("运行中"));

    // What the end of the process does before it ends: the bot stops and its threads finish.
    EXPECT_TRUE(stop_bot_before_exit());
    EXPECT_EQ(config().get("/status"), Json(2));
    EXPECT_EQ(room_threads_alive(), 0);
}

}  // namespace
}  // namespace roomcore::test
