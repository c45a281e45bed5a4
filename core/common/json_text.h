#pragma once
// The two JSON text forms the system writes, and a reader that keeps every integer exact.
//
// json_text() writes a value the way the backend and the pages expect it:
//   - Compact separators are "," between members and ":" after keys; Spaced are ", " and ": ".
//   - Members keep their insertion order; nothing is sorted.
//   - Strings: \" \\ \b \f \n \r \t, other control characters as \u00XX. With ensure_ascii every
//     character outside blank..tilde is written as \u with four lower-case hex digits (a surrogate
//     pair beyond U+FFFF); without it, DEL and non-ASCII characters are written as they are.
//     Bytes that are not valid UTF-8 are written as U+FFFD, so the output is always valid UTF-8.
//   - Integers exactly; doubles as the shortest text that reads back to the same value, in
//     positional form with at least one fractional digit when the decimal exponent lies in
//     [-4, 15] ("100.0", "0.0001"), otherwise in exponent form with a sign and at least two
//     exponent digits ("1e-05", "1.5e+16"); non-finite values as NaN, Infinity, -Infinity.
//   - Integers read by parse_json() beyond the 64-bit range are written with their exact digits.
// It throws JsonTextError for a value that has no JSON form (binary data, a discarded value).

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace roomcore {

enum class JsonSeparators { Compact, Spaced };

class JsonTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string json_text(const Json& value, JsonSeparators sep, bool ensure_ascii);
// The same text appended to `out`.
void append_json_text(std::string& out, const Json& value, JsonSeparators sep, bool ensure_ascii);
// The JSON text of a string value appended to `out`, as json_text writes it.
void append_json_string(std::string& out, std::string_view text, bool ensure_ascii);

// How deep a JSON text read from outside may nest, the text's whole value being at depth 1 and a
// value inside n containers at depth n + 1: every reader (parse_json, the room frames' parser)
// refuses a deeper text, so every recursive walk of a value read (json_text, copies, comparisons,
// the py_value forms) stays within this depth plus the few levels the program wraps around it.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The refusal of a text nested deeper than kMaxJsonDepth: "JSON nested deeper than 512 levels".
std::string too_deep_text();

// parse_json's refusal of a text nested deeper than kMaxJsonDepth. A parse_error, so that it is
// taken as any other text that is not JSON; its message holds too_deep_text().
class JsonTooDeepError : public Json::parse_error {
public:
    JsonTooDeepError();
};

// parse_json's refusal of a text of more values than JsonReading::most_values; its message reads
// "JSON of more than N values".
class JsonTooManyValuesError : public Json::parse_error {
public:
    explicit JsonTooManyValuesError(std::size_t most_values);
};

// How parse_json reads a text.
struct JsonReading {
    // A text of more values than this (members' values, items and the text's own value) fails
    // once the reader comes to the next one, which bounds what a large text of small values
    // costs (0: no limit).
    std::size_t most_values = 0;
    // A repeated member name keeps its first value, as the room frames' reader does (by default
    // the last one).
    bool first_value_wins = false;
};

// Parses one JSON text. Unlike Json::parse, a whole number too large for 64 bits is kept exactly,
// however many digits it has (held as a big-integer value, see is_big_integer); every other
// number behaves as in Json::parse (a fraction past a double's range fails). A repeated member
// name keeps its first position and, unless `how` says otherwise, its last value.
// Throws a nlohmann::json exception when the text is not JSON (Json::parse_error; out_of_range
// for a fraction past a double's range), JsonTooDeepError when it nests deeper than
// kMaxJsonDepth, JsonTooManyValuesError when it holds more values than `how` allows.
Json parse_json(std::string_view text, JsonReading how = {});

// A whole number beyond the 64-bit range as read by parse_json; big_integer_digits gives its
// decimal text ("-" first when negative). Such values compare equal only to the same digits.
bool is_big_integer(const Json& value);
std::string big_integer_digits(const Json& value);

// Python-style shortest round-trip text of a double (see json_text for the rules).
std::string float_text(double value);

}  // namespace roomcore
