#include "tools/sandbox/console_line.h"

#include <cstdint>
#include <optional>

#include "core/common/hex_digit.h"
#include "core/common/utf8_text.h"
#include "core/protect/log_transform.h"

namespace sandbox {
namespace {

// The value of the four hex digits at `at`; nothing when there are fewer or one is no hex digit.
std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size())
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = roomcore::hex_digit_value(text[i]);
        if (digit < 0)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// `text` with each \uXXXX escape beyond ASCII (a surrogate pair as one character) written as its
// character. An escaped backslash stays as it is, and so does what follows it; escapes of ASCII
// characters (quotes, control characters) stay, so the JSON text keeps its meaning.
std::string characters_of_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i++];
            continue;
        }
        if (text[i + 1] != 'u') {
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        const std::optional<std::uint32_t> unit = hex4(text, i + 2);
        if (!unit || *unit < 0x80 || (*unit >= 0xDC00 && *unit < 0xE000)) {
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        if (*unit >= 0xD800 && *unit < 0xDC00) {
            const std::optional<std::uint32_t> low =
                text.substr(i + 6, 2) == "\\u" ? hex4(text, i + 8) : std::nullopt;
            if (!low || *low < 0xDC00 || *low >= 0xE000) {
                out.append(text.substr(i, 2));
                i += 2;
                continue;
            }
            roomcore::append_utf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
            i += 12;
            continue;
        }
        roomcore::append_utf8(out, *unit);
        i += 6;
    }
    return out;
}

}  // namespace

std::string shown_console_line(std::string_view line) {
    if (!roomcore::is_console_log_line(line))
        return std::string(line);
    return characters_of_escapes(roomcore::console_line_plain(line));
}

std::string shown_name(std::string_view name) {
    if (roomcore::utf8_length(name) <= kShownNameCharacters)
        return std::string(name);
    return roomcore::utf8_prefix(name, kShownNameCharacters - 1) + "…";
}

}  // namespace sandbox
