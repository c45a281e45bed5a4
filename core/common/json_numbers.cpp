/*
 * Checks the number tokens that for_each_json_number picks out of a text. is_json_number walks
 * JSON's number grammar, and is_whole_number_past_64_bits asks from_chars whether a whole token
 * overflows 64 bits. json_number_kinds runs both checks over a text and stops at the first token
 * that fails the grammar.
 */
#include "core/common/json_numbers.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace roomcore {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The digits from `i` on; gives how many there were.
std::size_t skip_digits(std::string_view token, std::size_t& i) {
    const std::size_t from = i;
    while (i < token.size() && is_digit(token[i]))
        ++i;
    return i - from;
}

}  // namespace

bool is_json_number(std::string_view token) {
    std::size_t i = 0;
    if (i < token.size() && token[i] == '-')
        ++i;
    // A leading 0 stands alone: for "01" i stops at 1 and the final length check refuses it.
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else if (skip_digits(token, i) == 0) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (skip_digits(token, i) == 0)
            return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-'))
            ++i;
        if (skip_digits(token, i) == 0)
            return false;
    }
    return i == token.size();
}

bool is_whole_number_past_64_bits(std::string_view token) {
    const char* const first = token.data();
    const char* const last = first + token.size();
    std::from_chars_result read{};
    if (!token.empty() && token.front() == '-') {
        std::int64_t value = 0;
        read = std::from_chars(first, last, value);
    } else {
        std::uint64_t value = 0;
        read = std::from_chars(first, last, value);
    }
    // Only a full read that overflowed counts: "1.5" stops at the dot and "12" fits, so both give
    // false, while "18446744073709551616" overflows uint64_t and gives true.
    return read.ptr == last && read.ec == std::errc::result_out_of_range;
}

JsonNumberKinds json_number_kinds(std::string_view text) {
    JsonNumberKinds kinds;
    for_each_json_number(text, [&kinds](std::size_t, std::string_view token) {
        if (!is_json_number(token)) {
            kinds.malformed = true;
            return false;
        }
        if (!kinds.whole_past_64_bits && is_whole_number_past_64_bits(token))
            kinds.whole_past_64_bits = true;
        return true;
    });
    return kinds;
}

}  // namespace roomcore
