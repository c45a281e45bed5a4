// Room frames nested a million levels deep, as a peer can send them: read by simdjson, by the exact
// reader (a frame with a whole number past 64 bits), and as an entrant's "ext" text. Each is
// refused as nested too deep, the line says so, and the bot goes on with the next frame.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/app/config.h"
#include "core/room/bot_control.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/deep_json.h"
#include "tests/support/log_decode.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

class DeepFrames : public ::testing::Test, public RoomFixtureBase {
protected:
    DeepFrames() : RoomFixtureBase(2.0) { config().set("/ch_path", history_dir.path().string()); }

    TempDir history_dir;
};

// A private chat to the bot, which it tells the page of; `marker` (ASCII) ends the chat text.
std::string chat_frame(const std::string& marker) {
    return R"({"cmd":501,"content":{"time":1,"roomid":10001,"content":{"senderid":4242,)"
           R"("sendername":"路人","receiverid":555,"receivername":"场控","chatmsg":"还在)" +
           marker + R"(","issecrect":1}}})";
}

// The percent-encoded text of `json`, as an entry frame carries its "ext".
std::string percent_encoded(const std::string& json) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(json.size() * 3);
    for (const unsigned char c : json) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

TEST_F(DeepFrames, AreRefusedAsNestedTooDeepAndTheBotGoesOn) {
    const std::string deep = peer_value();
    const struct {
        const char* name;
        std::string frame;
        std::string line_head;  // of the frame's failure line
    } cases[] = {
        {"simdjson", R"({"cmd":501,"content":)" + deep + "}", "消息解析失败("},
        {"the exact reader", R"({"cmd":501,"wide":99999999999999999999,"content":)" + deep + "}",
         "消息解析失败("},
        {"an entrant's ext",
         R"({"cmd":201,"content":{"ext":")" + percent_encoded(deep) +
             R"(","content":{"userid":7,"richlevel":1,"nickname":"n","wellcomes":"w"}}})",
         "ext信息提取失败("},
    };
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(running_with_history(1, 15s));
    const std::size_t log_from = read_log_lines().size();

    int marker = 0;
    for (const auto& c : cases) {
        room.push(c.frame);
        const std::string text = "\\u8fd8\\u5728" + std::to_string(++marker);
        room.push(chat_frame(std::to_string(marker)));
        ASSERT_TRUE(pump_until(
            [&] {
                for (const auto& push : pushes_of("update_robot_status_sig")) {
                    if (push.text.find(text) != std::string::npos)
                        return true;
                }
                return false;
            },
            20s))
            << c.name << ": the frame after it was not handled";
    }

    // The failures told whole (a second frame failing alike within a second is counted instead).
    std::set<std::string> failures;
    const auto lines = read_log_lines();
    for (std::size_t i = log_from; i < lines.size(); ++i) {
        const std::string message = decode_log_line_message(lines[i]).value_or(lines[i]);
        for (const auto& c : cases) {
            const auto end = message.find(")：");
            if (message.starts_with(c.line_head) && end != std::string::npos)
                failures.insert(message.substr(0, end + 1));
        }
    }
    EXPECT_EQ(failures,
              (std::set<std::string>{
                  "消息解析失败(JSONDecodeError('JSON nested deeper than 512 levels'))",
                  "ext信息提取失败(JSONDecodeError('JSON nested deeper than 512 levels'))",
              }));
    EXPECT_EQ(room.connection_count(), 1u);
}

}  // namespace
}  // namespace roomcore::test
