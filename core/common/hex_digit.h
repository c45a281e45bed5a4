#pragma once
// The value of one hexadecimal digit.

#include <array>
#include <cstddef>

namespace roomcore {

// 0..15 for 0-9, a-f and A-F; -1 for any other character.
constexpr int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// hex_digit_value of every byte, for decoders that look up a digit per byte.
inline constexpr std::array<signed char, 256> kHexDigitValues = [] {
    std::array<signed char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] =
            static_cast<signed char>(hex_digit_value(static_cast<char>(c)));
    return table;
}();

// The same for one byte of a text.
constexpr int hex_digit_value_of_byte(unsigned char c) noexcept {
    return kHexDigitValues[c];
}

}  // namespace roomcore
