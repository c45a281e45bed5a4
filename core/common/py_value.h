#pragma once
// JSON values with the semantics of a dynamic language's values, as the room rules state them:
// truthiness (zero, empty text, empty list or map, null and false are false), equality across
// numbers and truth values (1 == 1.0 == true, a number never equals a text), ordering that fails
// between a text and a number, integer conversion of numbers and integer texts, and the plain text
// form used to fill templates (integers in decimal, fractions as 100.0 or 1e-05, texts as they
// are).
//
// PyValue is a borrowed view: texts point into the value it was made from.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace roomcore {

struct PyValue {
    // BigInt: a whole number beyond the 64-bit range (see is_big_integer), its decimal text in `s`.
    enum class Type { Null, Bool, Int, UInt, BigInt, Float, Text, List, Object };
    Type type = Type::Null;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0.0;
    std::string_view s;          // Text; BigInt: the digits, "-" first when negative
    std::size_t size = 0;        // List and Object: number of members
    const Json* json = nullptr;  // the source when made from a Json (for containers' text form)

    static PyValue null() { return {}; }
    static PyValue boolean(bool v) {
        PyValue p;
        p.type = Type::Bool;
        p.b = v;
        return p;
    }
    static PyValue integer(std::int64_t v) {
        PyValue p;
        p.type = Type::Int;
        p.i = v;
        return p;
    }
    static PyValue text(std::string_view v) {
        PyValue p;
        p.type = Type::Text;
        p.s = v;
        return p;
    }

    bool is_number() const {
        return type == Type::Bool || type == Type::Int || type == Type::UInt ||
               type == Type::BigInt || type == Type::Float;
    }
};

// A view of a Json value (the value must outlive the view).
PyValue py_of(const Json& value);

// Python-style type name ("int", "str", "NoneType", ...), for failure messages.
const char* py_type_name(const PyValue& v);

bool py_truthy(const PyValue& v);
// Also for a whole number beyond 64 bits (kept as binary by parse_json): a number that is not zero.
bool py_truthy(const Json& v);

// ==: numbers (and truth values) by exact numeric value, texts by content, containers only when
// both come from Json values that are equal member by member; never across a number and a text.
bool py_equal(const PyValue& a, const PyValue& b);
inline bool py_equal(const Json& a, const Json& b) {
    return py_equal(py_of(a), py_of(b));
}

// a < b and a <= b; numbers with numbers, texts with texts (by code point); any other pairing
// throws Failure TypeError. Numbers compare exactly, whole numbers beyond 64 bits included: none
// is rounded to a fraction first.
bool py_less(const PyValue& a, const PyValue& b);
bool py_less_equal(const PyValue& a, const PyValue& b);

// int(v): truth values, integers, fractions (cut toward zero) and integer texts (surrounding
// white space, a sign and single underscores between digits allowed). Throws Failure ValueError
// for other texts and for infinite or NaN fractions, TypeError for null and containers, and
// ValueError for integers outside the 64-bit range.
std::int64_t py_int(const PyValue& v);
inline std::int64_t py_int(const Json& v) {
    return py_int(py_of(v));
}

// float(v) of a number (a whole number beyond 64 bits included, rounded to the nearest double).
// Throws Failure OverflowError for a whole number past the range of a double, TypeError for any
// value that is not a number.
double py_float(const PyValue& v);

// str(v): the text form used to fill "{}" in templates.
std::string py_str(const PyValue& v);
inline std::string py_str(const Json& v) {
    return py_str(py_of(v));
}

// The representation of a value inside a container's text form: texts quoted and escaped as
// Python's repr does (single quotes unless the text holds only single quotes).
std::string py_repr(const Json& v);

// The bracketed text form of a list or map ([1, 'a'], {'k': 'v'}): every member, and every key as
// a text value, written by `repr`.
std::string py_container_text(const Json& container, std::string (*repr)(const Json&));

}  // namespace roomcore
