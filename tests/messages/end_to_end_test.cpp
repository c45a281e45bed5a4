// The bot in a room of the fake platform over loopback: acknowledgements, paced thanks and
// welcomes, AI answers from the fake backend, and the chat history written on the way.

#include <gtest/gtest.h>
#include <QThread>

#include "core/app/config.h"
#include "core/common/json_text.h"
#include "core/messages/chat_history.h"
#include "core/messages/welcome_cache.h"
#include "core/room/bot_control.h"
#include "core/room/fx_ws_client.h"
#include "core/room/room_threads.h"
#include "tests/fakes/fake_backend.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/log_watch.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

using namespace std::chrono_literals;

int cmd_of(const RoomFrameRecord& frame) {
    const Json json = frame_json(frame.text);
    return json.is_object() ? json.value("cmd", 0) : 0;
}

class EndToEnd : public ::testing::Test, public RoomFixtureBase {
protected:
    EndToEnd() : RoomFixtureBase(5.0) {}

    void SetUp() override {
        backend.use_as_api_host();
        config().set("/ch_path", history_dir.path().string());
        entry_user_info().clear();

        request_robot_start();
        ASSERT_TRUE(pump_until([] { return config().value<int>("/status", -1) == 0; }, 10s));
        // The history store opens on the history thread.
        ASSERT_TRUE(pump_until(
            [] {
                auto ws = live_client();
                return ws && ws->history_open.load();
            },
            5s));
    }

    // The run ends while the fake backend and the history folder are still there.
    void TearDown() override { stop_everything(); }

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
    FakeBackend backend;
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
    // The pause runs from the moment the bot sent the thanks; the room sees the gap shortened by
    // however long the thanks took to arrive, which on a loaded machine under a sanitizer can pass
    // half a second. A welcome sent without the pause arrives within milliseconds.
    const auto gap =
        std::chrono::duration_cast<std::chrono::milliseconds>(welcome->at - thanks->at);
    EXPECT_GE(gap.count(), 2000);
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
    const Json frame = chat_frame_json(answer->text);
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

// The product's way to the AI-chat service: a failure leaves the question unanswered and writes
// one error line with the failure and the question.
TEST_F(EndToEnd, AQuestionTheBackendCannotAnswerIsLoggedWithTheFailureAndTheQuestion) {
    config().set("/switch/ai_chat", 1);
    backend.on("/api_2.0/rai", FakeBackend::json(FakeBackend::raw_reply(0, "", "")));
    const LogWatch log;
    room.push(
        R"({"cmd":501,"content":{"time":1765700000,"roomid":10001,"content":{"senderid":4242,"sendername":"路人","receiverid":555,"receivername":"场控","chatmsg":"机器人在吗","issecrect":0}}})");
    std::vector<LoggedLine> found;
    ASSERT_TRUE(pump_until(
        [&] {
            found.clear();
            for (const LoggedLine& line : log.new_lines()) {
                if (line.text.starts_with("智能聊天回复内容获取失败"))
                    found.push_back(line);
            }
            return !found.empty();
        },
        10s));
    EXPECT_EQ(
        found,
        std::vector<LoggedLine>{transformed_line(
            "ERROR", "智能聊天回复内容获取失败(ValueError('reply data is empty'))：机器人在吗")});
    EXPECT_EQ(backend.requests_to("/api_2.0/rai").size(), 1u);
}

}  // namespace
}  // namespace roomcore::test
