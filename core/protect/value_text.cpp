#include "core/protect/value_text.h"

#include "core/common/json_text.h"
#include "core/common/py_value.h"

namespace roomcore {
namespace {

void append_hex_escape(std::string& out, char prefix, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xF];
}

// A text in quotes: single quotes unless the text holds a single quote and no double quote.
std::string text_repr(const std::string& s) {
    const bool has_single = s.find('\'') != std::string::npos;
    const bool has_double = s.find('"') != std::string::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            out += '\\';
            out += s[i];
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            append_hex_escape(out, 'x', c, 2);
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            // C1 control characters (U+0080..U+009F).
            append_hex_escape(out, 'x', static_cast<unsigned char>(s[i + 1]), 2);
            ++i;
        } else {
            out += s[i];
        }
    }
    out += quote;
    return out;
}

}  // namespace

std::string value_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::array:
        case Json::value_t::object:
            return py_container_text(value, value_repr);
        case Json::value_t::binary:
            if (is_big_integer(value))
                return big_integer_digits(value);
            break;
        case Json::value_t::discarded:
            break;
        default:
            // Texts as they are, whole numbers, fractions, True, False, None.
            return py_str(value);
    }
    return json_text(value, JsonSeparators::Spaced, false);  // throws JsonTextError
}

std::string value_repr(const Json& value) {
    if (value.is_string())
        return text_repr(value.get<std::string>());
    return value_text(value);
}

}  // namespace roomcore
