// The bot's start and end through the demo page against a lenient fake backend: a start without a
// bound room, and the ends of the process while the bot runs. (The whole path through the page's
// buttons runs against the sandbox's backend in sandbox_path_test.cpp.)

#include <gtest/gtest.h>

#include <QWebEngineView>

#include <csignal>

#include "core/app/config.h"
#include "core/app/process.h"
#include "core/common/clock.h"
#include "core/messages/chat_history.h"
#include "core/protect/secret_field.h"
#include "core/room/fx_ws_client.h"
#include "core/room/room_threads.h"
#include "core/startup/stop_signals.h"
#include "core/windows/bot_shutdown.h"
#include "core/windows/main_window.h"
#include "core/windows/process_end.h"
#include "tests/fakes/room_harness.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/window_fixture.h"

namespace roomcore::test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kBoundRoomId = 10001;

class UserPathTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        http.use_as_platform_service_host();
        const auto now = static_cast<std::int64_t>(clock::now_s());
        const Json room = {{"rid", kBoundRoomId},
                           {"uid", 20002},
                           {"kid", 30003},
                           {"nickname", "主播"},
                           {"picUrl", ""}};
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

// A chat frame of the bound room from viewer `uid` to `receiver`.
std::string chat_frame(std::int64_t uid, std::int64_t receiver, const std::string& text) {
    return viewer_chat_frame(kBoundRoomId, uid, receiver, "主播", text);
}

TEST_F(UserPathTest, StartWithoutABoundRoomShowsTheFailureInTheBadge) {
    backend->on("/api_2.0/grc", FakeBackend::json(FakeBackend::service_reply(
                                    0, "",
                                    {{"general", config().get("/general")},
                                     {"switch", config().get("/switch")},
                                     {"bindRoomInfo", {{"isBindRoom", 0}, {"data", ""}}}})));
    backend->on("/api_2.0/gri", FakeBackend::json(FakeBackend::service_reply(1, "无场控账号", "")));
    open_main_window();
    QWebEnginePage* page = window->webview->page();
    eval(page, QStringLiteral("document.getElementById('btn-start').click()"));
    const auto badge = [page] {
        return eval(page, QStringLiteral("document.getElementById('status').textContent"))
            .toString();
    };
    EXPECT_TRUE(wait_until([&] { return badge() == QStringLiteral("启动失败"); }))
        << badge().toStdString();
    EXPECT_TRUE(eval(page, QStringLiteral("document.getElementById('robot-note').textContent"))
                    .toString()
                    .contains(QStringLiteral("请先绑定房间和登录场控账号")));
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

TEST_F(UserPathTest, StopSignalEndsAsTheConfirmedQuitAndWritesEveryQueuedChat) {
    backend->on("/api_2.0/rai",
                FakeBackend::json(FakeBackend::service_reply(0, "", {{"data", "收到"}})));
    open_main_window();
    call("login_acc", {R"({"username": "13800000000", "password": "pw", "remember": false})"});
    call("get_robot_settings", {""});
    call("get_robot_fx_info", {""});
    config().set("/switch/ai_chat", 1);
    call("start_robot", {""});
    ASSERT_TRUE(status_pushed("运行中"));
    // The history store opens on its own thread once the bot is in the room; a chat handled
    // before it is open is not kept.
    ASSERT_TRUE(wait_until([] {
        const auto ws = live_client();
        return ws && ws->history_open.load();
    }));
    room.push(chat_frame(1, 20002, "第一条"));
    ASSERT_TRUE(wait_until([] { return stored_chat_count() == Json(1); }));

    // A burst of chat, then a question to the bot: once its answer arrives, the bot has read
    // every chat before it and queued its record (frames are handled in order).
    // Small enough to be written within the bound of the process end on a busy machine.
    constexpr int kBurst = 60;
    for (int i = 0; i < kBurst; ++i)
        room.push(chat_frame(1000 + i, 20002, "弹幕" + std::to_string(i)));
    room.push(chat_frame(2, 555, "机器人在吗"));
    ASSERT_TRUE(
        room.wait_for_frame([](const RoomFrameRecord& f) { return chat_text(f) == "收到"; }, 20s));

    // The process end as the program has it: the bot stops within the bound first.
    std::vector<int> ends;
    bool stopped_in_time = false;
    set_process_end([&](int code) {
        stopped_in_time = stop_bot_before_exit();
        ends.push_back(code);
    });
    install_stop_signals();
    std::raise(SIGTERM);
    ASSERT_TRUE(wait_until([&] { return !ends.empty(); }));
    EXPECT_EQ(ends, std::vector<int>{0});
    EXPECT_TRUE(stopped_in_time);
    EXPECT_EQ(config().get("/status"), Json(2));
    EXPECT_EQ(stored_chat_count(), Json(1 + kBurst + 1));
}

}  // namespace
}  // namespace roomcore::test
