#include "core/common/json_numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace roomcore {
namespace {

// The numbers a text's lexer finds: digits inside texts are no numbers, whatever the backslashes
// before a quote; a number runs as far as the characters of numbers go.
TEST(JsonNumbers, FoundOutsideTextsOnly) {
    struct Case {
        const char* text;
        std::vector<std::string> numbers;
    };
    const Case cases[] = {
        {R"({"a1":-2,"b":[3.5e+7,"4"],"5":6})", {"-2", "3.5e+7", "6"}},
        {R"(["\"7",8,"\\",9,"\\\"10",11])", {"8", "9", "11"}},
        {R"(["x\\\\"12,"13)", {"12"}},
        {"[1.2.3e,--4,+5]", {"1.2.3e", "--4", "5"}},
        {R"(["unclosed 14)", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found;
        for_each_json_number(c.text, [&found](std::size_t, std::string_view token) {
            found.emplace_back(token);
            return true;
        });
        EXPECT_EQ(found, c.numbers) << c.text;
    }
}

TEST(JsonNumbers, KindsOfNumbers) {
    struct Case {
        const char* token;
        bool json;
        bool past_64_bits;
    };
    const Case cases[] = {
        {"0", true, false},
        {"-0", true, false},
        {"18446744073709551615", true, false},
        {"18446744073709551616", true, true},
        {"-9223372036854775808", true, false},
        {"-9223372036854775809", true, true},
        {"99999999999999999999999999999999999999999", true, true},
        {"1.5e400", true, false},
        {"99999999999999999999.0", true, false},
        {"2E-5", true, false},
        {"01", false, false},
        {"-", false, false},
        {"1.", false, false},
        {".5", false, false},
        {"1e", false, false},
        {"1e+", false, false},
        {"1.5.5", false, false},
        {"--1", false, false},
        {"1-", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_json_number(c.token), c.json) << c.token;
        EXPECT_EQ(is_whole_number_past_64_bits(c.token), c.past_64_bits) << c.token;
    }
}

// What a text's numbers hold decides whether it is read again: a malformed number anywhere
// refuses it, also beside a whole number past 64 bits.
TEST(JsonNumbers, KindsOfAText) {
    struct Case {
        const char* text;
        bool malformed;
        bool past_64_bits;
    };
    const Case cases[] = {
        {R"({"a":1,"b":[2.5]})", false, false},
        {R"({"a":18446744073709551616})", false, true},
        {R"({"a":"18446744073709551616\"","b":1})", false, false},
        {R"({"a":18446744073709551616,"b":01})", true, false},
        {R"({"a":01,"b":18446744073709551616})", true, false},
        {R"({"a":1e999,"b":-99999999999999999999})", false, true},
    };
    for (const Case& c : cases) {
        const JsonNumberKinds kinds = json_number_kinds(c.text);
        EXPECT_EQ(kinds.malformed, c.malformed) << c.text;
        if (!c.malformed) {
            EXPECT_EQ(kinds.whole_past_64_bits, c.past_64_bits) << c.text;
        }
    }
}

}  // namespace
}  // namespace roomcore
