/*
 * Checks the block padding helpers: pad appends 1 to 16 bytes, each holding the count appended, so
 * the result reaches the next multiple of 16 above the input. un_pad drops as many trailing bytes
 * as the last byte says, without checking them. Table cases pin sizes and fill values, a lenient
 * table pins un_pad on malformed input, and a loop round-trips every length from 0 to 48.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/protect/padding.h"

namespace roomcore {
namespace {

// One pad expectation: the input, the total size after padding, and the byte value every appended
// byte must hold.
struct PadCase {
    const char* name;
    std::string input;
    std::size_t padded_size;
    unsigned char pad_value;
};

class PadTable : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadTable, AppendsBlockPaddingOfItsOwnLength) {
    const PadCase& c = GetParam();
    const std::string out = pad(c.input);
    ASSERT_EQ(out.size(), c.padded_size);
    EXPECT_EQ(out.substr(0, c.input.size()), c.input);
    for (std::size_t i = c.input.size(); i < out.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(out[i]), c.pad_value) << "at byte " << i;
    }
}

// Fifteen bytes need one more to reach 16, so a single 0x01 is added. Sixteen bytes already fill a
// block, so a whole block of 0x10 follows, giving 32. Seventeen bytes reach 32 with fifteen bytes
// of 0x0F.
INSTANTIATE_TEST_SUITE_P(Lengths, PadTable,
                         ::testing::Values(PadCase{"empty", "", 16, 16},
                                           PadCase{"fifteen", std::string(15, 'a'), 16, 1},
                                           PadCase{"sixteen", std::string(16, 'a'), 32, 16},
                                           PadCase{"seventeen", std::string(17, 'a'), 32, 15},
                                           // One Chinese character is three UTF-8 bytes.
                                           PadCase{"chinese", "\xe4\xb8\xad", 16, 13},
                                           PadCase{"zero_bytes", std::string(5, '\0'), 16, 11}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnPadCase {
    const char* name;
    std::string input;
    std::string expected;
};

class UnPadTable : public ::testing::TestWithParam<UnPadCase> {};

TEST_P(UnPadTable, DropsAsManyBytesAsTheLastByteSays) {
    EXPECT_EQ(un_pad(GetParam().input), GetParam().expected);
}

// In these cases a last byte at or beyond the input's length empties the result, and so does a
// last byte of zero.
INSTANTIATE_TEST_SUITE_P(
    Lenient, UnPadTable,
    ::testing::Values(
        // The removed bytes are not checked: "WXYZ" before the final 5 is dropped too.
        UnPadCase{"last_five", std::string("0123456789AWXYZ\x05", 16), "0123456789A"},
        UnPadCase{"whole_block", std::string(16, '\x10'), ""},
        UnPadCase{"beyond_length", std::string("abc\x09", 4), ""},
        UnPadCase{"equal_to_length", std::string("abc\x04", 4), ""},
        UnPadCase{"one_byte_of_one", std::string("\x01", 1), ""},
        UnPadCase{"last_zero", std::string("abc\x00", 4), ""},
        UnPadCase{"large_value", std::string(32, 'x') + "\xff", ""},
        UnPadCase{"small_in_long", std::string(40, 'x') + "\x02", std::string(39, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

// With empty input there is no last byte to read, so un_pad throws a Failure of kind IndexError.
TEST(UnPad, EmptyInputFails) {
    try {
        un_pad("");
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), "IndexError");
    }
}

TEST(UnPad, UndoesPadForEveryLengthAndByteValue) {
    // Lengths 0 to 48 cover three whole blocks and every remainder between them; length 3, for
    // example, gives the bytes 3, 40 and 77.
    for (std::size_t len = 0; len <= 48; ++len) {
        std::string data;
        for (std::size_t i = 0; i < len; ++i)
            data += static_cast<char>((i * 37 + len) & 0xFF);
        EXPECT_EQ(un_pad(pad(data)), data) << "length " << len;
    }
}

}  // namespace
}  // namespace roomcore
