#include "core/common/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/common/failure.h"

namespace roomcore {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string shown(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += "\\x";
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    }
    return out;
}

struct Utf8Case {
    std::string bytes;
    bool valid;
    std::string repaired;
};

// The check, the throwing check and the repair over the same bytes.
TEST(Utf8Text, ChecksAndRepairs) {
    const std::string r = kReplacement;
    const Utf8Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"\xe4\xb8\xad", true, "\xe4\xb8\xad"},
        {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
        {"\xef\xbb\xbfx", true, "\xef\xbb\xbfx"},  // a leading byte-order mark is a character
        {"\xef\xbf\xbf", true, "\xef\xbf\xbf"},    // a noncharacter is still UTF-8
        {"\xe4\xb8", false, r},                    // cut short: one replacement
        {"a\xe4\xb8"
         "b",
         false, "a" + r + "b"},
        {"\xe4"
         "A",
         false, r + "A"},        // the ASCII byte after a bad lead stays
        {"\xc0\xaf", false, r},  // overlong: one replacement for the whole sequence
        {"\xe0\x80\xaf", false, r},
        {"\xed\xa0\x80", false, r},      // surrogate
        {"\xf4\x90\x80\x80", false, r},  // beyond U+10FFFF
        {"\xff", false, r},
        {"\x80", false, r},  // lone continuation bytes: one replacement each
        {"\x80\x80", false, r + r},
        {"ok\xff\xe4\xb8\xad", false, "ok" + r + "\xe4\xb8\xad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.bytes));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(repair_utf8(c.bytes), c.repaired);
        if (c.valid) {
            EXPECT_EQ(checked_utf8(c.bytes), c.bytes);
        } else {
            EXPECT_THROW(checked_utf8(c.bytes), Failure);
        }
    }
}

TEST(Utf8Text, PercentDecoding) {
    const std::string r = kReplacement;
    const std::pair<std::string, std::string> cases[] = {
        {"a%20b+c", "a b+c"},  // '+' stays '+'
        {"%E4%BD%A0", "\xe4\xbd\xa0"},
        {"%e4%bd%a0", "\xe4\xbd\xa0"},
        {"%FF", r},  // decoded bytes that are not UTF-8 are repaired
        {"%41\xff", "A" + r},
        {"\xff", "\xff"},  // nothing decoded: the text comes back as it is
        {"100%", "100%"},
        {"%4", "%4"},
        {"%41%", "A%"},
        {"%%41", "%A"},        // a '%' that starts no escape stays, the next one decodes
        {"\xff%41", r + "A"},  // once something is decoded, bytes around it are repaired too
        {"%E4%BD", r},         // a cut-short sequence from escapes
        {"%zz%4g", "%zz%4g"},
    };
    for (const auto& [text, decoded] : cases)
        EXPECT_EQ(percent_decode(text), decoded) << shown(text);
}

TEST(Utf8Text, CountsAndCutsCharacters) {
    const std::string text =
        "\xe4\xb8\xad"
        "a\xf0\x9f\x98\x80";  // three characters
    EXPECT_EQ(utf8_length(""), 0u);
    EXPECT_EQ(utf8_length(text), 3u);
    EXPECT_EQ(utf8_prefix(text, 0), "");
    EXPECT_EQ(utf8_prefix(text, 2),
              "\xe4\xb8\xad"
              "a");
    EXPECT_EQ(utf8_prefix(text, 3), text);
    EXPECT_EQ(utf8_prefix(text, 9), text);
}

}  // namespace
}  // namespace roomcore
