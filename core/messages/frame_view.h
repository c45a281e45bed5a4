#pragma once
// Read access to a room frame parsed by simdjson, with the value semantics of
// core/common/py_value.h: a strict member read fails like a missing key, a tolerant one gives
// nothing, and every scalar can be compared, tested for truth, converted to an integer or written
// into a template.

#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/common/json.h"
#include "core/common/py_value.h"

namespace roomcore {

class FrameView {
public:
    FrameView() = default;  // an absent value
    explicit FrameView(simdjson::dom::element e) : e_(e), present_(true) {}

    bool present() const { return present_; }
    bool is_object() const { return present_ && e_.is_object(); }
    bool is_text() const { return present_ && e_.is_string(); }

    // value[key]: KeyError when missing, TypeError when this is not a map.
    FrameView at(std::string_view key) const { return member(key, true); }
    // value.get(key): an absent view when missing; TypeError when this is not a map.
    FrameView get(std::string_view key) const { return member(key, false); }
    bool contains(std::string_view key) const { return get(key).present(); }

    // The value's view for comparisons; an absent value is null.
    PyValue py() const;
    bool truthy() const;
    bool equals(const PyValue& other) const { return py_equal(py(), other); }
    bool equals(const Json& other) const { return py_equal(py(), py_of(other)); }
    bool equals(std::int64_t other) const;
    bool equals(std::string_view other) const;
    bool equals(const char* other) const { return equals(std::string_view(other)); }
    std::int64_t to_int() const { return py_int(py()); }
    // str(value): the template text.
    std::string str() const;
    // The text of a text value; TypeError for any other value.
    std::string_view text() const;
    // A copy as an ordered Json value (null when absent).
    Json to_json() const;

    simdjson::dom::element element() const { return e_; }

private:
    // The first member named `key`; when there is none, KeyError if `strict`, else an absent view.
    // TypeError when this is not a map.
    FrameView member(std::string_view key, bool strict) const;

    simdjson::dom::element e_;
    bool present_ = false;
};

// Parses `text` with `parser` (the result lives until the parser's next parse). Failure
// JSONDecodeError when the text is not JSON.
FrameView parse_frame(simdjson::dom::parser& parser, std::string_view text);
// The same, parsed where it lies (no copy) when the string's spare capacity holds the parser's
// padding.
FrameView parse_frame_in_place(simdjson::dom::parser& parser, const std::string& text);

// Compact JSON text of a view (ASCII-escaped), as the platform frames want it.
std::string compact_text(const FrameView& v);
// The same text appended to `out`; integers and texts are written without a copy into a Json.
void append_compact_text(std::string& out, const FrameView& v);

}  // namespace roomcore
