#include "tools/sandbox/console_line.h"

#include <cstdint>
#include <optional>

#include "core/protect/log_transform.h"

namespace sandbox {
namespace {

std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size())
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

void append_utf8(std::string& out, std::uint32_t code) {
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
            append_utf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
            i += 12;
            continue;
        }
        append_utf8(out, *unit);
        i += 6;
    }
    return out;
}

bool is_log_line(std::string_view line) {
    const std::size_t colon = line.find(":root:");
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    for (const char c : line.substr(0, colon)) {
        if (c < 'A' || c > 'Z')
            return false;
    }
    return true;
}

}  // namespace

std::string shown_console_line(std::string_view line) {
    if (!is_log_line(line))
        return std::string(line);
    return characters_of_escapes(roomcore::console_line_plain(line));
}

}  // namespace sandbox
