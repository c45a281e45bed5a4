/*
 * Gives JSON values the behaviour of Python values. py_of builds a PyValue view that holds scalars
 * by value, containers by size, and a pointer to the Json. The comparisons, truth tests, int and
 * float conversions, str and repr all work on that view. Number comparisons are exact across
 * signed, unsigned, doubles and parse_json's big integers, and they fall back to a sign-and-digits
 * Decimal where 64-bit or double arithmetic could round. Failures go through raise_failure with
 * Python's error kinds and messages.
 */
#include "core/common/py_value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "core/common/failure.h"
#include "core/common/json_text.h"

namespace roomcore {

// The view keeps &value in p.json, so it is good only while that Json lives. Containers record
// just their size; py_equal and py_str wrap their items with py_of when they need them.
PyValue py_of(const Json& value) {
    PyValue p;
    p.json = &value;
    switch (value.type()) {
        case Json::value_t::boolean:
            p.type = PyValue::Type::Bool;
            p.b = value.get<bool>();
            break;
        case Json::value_t::number_integer:
            p.type = PyValue::Type::Int;
            p.i = value.get<std::int64_t>();
            break;
        case Json::value_t::number_unsigned:
            p.type = PyValue::Type::UInt;
            p.u = value.get<std::uint64_t>();
            break;
        case Json::value_t::number_float:
            p.type = PyValue::Type::Float;
            p.f = value.get<double>();
            break;
        case Json::value_t::string:
            p.type = PyValue::Type::Text;
            p.s = value.get_ref<const std::string&>();
            break;
        case Json::value_t::array:
            p.type = PyValue::Type::List;
            p.size = value.size();
            break;
        case Json::value_t::binary:
            // Only a binary value marked as a big integer becomes BigInt, with its digits viewed
            // in place as the decimal text parse_json kept.
            if (is_big_integer(value)) {
                const auto& digits = value.get_binary();
                p.type = PyValue::Type::BigInt;
                p.s = std::string_view(reinterpret_cast<const char*>(digits.data()), digits.size());
            }
            break;
        case Json::value_t::object:
            p.type = PyValue::Type::Object;
            p.size = value.size();
            break;
        // Null and discarded values both read as None.
        default:
            p.type = PyValue::Type::Null;
    }
    return p;
}

// Python's type names, as they appear in error messages; all three integer kinds report "int".
const char* py_type_name(const PyValue& v) {
    switch (v.type) {
        case PyValue::Type::Null:
            return "NoneType";
        case PyValue::Type::Bool:
            return "bool";
        case PyValue::Type::Int:
        case PyValue::Type::UInt:
        case PyValue::Type::BigInt:
            return "int";
        case PyValue::Type::Float:
            return "float";
        case PyValue::Type::Text:
            return "str";
        case PyValue::Type::List:
            return "list";
        case PyValue::Type::Object:
            return "dict";
    }
    return "object";
}

// Python truth tested on the Json itself, without building a view. Null, false, zero, empty text
// and empty containers are false, and NaN is true because it is not equal to 0.0.
bool py_truthy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return *v.get_ptr<const Json::boolean_t*>();
        case Json::value_t::number_integer:
            return *v.get_ptr<const Json::number_integer_t*>() != 0;
        case Json::value_t::number_unsigned:
            return *v.get_ptr<const Json::number_unsigned_t*>() != 0;
        case Json::value_t::number_float:
            return *v.get_ptr<const Json::number_float_t*>() != 0.0;
        case Json::value_t::string:
            return !v.get_ptr<const Json::string_t*>()->empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !v.empty();
        default:  // binary, discarded
            return true;
    }
}

bool py_truthy(const PyValue& v) {
    switch (v.type) {
        case PyValue::Type::Null:
            return false;
        case PyValue::Type::Bool:
            return v.b;
        case PyValue::Type::Int:
            return v.i != 0;
        case PyValue::Type::UInt:
            return v.u != 0;
        case PyValue::Type::BigInt:  // beyond 64 bits, so never zero
            return true;
        case PyValue::Type::Float:
            return v.f != 0.0;
        case PyValue::Type::Text:
            return !v.s.empty();
        case PyValue::Type::List:
        case PyValue::Type::Object:
            return v.size != 0;
    }
    return false;
}

