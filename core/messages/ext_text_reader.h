#pragma once
// The members of an entry frame's "ext" text that describe the entrant, read straight from the
// percent-encoded text in one pass, without a decoded copy or a parse tree: the usual ext is a
// small JSON map of integers, texts and maps, and the description needs only a handful of its
// members.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/json.h"
#include "core/common/py_value.h"

namespace roomcore {

// One member's value: a scalar, or a container known by its number of members.
class ExtValue {
public:
    bool present() const { return present_; }
    bool is_container() const {
        return type_ == PyValue::Type::List || type_ == PyValue::Type::Object;
    }
    PyValue py() const;
    bool truthy() const {
        if (type_ == PyValue::Type::Int)
            return i_ != 0;
        if (is_container())
            return size_ != 0;
        return py_truthy(py());
    }
    bool equals(std::int64_t other) const {
        if (type_ == PyValue::Type::Int)
            return i_ == other;
        return py_equal(py(), PyValue::integer(other));
    }
    // Scalars and empty containers only.
    Json to_json() const;
    // Scalars and empty containers only.
    std::string str() const { return py_str(py()); }

private:
    friend class ExtTextReader;
    bool present_ = false;
    PyValue::Type type_ = PyValue::Type::Null;
    bool b_ = false;
    std::int64_t i_ = 0;
    std::size_t size_ = 0;
    std::string text_;
};

// The members get_ext_info looks at; "stli"'s own members come from the first "stli".
struct ExtMembers {
    ExtValue is_android;
    ExtValue stli;
    ExtValue user_guard;
    ExtValue little_guard;
    ExtValue is_admin;
    ExtValue st;
    ExtValue sl;
};

// Reads `encoded` (percent-encoded as the decoder for ext texts takes it) and returns true when
// the decoded text is a JSON map the reader fully understands: valid UTF-8, no backslash escape,
// integers of at most 18 digits (no fraction, no exponent, no "-0"), at most 32 levels of nesting,
// "stli" (when present) a map whose "st" and "sl" are not containers with members. For anything
// else (including every text that fails to decode or parse) it returns false, and the caller
// decodes and parses the text.
bool read_ext_text(std::string_view encoded, ExtMembers& members);

}  // namespace roomcore
