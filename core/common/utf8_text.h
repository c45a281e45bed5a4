#pragma once
// UTF-8 texts: the check (is_valid_utf8, checked_utf8), the repair of bytes that are not UTF-8
// (repair_utf8), the percent decoder, the encoder of one code point, and character (code point)
// counting and cutting; chat length rules count characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace roomcore {

// True when `bytes` are well-formed UTF-8: no cut-short, overlong or surrogate sequence, nothing
// beyond U+10FFFF. A leading byte-order mark is a character like any other.
bool is_valid_utf8(std::string_view bytes);
// Returns the bytes when they are valid UTF-8, else throws Failure "UnicodeDecodeError".
std::string checked_utf8(std::string bytes);
// The bytes with every sequence that is not UTF-8 replaced by U+FFFD: one U+FFFD for a lead byte
// together with the continuation bytes that follow it within the length it announces.
std::string repair_utf8(std::string_view bytes);

// Percent-decodes text: "%" and two hex digits become that byte, anything else stays ('+' stays
// '+'). When something was decoded the result is repaired (repair_utf8); a text without escapes
// comes back unchanged.
std::string percent_decode(std::string_view text);
// The same into `out` (replacing its content), for callers that reuse one buffer.
void percent_decode_into(std::string_view text, std::string& out);

// Appends the UTF-8 bytes of `code` (at most U+10FFFF; the caller has ruled out surrogates).
inline void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

inline std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80)
            ++n;
    }
    return n;
}

// The first `count` characters of s.
inline std::string utf8_prefix(std::string_view s, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == count)
                return std::string(s.substr(0, i));
            ++seen;
        }
    }
    return std::string(s);
}

}  // namespace roomcore
