// How a failure is written in a log line.

#include "core/common/failure.h"

#include <gtest/gtest.h>

#include <string>

#include "core/common/json_text.h"
#include "core/common/utf8_text.h"

namespace roomcore {
namespace {

// Bytes of a message that are no UTF-8 text are written as \xNN; characters stay as they are.
TEST(DescribeFailure, BytesThatAreNoTextAreEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"中文", "'中文'"},
        {"last read: '\xe4'", R"('last read: \'\xe4\'')"},
        {"a\xff"
         "b",
         R"('a\xffb')"},
        {"\xe4\xb8", R"('\xe4\xb8')"},          // a character cut short
        {"\x80\xc0\xaf", R"('\x80\xc0\xaf')"},  // a continuation byte, an overlong form
        {"\xed\xa0\x80", R"('\xed\xa0\x80')"},  // a surrogate
        {"\xf0\x9f\x98\x80!", "'\xf0\x9f\x98\x80!'"},
    };
    for (const auto& [message, quoted] : cases) {
        SCOPED_TRACE(quoted);
        EXPECT_EQ(describe_failure(Failure("Exception", message)), "Exception(" + quoted + ")");
    }
}

// A JSON parser stops inside the first character of "中" and shows the byte it last read.
TEST(DescribeFailure, AParserMessageQuotingInputStaysText) {
    try {
        parse_json("中");
        FAIL() << "parsed";
    } catch (const std::exception& error) {
        const std::string text = describe_failure(error);
        EXPECT_TRUE(is_valid_utf8(text)) << text;
        EXPECT_NE(text.find(R"(last read: \'\xe4\')"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace roomcore
