#include "core/messages/send_loop.h"

#include <gtest/gtest.h>

#include "core/common/clock.h"
#include "core/common/json_text.h"
#include "core/messages/welcome_cache.h"
#include "core/protect/cipher.h"
#include "tests/messages/room_recorder.h"
#include "tests/support/test_env.h"

namespace roomcore {
namespace {

using test::kBot;
using test::kBotKid;

// A room whose pacing wait moves a fake clock forward (by the wait plus a chosen overrun).
class PacedRoom : public test::RoomRecorder {
public:
    void sleep_ms(std::int64_t ms) override {
        slept.push_back(ms);
        now_ms += ms + overrun_ms;
        if (stop_while_waiting)
            config().set("/status", 2);
    }
    std::int64_t now_ms = 1'700'000'000'000;
    std::int64_t overrun_ms = 0;
    bool stop_while_waiting = false;
    std::vector<std::int64_t> slept;
};

class SendLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_test_config();
        config().set("/status", 0);
        entry_user_info().clear();
        clock::set_wall_clock_for_tests(
            [this] { return static_cast<double>(room.now_ms) / 1000.0; });
        ASSERT_TRUE(loop.start());
    }
    void TearDown() override { clock::set_wall_clock_for_tests(nullptr); }

    // Feeds an item with nothing waiting behind it, `after_ms` after the previous one.
    void feed(BotMessage msg, std::int64_t after_ms = 0, std::size_t waiting = 0) {
        room.now_ms += after_ms;
        EXPECT_TRUE(loop.step(std::move(msg), waiting));
    }
    Json sent_field(std::size_t i, const char* key) {
        // The mac key is unquoted; make the frame JSON to read its fields.
        std::string text = room.sent.at(i);
        text.replace(text.find(",mac:"), 5, ",\"mac\":");
        return parse_json(text).at(key);
    }

    PacedRoom room;
    SendLoop loop{room};
};

TEST_F(SendLoopTest, FrameFormIsExact) {
    feed({501, 0, "hello", 1});
    const std::string mac = md5_hex("200200300300").substr(0, 16);
    ASSERT_EQ(room.sent.size(), 1u);
    EXPECT_EQ(
        room.sent[0],
        R"({"cmd":501,"chatmsg":"hello","receiverid":0,"receiveruserid":0,"issecrect":0,"seq":1700000000000,mac:")" +
            mac + R"(","v":20191231})" + "\n");
    EXPECT_EQ(chat_send_frame("a\"b\\c\nd\x01", 5, 1, 7, "m", 1),
              "{\"cmd\":501,\"chatmsg\":\"a\\\"b\\\\c\\nd\\u0001\",\"receiverid\":5,"
              "\"receiveruserid\":5,\"issecrect\":1,\"seq\":7,mac:\"m\",\"v\":1}\n");
}

TEST_F(SendLoopTest, PacingAndOverrun) {
    feed({501, 0, "one", 1});
    feed({501, 0, "two", 1}, 100);
    EXPECT_EQ(room.slept, std::vector<std::int64_t>{2600});
    EXPECT_EQ(sent_field(1, "seq").get<std::int64_t>() - sent_field(0, "seq").get<std::int64_t>(),
              2700);
    // An overrun of 500 ms keeps the scheduled time; 501 ms takes the real time.
    room.overrun_ms = 500;
    feed({501, 0, "three", 1});
    EXPECT_EQ(sent_field(2, "seq").get<std::int64_t>() - sent_field(1, "seq").get<std::int64_t>(),
              2700);
    room.overrun_ms = 501;
    feed({501, 0, "four", 1});
    EXPECT_EQ(sent_field(3, "seq").get<std::int64_t>() - sent_field(2, "seq").get<std::int64_t>(),
              3201);
    // A message after a long quiet time is not delayed.
    room.slept.clear();
    feed({501, 0, "five", 1}, 10000);
    EXPECT_TRUE(room.slept.empty());
}

TEST_F(SendLoopTest, RepeatsAreDroppedWithinTheInterval) {
    feed({501, 0, "same", 1});
    feed({501, 0, "same", 1}, 1000);
    feed({501, 0, "same", 1}, 2000);  // the window restarted at the dropped repeat
    EXPECT_EQ(room.sent.size(), 1u);
    feed({501, 0, "same", 1}, 2700);
    EXPECT_EQ(room.sent.size(), 2u);
    // A long text is compared before it is cut, so its repeat is not caught.
    const std::string long_text(60, 'x');
    feed({501, 0, long_text, 1}, 3000);
    feed({501, 0, long_text, 1}, 10);
    EXPECT_EQ(room.sent.size(), 4u);
}

