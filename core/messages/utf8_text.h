#pragma once
// Character (code point) counting and cutting of UTF-8 texts; chat length rules count characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace roomcore {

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