namespace {

// A number as an exact integer when it is one (bools, ints, integral doubles in range).
struct Numeric {
    bool is_int = false;  // exact integer held in i (or u when big)
    bool big = false;     // value > INT64_MAX, held in u
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0.0;  // when !is_int
};

// Splits a number for compare_numbers. A bool becomes 0 or 1, an unsigned value above INT64_MAX
// stays in u with big set, and any other type is taken as the double v.f. BigInt never arrives
// here, because compare_numbers handles it first.
Numeric numeric_of(const PyValue& v) {
    Numeric n;
    switch (v.type) {
        case PyValue::Type::Bool:
            n.is_int = true;
            n.i = v.b ? 1 : 0;
            break;
        case PyValue::Type::Int:
            n.is_int = true;
            n.i = v.i;
            break;
        case PyValue::Type::UInt:
            n.is_int = true;
            // For example 9223372036854775808 (2^63) is big, while 9223372036854775807 still fits
            // i.
            if (v.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                n.big = true;
                n.u = v.u;
            } else {
                n.i = static_cast<std::int64_t>(v.u);
            }
            break;
        default:
            n.f = v.f;
    }
    return n;
}

// A whole number exactly, as its sign and decimal digits (no leading zeros; zero is not
// negative): the common form of the comparisons that involve numbers beyond the 64-bit range.
struct Decimal {
    bool negative = false;
    std::string digits;
};

// Normalizes the text so that equal values always give equal Decimals: "-007" gives negative with
// digits "7", and "-0" or "000" give a non-negative "0".
Decimal decimal_of_text(std::string_view text) {
    Decimal d;
    if (!text.empty() && text.front() == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    const std::size_t first = text.find_first_not_of('0');
    d.digits = first == std::string_view::npos ? "0" : std::string(text.substr(first));
    if (d.digits == "0")
        d.negative = false;
    return d;
}

// An integer value (truth value, 64-bit or beyond).
Decimal decimal_of(const PyValue& integer) {
    if (integer.type == PyValue::Type::BigInt)
        return decimal_of_text(integer.s);
    // 24 bytes hold any 64-bit value with its sign, which needs at most 20 characters.
    char digits[24];
    const auto end =
        integer.type == PyValue::Type::UInt
            ? std::to_chars(digits, digits + sizeof digits, integer.u).ptr
            : std::to_chars(
                  digits, digits + sizeof digits,
                  integer.type == PyValue::Type::Bool ? std::int64_t{integer.b} : integer.i)
                  .ptr;
    return decimal_of_text(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// A finite whole double, every digit of it.
Decimal decimal_of(double whole) {
    char digits[400];  // the largest double has 309 digits
    // Fixed format with precision 0 writes every digit of a whole double, so 1e20 gives
    // "100000000000000000000".
    const auto end =
        std::to_chars(digits, digits + sizeof digits, whole, std::chars_format::fixed, 0).ptr;
    return decimal_of_text(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// Orders by sign, then by digit count (valid because neither side has leading zeros), then
// lexically. The result flips for negatives: -12 against -9 compares digits 12 above 9, giving c =
// 1, returned as -1.
int compare_decimal(const Decimal& a, const Decimal& b) {
    if (a.negative != b.negative)
        return a.negative ? -1 : 1;
    int c = 0;
    if (a.digits.size() != b.digits.size())
        c = a.digits.size() < b.digits.size() ? -1 : 1;
    else
        c = a.digits.compare(b.digits) < 0 ? -1 : (a.digits == b.digits ? 0 : 1);
    return a.negative ? -c : c;
}

// An integer against a double, exactly; NaN is unordered (2).
int compare_integer_with_float(const PyValue& integer, double f) {
    if (std::isnan(f))
        return 2;
    // +inf lies above every integer and -inf below, so the integer compares -1 or 1.
    if (std::isinf(f))
        return f > 0 ? -1 : 1;
    // The integer is compared exactly with floor(f); on a tie, f is greater only if it had a
    // fraction. With 5 against 5.5, floor gives 5, the tie and 5 < 5.5 return -1. With -5 against
    // -5.5, floor gives -6, so the result is 1.
    const double whole = std::floor(f);
    const int c = compare_decimal(decimal_of(integer), decimal_of(whole));
    return c != 0 ? c : (whole < f ? -1 : 0);
}

// Swaps the sides of a comparison but keeps the unordered 2.
int reversed(int comparison) {
    return comparison == 2 ? 2 : -comparison;
}

// -1, 0, 1 for two numbers; NaN compares as "unordered" (returns 2).
int compare_numbers(const PyValue& a, const PyValue& b) {
    // A big integer goes through Decimal: against a double it meets that double's floor, against
    // any other integer it meets its digits.
    if (a.type == PyValue::Type::BigInt || b.type == PyValue::Type::BigInt) {
        if (a.type == PyValue::Type::Float)
            return reversed(compare_integer_with_float(b, a.f));
        if (b.type == PyValue::Type::Float)
            return compare_integer_with_float(a, b.f);
        return compare_decimal(decimal_of(a), decimal_of(b));
    }
    const Numeric x = numeric_of(a);
    const Numeric y = numeric_of(b);
    if (x.is_int && y.is_int) {
        // An unsigned value above INT64_MAX lies above every signed value, so only two such values
        // need comparing with each other.
        if (x.big || y.big) {
            if (x.big && y.big)
                return x.u < y.u ? -1 : (x.u > y.u ? 1 : 0);
            return x.big ? 1 : -1;
        }
        return x.i < y.i ? -1 : (x.i > y.i ? 1 : 0);
    }
    const double dx =
        x.is_int ? (x.big ? static_cast<double>(x.u) : static_cast<double>(x.i)) : x.f;
    const double dy =
        y.is_int ? (y.big ? static_cast<double>(y.u) : static_cast<double>(y.i)) : y.f;
    if (std::isnan(dx) || std::isnan(dy))
        return 2;
    // An integer against a double: compare exactly when the double is integral and in range.
    if (x.is_int != y.is_int) {
        const double d = x.is_int ? dy : dx;
        // A whole double below 9.2e18 in magnitude converts to int64_t exactly, so 3 against 3.0
        // compares 3 with 3 and is equal. A big unsigned integer lies above every such double, and
        // a double with a fraction falls through to the double comparison at the end.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
            const auto di = static_cast<std::int64_t>(d);
            const std::int64_t ii = x.is_int ? x.i : y.i;
            const bool ibig = x.is_int ? x.big : y.big;
            int c = ibig ? 1 : (ii < di ? -1 : (ii > di ? 1 : 0));
            // The sign flips back when the integer was on the right.
            return x.is_int ? c : -c;
        }
        // Past that range a double is whole, and converting the integer could round it.
        if (std::isfinite(d) && std::fabs(d) >= 9.2e18)
            return x.is_int ? compare_integer_with_float(a, d)
                            : reversed(compare_integer_with_float(b, d));
    }
    return dx < dy ? -1 : (dx > dy ? 1 : 0);
}

// Raises a TypeError in Python's wording, for example "'<' not supported between instances of
// 'str' and 'int'".
[[noreturn]] void unorderable(const char* op, const PyValue& a, const PyValue& b) {
    raise_failure(failure_kind::kTypeError,
                  std::string("'") + op + "' not supported between instances of '" +
                      py_type_name(a) + "' and '" + py_type_name(b) + "'");
}

// Only number-with-number and text-with-text pairs have an order; every other pair raises. The
// result is -1, 0 or 1, or 2 when a NaN is involved.
int compare_ordered(const char* op, const PyValue& a, const PyValue& b) {
    if (a.is_number() && b.is_number())
        return compare_numbers(a, b);
    if (a.type == PyValue::Type::Text && b.type == PyValue::Type::Text) {
        // UTF-8 byte order is code point order.
        const int c = a.s.compare(b.s);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    unorderable(op, a, b);
}

}  // namespace

// For two numbers, equality means compare_numbers gives 0, so a NaN, which gives 2, equals
// nothing, not even itself. Otherwise the types must match.
bool py_equal(const PyValue& a, const PyValue& b) {
    if (a.is_number() && b.is_number())
        return compare_numbers(a, b) == 0;
    if (a.type != b.type)
        return false;
    switch (a.type) {
        case PyValue::Type::Null:
            return true;
        case PyValue::Type::Text:
            return a.s == b.s;
        case PyValue::Type::List:
            if (a.size != b.size)
                return false;
            // Items are reached through the Json pointers; a view without one never equals
            // anything.
            if (!a.json || !b.json)
                return false;
            for (std::size_t k = 0; k < a.size; ++k) {
                if (!py_equal(py_of((*a.json)[k]), py_of((*b.json)[k])))
                    return false;
            }
            return true;
        case PyValue::Type::Object:
            if (a.size != b.size)
                return false;
            if (!a.json || !b.json)
                return false;
            // With the sizes equal, every key of a must be found in b with an equal value; member
            // order plays no part.
            for (const auto& [key, value] : a.json->items()) {
                auto it = b.json->find(key);
                if (it == b.json->end() || !py_equal(py_of(value), py_of(*it)))
                    return false;
            }
            return true;
        default:
            return false;
    }
}

// A NaN's 2 makes this false; unorderable types raise instead of returning.
bool py_less(const PyValue& a, const PyValue& b) {
    return compare_ordered("<", a, b) == -1;
}

bool py_less_equal(const PyValue& a, const PyValue& b) {
    const int c = compare_ordered("<=", a, b);
    return c == -1 || c == 0;
}

// Python's int() with a 64-bit result: any value outside int64_t raises ValueError rather than
// growing.
std::int64_t py_int(const PyValue& v) {
    switch (v.type) {
        case PyValue::Type::Bool:
            return v.b ? 1 : 0;
        case PyValue::Type::Int:
            return v.i;
        case PyValue::Type::UInt:
            if (v.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                raise_failure(failure_kind::kValueError, "integer out of range");
            }
            return static_cast<std::int64_t>(v.u);
        case PyValue::Type::BigInt:
            raise_failure(failure_kind::kValueError, "integer out of range");
        case PyValue::Type::Float:
            if (std::isnan(v.f)) {
                raise_failure(failure_kind::kValueError, "cannot convert float NaN to integer");
            }
            if (std::isinf(v.f)) {
                raise_failure("OverflowError", "cannot convert float infinity to integer");
            }
            // 2^63 as a double; for any smaller magnitude the truncated value fits int64_t for the
            // cast below.
            if (std::fabs(v.f) >= 9.2233720368547758e18) {
                raise_failure(failure_kind::kValueError, "integer out of range");
            }
            // Truncates toward zero, so -2.7 gives -2.
            return static_cast<std::int64_t>(std::trunc(v.f));
        case PyValue::Type::Text: {
            const std::string_view s = v.s;
            auto invalid = [&]() -> std::int64_t {
                raise_failure(failure_kind::kValueError,
                              "invalid literal for int() with base 10: '" + std::string(s) + "'");
            };
            auto is_space = [](char c) {
                return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
            };
            // Python whitespace is stripped from both ends, so " 42\n" reads 42.
            std::size_t b = 0;
            std::size_t e = s.size();
            while (b < e && is_space(s[b]))
                ++b;
            while (e > b && is_space(s[e - 1]))
                --e;
            bool negative = false;
            if (b < e && (s[b] == '+' || s[b] == '-')) {
                negative = s[b] == '-';
                ++b;
            }
            if (b >= e)
                return invalid();
            std::uint64_t magnitude = 0;
            bool previous_digit = false;
            for (std::size_t k = b; k < e; ++k) {
                const char c = s[k];
                // An underscore may stand only between two digits: "1_000" reads, while "_1", "1_"
                // and "1__0" are invalid.
                if (c == '_') {
                    if (!previous_digit || k + 1 >= e)
                        return invalid();
                    previous_digit = false;
                    continue;
                }
                if (c < '0' || c > '9')
                    return invalid();
                previous_digit = true;
                const auto digit = static_cast<std::uint64_t>(c - '0');
                // Checks before multiplying that magnitude * 10 + digit stays within uint64_t.
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    raise_failure(failure_kind::kValueError, "integer out of range");
                }
                magnitude = magnitude * 10 + digit;
            }
            if (!previous_digit)
                return invalid();
            const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            // A negative value may reach one past INT64_MAX. "-9223372036854775808" returns
            // INT64_MIN directly, because negating 2^63 as an int64_t would overflow.
            if (negative) {
                if (magnitude > limit + 1)
                    raise_failure(failure_kind::kValueError, "integer out of range");
                return magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(magnitude);
            }
            if (magnitude > limit)
                raise_failure(failure_kind::kValueError, "integer out of range");
            return static_cast<std::int64_t>(magnitude);
        }
        default:
            raise_failure(failure_kind::kTypeError,
                          std::string("int() argument must be a string, a bytes-like object or a "
                                      "real number, not '") +
                              py_type_name(v) + "'");
    }
}

namespace {

// Writes a backslash, the prefix and `digits` lower-case hex digits, high nibble first: ('x',
// 0x1B, 2) gives \x1b.
void append_hex_escape(std::string& out, char prefix, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xF];
}

// A text as Python writes its repr: single quotes unless the text holds a single quote and no
// double quote.
std::string text_repr(const std::string& s) {
    const bool has_single = s.find('\'') != std::string::npos;
    const bool has_double = s.find('"') != std::string::npos;
    // "it's" is written as "it's" in double quotes. A text holding both kinds of quote keeps
    // single quotes and escapes its single quotes.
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

// Strings get Python quoting and containers recurse through py_container_text with py_repr itself;
// other values take their str form.
std::string py_repr(const Json& v) {
    switch (v.type()) {
        case Json::value_t::string:
            return text_repr(v.get_ref<const std::string&>());
        case Json::value_t::array:
        case Json::value_t::object:
            return py_container_text(v, py_repr);
        default:
            return py_str(v);
    }
}

// Python's list and dict layout with ", " and ": ". Each key is wrapped in a Json string so that
// `repr` quotes it, so {"a":1} under py_repr gives {'a': 1}.
std::string py_container_text(const Json& container, std::string (*repr)(const Json&)) {
    const bool is_list = container.is_array();
    std::string out = is_list ? "[" : "{";
    for (auto it = container.begin(); it != container.end(); ++it) {
        if (it != container.begin())
            out += ", ";
        if (!is_list) {
            out += repr(Json(it.key()));
            out += ": ";
        }
        out += repr(*it);
    }
    out += is_list ? "]" : "}";
    return out;
}

// Python's float(). Bools, ints and unsigned values convert directly, and for a big integer
// from_chars reads its digits. A big integer past the double range raises OverflowError.
double py_float(const PyValue& v) {
    switch (v.type) {
        case PyValue::Type::Bool:
            return v.b ? 1.0 : 0.0;
        case PyValue::Type::Int:
            return static_cast<double>(v.i);
        case PyValue::Type::UInt:
            return static_cast<double>(v.u);
        case PyValue::Type::Float:
            return v.f;
        case PyValue::Type::BigInt: {
            double f = 0.0;
            const auto [end, error] = std::from_chars(v.s.data(), v.s.data() + v.s.size(), f);
            if (error == std::errc::result_out_of_range)
                raise_failure("OverflowError", "int too large to convert to float");
            return f;
        }
        default:
            raise_failure(failure_kind::kTypeError,
                          std::string("float() argument must be a string or a real number, not '") +
                              py_type_name(v) + "'");
    }
}

// Python's str(). None, True and False are written as names, and floats go through float_text
// (100.0, 1e-05). Text has no quotes, and containers show their repr, or "[]" or "{}" when the
// view has no Json pointer.
std::string py_str(const PyValue& v) {
    switch (v.type) {
        case PyValue::Type::Null:
            return "None";
        case PyValue::Type::Bool:
            return v.b ? "True" : "False";
        case PyValue::Type::Int:
            return std::to_string(v.i);
        case PyValue::Type::UInt:
            return std::to_string(v.u);
        case PyValue::Type::BigInt:
            return std::string(v.s);
        case PyValue::Type::Float:
            return float_text(v.f);
        case PyValue::Type::Text:
            return std::string(v.s);
        case PyValue::Type::List:
        case PyValue::Type::Object:
            if (v.json)
                return py_repr(*v.json);
            return v.type == PyValue::Type::List ? "[]" : "{}";
    }
    return {};
}

}  // namespace roomcore
