/*
 * Turns UTF-8 text into the inside of a double-quoted script string, wraps it in quotes, and
 * checks whether a name can stand as a bare ASCII identifier. script_string_content walks the text
 * byte by byte, and script_string_literal only adds the quotes around its result.
 */
#include "core/common/script_text.h"

#include <fmt/format.h>

namespace roomcore {

std::string script_string_content(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{:04x}", c);
            continue;
        }
        // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end a line in older script engines.
        if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            // Skips the two following bytes, already written as the escape.
            i += 2;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string script_string_literal(std::string_view text) {
    std::string literal = "\"";
    literal += script_string_content(text);
    literal += '"';
    return literal;
}

bool is_script_identifier(std::string_view text) {
    if (text.empty())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        const bool digit = c >= '0' && c <= '9';
        // A digit is accepted only after the first character, so "a1" passes and "1a" fails.
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

}  // namespace roomcore
