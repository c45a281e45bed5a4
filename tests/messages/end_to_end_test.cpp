// The bot in a room of the fake platform over loopback: acknowledgements, paced thanks and
// welcomes, AI answers from the fake backend, and the chat history written on the way.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QThread>

#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/common/json_text.h"
#include "core/messages/chat_history.h"
#include "core/messages/welcome_cache.h"
#include "core/room/backend_clock.h"
#include "core/room/bot_control.h"
#include "core/room/bot_runner.h"
#include "core/room/fx_ws_client.h"
#include "core/room/room_threads.h"
#include "core/room/ws_client_base.h"
#include "tests/fakes/fake_backend.h"
#include "tests/fakes/fake_platform_http.h"
#include "tests/fakes/fake_platform_room.h"
#include "tests/fakes/fake_room_socket.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kRoomId = 10001;
constexpr std::int64_t kHostUid = 20002;
constexpr std::int64_t kBotUid = 555;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

Json frame_json(const std::string& text) {
    return Json::parse(text, nullptr, false);
}

int cmd_of(const RoomFrameRecord& frame) {
    const Json json = frame_json(frame.text);
    return json.is_object() ? json.value("cmd", 0) : 0;
}

// The chat text of a chat frame (its mac key is unquoted).
std::string chat_text(const RoomFrameRecord& frame) {
    std::string text = frame.text;
    const auto mac = text.find(",mac:");
    if (mac == std::string::npos)
        return {};
    text.replace(mac, 5, ",\"mac\":");
    const Json json = frame_json(text);
    return json.is_object() ? json.value("chatmsg", std::string()) : std::string();
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        install_test_settings();
        http.use_as_platform_service_host();
        backend.use_as_api_host();
        reset_test_config();
        config().replace("bind", Json{{"bind", 1},
                                      {"data",
                                       {{"rid", kRoomId},
                                        {"uid", kHostUid},
                                        {"kid", 30003},
                                        {"nickname", "主播"},
                                        {"picUrl", ""}}}});
        const auto now = static_cast<std::int64_t>(clock::now_s());
        config().replace("robot", Json{{"login", 1},
                                       {"data",
                                        {{"ck", "KuGoo=KugooID=123&t=tok_42&a=1"},
                                         {"dn", "dev-1"},
                                         {"et", now + 3600},
                                         {"uid", kBotUid},
                                         {"kid", 123},
                                         {"level", 3},
                                         {"nickname", "场控"},
                                         {"avatar", ""}}}});
        set_server_time(now);
        config().set("/ch_path", history_dir.path().string());
        entry_user_info().clear();
        FxWsClient::set_heartbeat_interval_for_tests(5.0);
        WsClientBase::set_handshake_timeout_for_tests(std::chrono::milliseconds(3000));

        request_robot_start();
        ASSERT_TRUE(pump_until([] { return config().value<int>("/status", -1) == 0; }, 10s));
        // The history store opens on the history thread.
        ASSERT_TRUE(pump_until(
            [] {
                auto ws = config().ws();
                return ws && ws->history_open.load();
            },
            5s));
    }

    void TearDown() override {
        const bool idle = pump_until(
            [] {
                bot_runner().cancel_reconnect();
                if (config().value<int>("/status", 2) != 2)
                    active_close_ws();
                return !bot_runner().busy() && room_threads_alive() == 0;
            },
            10s);
        EXPECT_TRUE(idle) << "threads of a run did not end";
        bot_runner().cancel_reconnect();
        FxWsClient::set_heartbeat_interval_for_tests(std::nullopt);
    }

    std::optional<RoomFrameRecord> wait_for(
        const std::function<bool(const RoomFrameRecord&)>& match, std::size_t from = 0) {
        std::optional<RoomFrameRecord> found;
        pump_until([&] { return (found = room.wait_for_frame(match, 1ms, from)).has_value(); },
                   10s);
        return found;
    }

    std::string gift(std::int64_t value) {
        return R"({"cmd":601,"offset":77,"msgId":"g1","rpt":0,"content":{"pvalue":)" +
               std::to_string(value) +
               R"(,"senderid":42,"time":1765700000,"content":{"giftid":5001,"num":1,"giftname":"小心心","sendername":"小明","receiverid":20002,"senderrichlevel":3,"roomid":10001,"receiverkgid":30003,"receivername":"主播"}}})";
    }

    TempDir history_dir;
    FakePlatformHttp http;
    FakeBackend backend;
    FakeRoomSocket room;
    FakePlatformRoom platform{http, room};
};

