#include "core/common/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <deque>
#include <numeric>
#include <string>
#include <vector>

#include "core/common/json_numbers.h"
#include "core/common/utf8_text.h"

namespace roomcore {
namespace {

// Binary subtype that marks a whole number beyond 64 bits kept as its decimal digits.
constexpr std::uint8_t kBigIntegerSubtype = 0xB1;

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`. An invalid or
// truncated sequence gives U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

void append_u_escape(std::string& out, unsigned unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            // Plain ASCII runs are the common case: copy them without decoding.
            std::size_t j = i + 1;
            while (j < s.size()) {
                const unsigned char d = static_cast<unsigned char>(s[j]);
                if (d < 0x20 || d >= 0x7F || d == '"' || d == '\\')
                    break;
                ++j;
            }
            out.append(s.substr(i, j - i));
            i = j;
            continue;
        }
        const char32_t cp = next_code_point(s, i);
        switch (cp) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (cp < 0x20 || (ensure_ascii && cp < 0x10000)) {
            append_u_escape(out, static_cast<unsigned>(cp));
        } else if (!ensure_ascii) {
            append_utf8(out, cp);
        } else {
            const char32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
            append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
        }
    }
    out += '"';
}

template <class Int>
void append_integer(std::string& out, Int v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void write_value(std::string& out, const Json& v, JsonSeparators sep, bool ensure_ascii) {
    const char* item_sep = sep == JsonSeparators::Compact ? "," : ", ";
    const char* key_sep = sep == JsonSeparators::Compact ? ":" : ": ";
    switch (v.type()) {
        case Json::value_t::null:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            append_integer(out, v.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            append_integer(out, v.get<std::uint64_t>());
            return;
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            if (std::isnan(d)) {
                out += "NaN";
            } else if (std::isinf(d)) {
                out += d > 0 ? "Infinity" : "-Infinity";
            } else {
                out += float_text(d);
            }
            return;
        }
        case Json::value_t::string:
            write_string(out, v.get_ref<const std::string&>(), ensure_ascii);
            return;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first)
                    out += item_sep;
                first = false;
                write_value(out, item, sep, ensure_ascii);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first)
                    out += item_sep;
                first = false;
                write_string(out, key, ensure_ascii);
                out += key_sep;
                write_value(out, item, sep, ensure_ascii);
            }
            out += '}';
            return;
        }
        case Json::value_t::binary:
            if (is_big_integer(v)) {
                out += big_integer_digits(v);
                return;
            }
            throw JsonTextError("binary data has no JSON text form");
        case Json::value_t::discarded:
            break;
    }
    throw JsonTextError("a discarded value has no JSON text form");
}

// A whole number past a double's range, taken out of the text before it is parsed (see
// parse_json): the `ordinal`-th number of the text, its place and its digits.
struct WideInteger {
    std::size_t ordinal = 0;
    std::size_t at = 0;
    std::string digits;
};

// Builds a Json value from parser events, keeping integers beyond 64 bits as their digits.
class ExactSaxBuilder {
public:
    ExactSaxBuilder(Json& root, const JsonReading& how, const std::vector<WideInteger>& wide)
        : root_(root), how_(how), wide_(wide) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put_wide_integer() || put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put_wide_integer() || put(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string& text) {
        if (put_wide_integer())
            return true;
        // The lexer's text holds the C library's decimal point ("," under some locales), so a
        // whole number is told by its characters: a sign and digits only.
        if (text.find_first_not_of("-0123456789") == std::string::npos) {
            // A whole number that did not fit 64 bits: the lexer gave a double; keep the digits.
            return put(big_integer(text));
        }
        return put(Json(v));
    }
    bool string(std::string& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) {
        open(Json::object());
        return true;
    }
    bool key(std::string& k) {
        Open& map = stack_.back();
        Members& members = map.value->get_ref<Json::object_t&>();
        if (!map.names_unsettled) {
            if (members.size() < kMostMembersSearched) {
                for (auto& [name, value] : members) {
                    if (name == k) {
                        pending_key_ = how_.first_value_wins ? &discarded_.emplace_back() : &value;
                        return true;
                    }
                }
            } else {
                map.names_unsettled = true;
            }
        }
        // A new name, or one that settle_names() finds later: appended without the map's own
        // search for it.
        members.emplace_back(std::move(k), nullptr);
        pending_key_ = &members.back().second;
        return true;
    }
    bool end_object() {
        if (stack_.back().names_unsettled)
            settle_names(stack_.back().value->get_ref<Json::object_t&>());
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open(Json::array());
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        rethrow(ex);
        return false;
    }

private:
    // A map's members in their order (the map's own operator[] and at() take names).
    using Members = Json::object_t::Container;
    // Up to this many members, each new name is looked for among the map's names. A larger map
    // takes its names as they come and settles the repeated ones once it ends, by sorting them:
    // time in proportion to n log n for any names (an index by hash would let a peer who makes
    // names of one hash value cost n squared).
    static constexpr std::size_t kMostMembersSearched = 16;

    // A container being filled.
    struct Open {
        Json* value = nullptr;
        bool names_unsettled = false;  // a map whose repeated names settle_names() must find
    };

    [[noreturn]] static void rethrow(const nlohmann::detail::exception& ex) {
        if (const auto* p = dynamic_cast<const Json::parse_error*>(&ex))
            throw *p;
        if (const auto* o = dynamic_cast<const Json::out_of_range*>(&ex))
            throw *o;
        throw Json::other_error::create(0, ex.what(), nullptr);
    }

    static Json big_integer(std::string_view digits) {
        return Json::binary(Json::binary_t::container_type(digits.begin(), digits.end()),
                            kBigIntegerSubtype);
    }

    // Each name repeated among `members` keeps its first position and its last value (its first
    // when the first value wins); the later members of that name go.
    void settle_names(Members& members) const {
        std::vector<std::size_t> order(members.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // By name, and members of one name in their order.
        std::sort(order.begin(), order.end(), [&members](std::size_t a, std::size_t b) {
            const int c = members[a].first.compare(members[b].first);
            return c < 0 || (c == 0 && a < b);
        });
        std::vector<bool> repeated;  // the members that go
        for (std::size_t run = 0; run < order.size();) {
            std::size_t end = run + 1;
            while (end < order.size() && members[order[end]].first == members[order[run]].first)
                ++end;
            if (end - run > 1) {
                repeated.resize(members.size());
                if (!how_.first_value_wins)
                    members[order[run]].second = std::move(members[order[end - 1]].second);
                for (std::size_t k = run + 1; k < end; ++k)
                    repeated[order[k]] = true;
            }
            run = end;
        }
        if (repeated.empty())
            return;
        // A member's name is const: the kept members move to a new container.
        Members kept;
        kept.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!repeated[i])
                kept.emplace_back(std::move(members[i]));
        }
        members.swap(kept);
    }

    // Puts the digits of the wide integer this number stands for, if it stands for one.
    bool put_wide_integer() {
        const std::size_t ordinal = numbers_++;
        if (next_wide_ == wide_.size() || wide_[next_wide_].ordinal != ordinal)
            return false;
        put(big_integer(wide_[next_wide_++].digits));
        return true;
    }

    void open(Json container) {
        put(std::move(container));
        stack_.push_back(Open{last_, false});
    }

    bool put(Json value) {
        // The value's depth is one more than the containers open around it.
        if (stack_.size() >= kMaxJsonDepth)
            throw JsonTooDeepError();
        if (how_.most_values != 0 && ++values_ > how_.most_values)
            throw JsonTooManyValuesError(how_.most_values);
        if (stack_.empty()) {
            root_ = std::move(value);
            last_ = &root_;
        } else if (stack_.back().value->is_array()) {
            stack_.back().value->push_back(std::move(value));
            last_ = &stack_.back().value->back();
        } else {
            *pending_key_ = std::move(value);
            last_ = pending_key_;
        }
        return true;
    }

    Json& root_;
    const JsonReading& how_;
    const std::vector<WideInteger>& wide_;
    std::size_t values_ = 0;     // values put so far
    std::size_t numbers_ = 0;    // numbers read so far
    std::size_t next_wide_ = 0;  // the first entry of wide_ not yet put
    std::vector<Open> stack_;
    std::deque<Json> discarded_;  // the later values of repeated names, when the first one wins
    Json* pending_key_ = nullptr;
    Json* last_ = nullptr;
};

// The digits of a number as JSON writes a whole one: a sign, then a first digit other than 0.
bool is_whole_number(std::string_view token) {
    if (!token.empty() && token.front() == '-')
        token.remove_prefix(1);
    return !token.empty() && token.front() != '0' &&
           token.find_first_not_of("0123456789") == std::string_view::npos;
}

// The whole numbers of `text` with more digits than the largest double, which the JSON lexer
// refuses, with their places and their ordinals among the text's numbers.
std::vector<WideInteger> find_wide_integers(std::string_view text) {
    constexpr std::size_t kMostDoubleDigits = 309;
    std::vector<WideInteger> wide;
    std::size_t numbers = 0;
    for_each_json_number(text, [&](std::size_t at, std::string_view token) {
        const std::size_t digits = token.size() - (token.front() == '-' ? 1 : 0);
        if (digits >= kMostDoubleDigits && is_whole_number(token))
            wide.push_back(WideInteger{numbers, at, std::string(token)});
        ++numbers;
        return true;
    });
    return wide;
}

Json parse_with(std::string_view text, const JsonReading& how,
                const std::vector<WideInteger>& wide) {
    Json root;
    ExactSaxBuilder builder(root, how, wide);
    Json::sax_parse(text.begin(), text.end(), &builder);
    return root;
}

}  // namespace

std::string too_deep_text() {
    return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

JsonTooDeepError::JsonTooDeepError()
    : Json::parse_error(Json::parse_error::create(101, 0, too_deep_text(), nullptr)) {}

JsonTooManyValuesError::JsonTooManyValuesError(std::size_t most_values)
    : Json::parse_error(Json::parse_error::create(
          101, 0, "JSON of more than " + std::to_string(most_values) + " values", nullptr)) {}

std::string json_text(const Json& value, JsonSeparators sep, bool ensure_ascii) {
    std::string out;
    write_value(out, value, sep, ensure_ascii);
    return out;
}

void append_json_text(std::string& out, const Json& value, JsonSeparators sep, bool ensure_ascii) {
    write_value(out, value, sep, ensure_ascii);
}

void append_json_string(std::string& out, std::string_view text, bool ensure_ascii) {
    write_string(out, text, ensure_ascii);
}

Json parse_json(std::string_view text, JsonReading how) {
    const std::vector<WideInteger> wide = find_wide_integers(text);
    if (wide.empty())
        return parse_with(text, how, wide);
    // Each is read from a 0 and blanks in its place (the positions of the text stay as they
    // were), and its digits put in the 0's place.
    std::string copy(text);
    for (const WideInteger& number : wide) {
        copy.replace(number.at, number.digits.size(), number.digits.size(), ' ');
        copy[number.at] = '0';
    }
    return parse_with(copy, how, wide);
}

bool is_big_integer(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kBigIntegerSubtype;
}

std::string big_integer_digits(const Json& value) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

std::string float_text(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    // sci is "[-]d[.ddd]e(+|-)XX": split it into sign, digits and decimal exponent.
    std::string_view rest = sci;
    std::string out;
    if (!rest.empty() && rest.front() == '-') {
        out += '-';
        rest.remove_prefix(1);
    }
    const std::size_t e_pos = rest.find('e');
    std::string digits;
    for (char c : rest.substr(0, e_pos)) {
        if (c != '.')
            digits += c;
    }
    int exponent = 0;
    std::string_view exp_text = rest.substr(e_pos + 1);
    if (!exp_text.empty() && exp_text.front() == '+')
        exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    if (exponent >= -4 && exponent < 16) {
        if (exponent >= 0) {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10)
        out += '0';
    append_integer(out, magnitude);
    return out;
}

}  // namespace roomcore
