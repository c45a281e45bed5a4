// How the sandbox shows the program's console lines: log messages plain, the \u escapes of the
// program's JSON texts as characters, every other line untouched.

#include <gtest/gtest.h>

#include <string>

#include "core/protect/log_transform.h"
#include "tests/support/test_env.h"
#include "tools/sandbox/console_line.h"

namespace roomcore::test {
namespace {

TEST(SandboxConsoleLine, ShowsMessagesPlainAndEscapesAsCharacters) {
    reset_test_config();  // the transform is on
    const std::string refusal = R"({"error": 4001, "msg": "\u8bf7\u5148\u7ed1\u5b9a", "data": ""})";
    const struct {
        std::string line;
        std::string shown;
    } cases[] = {
        {"ERROR:root:" + enc_log("登录失败：x"), "ERROR:root:登录失败：x"},
        {"WARNING:root:" + refusal,
         R"(WARNING:root:{"error": 4001, "msg": "请先绑定", "data": ""})"},
        {"WARNING:root:" + enc_log(refusal),
         R"(WARNING:root:{"error": 4001, "msg": "请先绑定", "data": ""})"},
        // A character beyond the basic plane as its surrogate pair; ASCII escapes, an escaped
        // backslash and broken escapes stay.
        {R"(INFO:root:"\ud83d\ude00")", "INFO:root:\"😀\""},
        {R"(INFO:root:"\u0022 \\u8bf7 \u8bf \ud83d \ude00")",
         R"(INFO:root:"\u0022 \\u8bf7 \u8bf \ud83d \ude00")"},
        // Lines of other programs stay as they are.
        {R"(js: "\u8bf7")", R"(js: "\u8bf7")"},
        {"ALSA lib conf.c:5180:(x) error", "ALSA lib conf.c:5180:(x) error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sandbox::shown_console_line(c.line), c.shown) << c.line;
}

// The sandbox's own lines show a long account name cut, by characters, not bytes.
TEST(SandboxConsoleLine, CutsLongNamesWithAnEllipsis) {
    const std::string longest(sandbox::kShownNameCharacters, '8');
    std::string chinese;
    for (std::size_t i = 0; i < 3000; ++i)
        chinese += "账";
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"13800000000", "13800000000"},
        {"", ""},
        {longest, longest},
        {longest + "9", longest.substr(1) + "…"},
        {std::string(3000, '8'), longest.substr(1) + "…"},
        {chinese, chinese.substr(0, 3 * (sandbox::kShownNameCharacters - 1)) + "…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sandbox::shown_name(c.name), c.shown) << c.name.size();
}

}  // namespace
}  // namespace roomcore::test