TEST_F(EndToEnd, GiftIsAcknowledgedAtOnceAndThankedAfterwards) {
    room.push(gift(10));
    const auto ack = wait_for([](const RoomFrameRecord& f) { return cmd_of(f) == 211; });
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->text,
              R"({"cmd":211,"roomId":10001,"kugouId":123,"offset":77,"msgId":"g1","rpt":0})");
    const auto thanks = wait_for([](const RoomFrameRecord& f) {
        return chat_text(f) == "感谢『 小明 』送的1个小心心[/亲亲]";
    });
    ASSERT_TRUE(thanks);
    EXPECT_GE(thanks->at, ack->at);
    EXPECT_EQ(thanks->text.back(), '\n');
}

TEST_F(EndToEnd, WelcomeIsPacedAfterThePreviousFrame) {
    room.push(gift(10));
    const auto thanks = wait_for([](const RoomFrameRecord& f) { return !chat_text(f).empty(); });
    ASSERT_TRUE(thanks);
    room.push(
        R"({"cmd":201,"content":{"time":1765700001,"roomid":10001,"ext":"","content":{"userid":888,"richlevel":4,"nickname":"阿花","wellcomes":"欢迎%nick来到直播间"}}})");
    room.push(
        R"({"cmd":201,"content":{"time":1765700002,"roomid":10001,"ext":"","content":{"userid":888,"richlevel":4,"nickname":"阿花","wellcomes":"欢迎%nick来到直播间"}}})");
    const auto welcome = wait_for(
        [](const RoomFrameRecord& f) { return chat_text(f).find("阿花") != std::string::npos; });
    ASSERT_TRUE(welcome);
    const auto gap =
        std::chrono::duration_cast<std::chrono::milliseconds>(welcome->at - thanks->at);
    EXPECT_GE(gap.count(), 2600);
    EXPECT_LT(gap.count(), 4500);
    // The second entry of the same viewer is not welcomed again.
    QThread::msleep(300);
    pump_until([] { return false; }, 3000ms);
    int welcomes = 0;
    for (const auto& f : room.frames()) {
        if (chat_text(f).find("阿花") != std::string::npos)
            ++welcomes;
    }
    EXPECT_EQ(welcomes, 1);
}

TEST_F(EndToEnd, QuestionToTheBotGetsTheBackendAnswerAndIsStored) {
    config().set("/switch/ai_chat", 1);
    backend.on("/api_2.0/rai", FakeBackend::json(FakeBackend::service_reply(
                                   0, "", Json{{"data", "我在呢，欢迎来玩"}})));
    room.push(
        R"({"cmd":501,"content":{"time":1765700000,"roomid":10001,"content":{"senderid":4242,"sendername":"路人","receiverid":555,"receivername":"场控","chatmsg":"机器人在吗","issecrect":0}}})");
    const auto answer = wait_for([](const RoomFrameRecord& f) { return !chat_text(f).empty(); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(chat_text(*answer), "我在呢，欢迎来玩");
    const Json frame =
        frame_json(std::string(answer->text).replace(answer->text.find(",mac:"), 5, ",\"mac\":"));
    EXPECT_EQ(frame["receiverid"], 4242);
    EXPECT_EQ(frame["issecrect"], 0);
    const auto asked = backend.requests_to("/api_2.0/rai");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].data.value("ask_words", std::string()), "机器人在吗");

    // The stop ends the writer after it stored the message.
    active_close_ws();
    ASSERT_TRUE(pump_until([] { return room_threads_alive() == 0; }, 10s));
    const Json num = parse_json(query_chat_num());
    EXPECT_EQ(num["data"]["num"], 1);
}

}  // namespace
}  // namespace roomcore::test