TEST_F(SendLoopTest, BacklogCollapse) {
    feed({501, 1, "w10", 10}, 0, 3);
    feed({501, 2, "w30a", 30}, 0, 2);
    feed({501, 3, "w30b", 30}, 0, 1);
    feed({501, 4, "w20", 20}, 0, 0);
    ASSERT_EQ(room.sent.size(), 1u);
    EXPECT_EQ(sent_field(0, "chatmsg"), "w30b");
    // Candidates of weight 0 or less never beat the item that ends the backlog.
    feed({501, 1, "neg", -5}, 5000, 2);
    feed({501, 1, "zero", 0}, 0, 1);
    feed({501, 1, "end", -9}, 0, 0);
    ASSERT_EQ(room.sent.size(), 2u);
    EXPECT_EQ(sent_field(1, "chatmsg"), "end");
    // A tie goes to the later item.
    feed({501, 1, "first", 7}, 5000, 1);
    feed({501, 1, "last", 7}, 0, 0);
    EXPECT_EQ(sent_field(2, "chatmsg"), "last");
}

TEST_F(SendLoopTest, WelcomeOnceAndAddressees) {
    feed({201, 88, "welcome 88", 10000});
    feed({201, 88, "welcome 88 again", 10000}, 5000);
    EXPECT_EQ(room.sent.size(), 1u);
    EXPECT_EQ(entry_user_info().time_of(88), 1'700'000'000);
    EXPECT_EQ(sent_field(0, "receiverid"), 88);  // welcome_at on by default
    // A welcome that lost a backlog collapse leaves no entry.
    feed({201, 89, "welcome 89", 10000}, 5000, 1);
    feed({601, 5, "thanks", 20000}, 0, 0);
    EXPECT_FALSE(entry_user_info().time_of(89).has_value());
    EXPECT_EQ(sent_field(1, "receiverid"), 0);  // thanks_at off by default

    feed({11111, test::kHost, "mystery", 1000000}, 5000);
    EXPECT_EQ(sent_field(2, "receiverid"), test::kHost);
    EXPECT_EQ(sent_field(2, "receiveruserid"), test::kHost);
    EXPECT_EQ(sent_field(2, "issecrect"), 1);
    feed({321, 7, "admin", 9700}, 5000);
    EXPECT_EQ(sent_field(3, "receiverid"), 7);

    config().set("/general/mystery_guest_pub", 1);
    feed({11111, test::kHost, "mystery 2", 1000000}, 5000);
    EXPECT_EQ(sent_field(4, "receiverid"), 0);
    EXPECT_EQ(sent_field(4, "issecrect"), 0);
    config().set("/switch/welcome_at", 0);
    config().set("/general/mystery_guest_pub", 0);
    feed({201, 90, "welcome 90", 10000}, 5000);
    EXPECT_EQ(sent_field(5, "receiverid"), 0);
}

TEST_F(SendLoopTest, TrimmingAndCutting) {
    feed({501, 0, "  \t词 \n", 1});
    feed({501, 0, " \u3000 ", 1}, 5000);  // white space only: not sent
    const std::string spaced = "a b c d e f g h i j k l m n o p q r s t u v w x y z";  // 51 chars
    feed({501, 0, spaced, 1}, 5000);
    const std::string fifty = std::string(25, 'x') + " " + std::string(24, 'y');
    feed({501, 0, fifty, 1}, 5000);
    std::string sixty;
    for (int i = 0; i < 60; ++i)
        sixty += "字";
    feed({501, 0, sixty, 1}, 5000);
    ASSERT_EQ(room.sent.size(), 4u);
    EXPECT_EQ(sent_field(0, "chatmsg"), "词");
    EXPECT_EQ(sent_field(1, "chatmsg"), "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(sent_field(2, "chatmsg"), fifty);
    std::string fifty_chars;
    for (int i = 0; i < 50; ++i)
        fifty_chars += "字";
    EXPECT_EQ(sent_field(3, "chatmsg"), fifty_chars);
}

TEST_F(SendLoopTest, StopAndEndMarker) {
    feed({501, 0, "one", 1});
    room.stop_while_waiting = true;
    room.now_ms += 10;
    EXPECT_FALSE(loop.step(BotMessage{501, 0, "two", 1}, 0));
    EXPECT_EQ(room.sent.size(), 1u);
    // A stopped state ends the loop at the next item; the end marker ends it at once.
    EXPECT_FALSE(loop.step(BotMessage{501, 0, "three", 1}, 0));
    config().set("/status", 0);
    EXPECT_FALSE(loop.step(SendQueueEnd{}, 0));
}

TEST_F(SendLoopTest, ThreadBodyEndsOnTheEndMarker) {
    room.queue.put(BotMessage{501, 0, "only", 1});
    room.queue.put(SendQueueEnd{});
    auto_replay_msg(room);  // the first item is a backlog candidate, then the marker ends it
    EXPECT_TRUE(room.sent.empty());
    room.queue.put(BotMessage{501, 0, "only", 1});
    std::thread body([&] { auto_replay_msg(room); });
    for (int i = 0; i < 200 && room.queue.size() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    room.queue.put(SendQueueEnd{});
    body.join();
    EXPECT_EQ(room.sent.size(), 1u);
}

}  // namespace
}  // namespace roomcore
