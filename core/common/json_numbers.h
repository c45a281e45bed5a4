#pragma once
// The numbers of a JSON text as its lexer finds them, without reading the text: outside strings,
// each run of the characters a number is made of, from a sign or a digit on. For a text that is
// JSON these are exactly its numbers, in order; for one that is not, they are a look ahead of the
// reader, which still refuses the text.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace roomcore {

constexpr bool is_json_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Calls visit(position, token) for each number of `text`, in order, until a call gives false.
template <class Visit>
void for_each_json_number(std::string_view text, Visit&& visit) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const char c = data[i];
        if (c == '"') {
            // To the closing quote: the first one behind an even run of backslashes.
            for (++i; i < size; ++i) {
                const void* quote = std::memchr(data + i, '"', size - i);
                if (quote == nullptr) {
                    i = size;
                    break;
                }
                i = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
                std::size_t backslashes = 0;
                while (data[i - 1 - backslashes] == '\\')
                    ++backslashes;
                if (backslashes % 2 == 0)
                    break;
            }
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < size && is_json_number_char(data[end]))
            ++end;
        if (!visit(i, text.substr(i, end - i)))
            return;
        i = end;
    }
}

// Whether `token` is a number as JSON writes one.
bool is_json_number(std::string_view token);

// Whether `token` is a whole number (a sign, then digits) outside the range of 64-bit integers,
// signed or unsigned.
bool is_whole_number_past_64_bits(std::string_view token);

// What the numbers of a text hold: whether one of them is not a JSON number, and whether one is a
// whole number past 64 bits.
struct JsonNumberKinds {
    bool malformed = false;
    bool whole_past_64_bits = false;
};
// Stops at the first malformed number.
JsonNumberKinds json_number_kinds(std::string_view text);

}  // namespace roomcore
