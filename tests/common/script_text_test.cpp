// Texts written into page scripts: nothing inside a string literal can end it.

#include <gtest/gtest.h>

#include "core/common/script_text.h"

namespace roomcore {
namespace {

TEST(ScriptText, StringContentEscapesWhatCouldEndTheLiteral) {
    struct Case {
        std::string text;
        std::string content;
    };
    for (const Case& c : {
             Case{"", ""},
             Case{"plain 文字 ok", "plain 文字 ok"},
             Case{R"(a"b)", R"(a\"b)"},
             Case{R"(back\slash)", R"(back\\slash)"},
             Case{"line\nbreak\rreturn", R"(line\nbreak\rreturn)"},
             Case{std::string("nul\0tab\t", 8), R"(nul\u0000tab\u0009)"},
             Case{"sep\u2028para\u2029", R"(sep\u2028para\u2029)"},
             Case{"'single' stays", "'single' stays"},
             Case{"</script>", "</script>"},
         }) {
        EXPECT_EQ(script_string_content(c.text), c.content) << c.text;
        // The literal is the content wrapped in double quotes, nothing more.
        EXPECT_EQ(script_string_literal(c.text), "\"" + c.content + "\"") << c.text;
    }
}

// A name starts with an ASCII letter, underscore or dollar and continues with those or digits.
// Anything else is refused, including the empty text and non-ASCII letters.
TEST(ScriptText, IdentifiersArePlainAsciiNames) {
    for (const char* yes : {"a", "_x", "$y", "token2", "webLs_3"})
        EXPECT_TRUE(is_script_identifier(yes)) << yes;
    for (const char* no : {"", "2a", "a-b", "a.b", "x=1", "名字", "a b", "a;b"})
        EXPECT_FALSE(is_script_identifier(no)) << no;
}

}  // namespace
}  // namespace roomcore
