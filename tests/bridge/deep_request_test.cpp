// Page requests nested a million levels deep, as a page (or whatever script runs in it) can send
// them to every slot that reads its argument as JSON: each is refused as a request that cannot be
// read, with a line that says it was nested too deep where the slot describes its failures, and
// the program goes on. The signer takes any text it cannot read as a query text, so it signs
// such a request like any other such text, without a line.

#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app/config.h"
#include "core/bridge/custom_slot.h"
#include "core/platform/global_hot_key.h"
#include "tests/bridge/slot_fixture.h"
#include "tests/support/deep_json.h"

namespace roomcore::test {
namespace {

using DeepRequestTest = SlotTest;

constexpr const char* kTooDeep = "JSON nested deeper than 512 levels";

TEST_F(DeepRequestTest, EverySlotReadingJsonButTheSignerRefusesARequestNestedTooDeep) {
    config().set("/bind", Json{{"bind", 1}, {"data", {{"rid", 10001}}}});
    const Json settings_before = config().get("/switch");
    const std::string deep = peer_value();
    const auto in_map = [&](const char* members) {
        return "{" + std::string(members) + deep + "}";
    };
    const struct Case {
        const char* name;
        std::function<QString(QString)> slot_call;
        std::string argument;
        // The reply: a JSON reply's "error" and "msg", or (error -1) the reply's text.
        int error;
        std::string msg;
        // The beginning of the slot's line; the line names the limit when `described` (the
        // others are lines without a failure's description).
        std::string line_head;
        bool described;
    } cases[] = {
        {"update_bind_room_data", [](QString a) { return slot->update_bind_room_data(a); },
         in_map(R"("bind": 1, "data": )"), 1, "绑定失败，房间信息错误！", "更新绑定房间信息失败(",
         true},
        {"update_settings", [](QString a) { return slot->update_settings(a); },
         in_map(R"("option": "welcome", "value": )"), -1, "", "更新场控设置失败(", true},
        {"login_acc", [](QString a) { return slot->login_acc(a); },
         in_map(R"("username": "u", "password": "p", "more": )"), 1, "参数错误", "登录参数错误：",
         false},
        {"register_acc", [](QString a) { return slot->register_acc(a); },
         in_map(R"("mobile": "13800000000", "more": )"), 1, "参数错误", "账号注册参数错误：",
         false},
        {"encrypt_request_data", [](QString a) { return slot->encrypt_request_data(a); }, deep, 1,
         "参数错误", "", false},
        {"get_param_sign", [](QString a) { return slot->get_param_sign(a); }, in_map(R"("a": )"), 0,
         "", "", false},
        {"send_log_file", [](QString a) { return slot->send_log_file(a); },
         in_map(R"("filename": )"), 1, "参数异常", "发送日志参数错误：", false},
        {"query_chat_history", [](QString a) { return slot->query_chat_history(a); },
         in_map(R"("lte": )"), 2, "查询参数错误", "查询条件解析失败(", true},
        {"play_sound", [](QString a) { return slot->play_sound(a); }, in_map(R"("name": )"), -1,
         "error", "音效播放信息错误(", true},
        {"play_tts_sound", [](QString a) { return slot->play_tts_sound(a); }, in_map(R"("text": )"),
         -1, "error", "语音播报参数错误：", false},
        {"set_audio_hot_key", [](QString a) { return slot->set_audio_hot_key(a); },
         "[" + deep + "]", -1, "error", "音效参数信息不正确(", true},
    };
    // The hot keys' slot reads its argument where a display offers global hot keys.
    platform::set_global_hot_keys_available_for_tests(true);
    // The signer writes what it signed to standard output: megabytes here. The replies are
    // checked once the output is let go (the test's own failures go there too).
    std::vector<QString> replies;
    ::testing::internal::CaptureStdout();
    for (const Case& c : cases)
        replies.push_back(c.slot_call(QString::fromStdString(c.argument)));
    ::testing::internal::GetCapturedStdout();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        if (c.error == -1) {
            EXPECT_EQ(replies[i].toStdString(), c.msg) << c.name;
        } else {
            const Json answer = reply_of(replies[i]);
            EXPECT_EQ(answer.value("error", Json()), c.error) << c.name;
            EXPECT_EQ(answer.value("msg", Json()), c.msg) << c.name;
        }
    }
    platform::set_global_hot_keys_available_for_tests(std::nullopt);
    EXPECT_EQ(config().get("/switch"), settings_before);

    const std::vector<std::string> lines = new_log_lines();
    for (const std::string& line : lines)
        EXPECT_FALSE(line.starts_with("sign获取失败(")) << line.substr(0, 300);
    for (const Case& c : cases) {
        if (c.line_head.empty())
            continue;
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            if (line.starts_with(c.line_head))
                found.push_back(line);
        }
        ASSERT_EQ(found.size(), 1u) << c.name;
        if (c.described) {
            EXPECT_NE(found[0].find(kTooDeep), std::string::npos) << found[0].substr(0, 300);
        }
    }
}

}  // namespace
}  // namespace roomcore::test
