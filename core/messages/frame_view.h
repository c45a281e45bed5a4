#pragma once
// Read access to a room frame, with the value semantics of core/common/py_value.h: a strict
// member read fails like a missing key, a tolerant one gives nothing, and every scalar can be
// compared, tested for truth, converted to an integer or written into a template.
//
// Frames are parsed by simdjson. A frame that simdjson refuses for a number (it holds no whole
// number past 64 bits) is read again by the exact reader of core/common/json_text.h, which keeps
// such numbers; its views are of that reader's value and behave alike.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/common/json.h"
#include "core/common/py_value.h"

namespace roomcore {

// The parsers of room frames. What a parse gives lives until the parser's next parse.
struct FrameParser {
    // Both parsers refuse a frame nested deeper than kMaxJsonDepth (core/common/json_text.h).
    FrameParser();

    simdjson::dom::parser fast;
    // The frame the exact reader read last. (Made from value_t: Json's default constructor is
    // noexcept though it may throw, which would make this struct's noexcept too.)
    Json exact{Json::value_t::null};
};

class FrameView {
public:
    FrameView() = default;  // an absent value
    explicit FrameView(simdjson::dom::element e) : e_(e), kind_(Kind::Fast) {}
    // A value of a frame the exact reader read (the value must outlive the view).
    explicit FrameView(const Json& v) : json_(&v), kind_(Kind::Exact) {}

    bool present() const { return kind_ != Kind::Absent; }
    bool is_object() const {
        return kind_ == Kind::Fast ? e_.is_object() : kind_ == Kind::Exact && json_->is_object();
    }
    bool is_text() const {
        return kind_ == Kind::Fast ? e_.is_string() : kind_ == Kind::Exact && json_->is_string();
    }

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

    // Whether this is a value of a frame simdjson parsed: element() is then the value.
    bool fast() const { return kind_ == Kind::Fast; }
    simdjson::dom::element element() const { return e_; }
    // The value of a frame the exact reader read; nullptr for any other view.
    const Json* exact() const { return json_; }

private:
    enum class Kind : std::uint8_t { Absent, Fast, Exact };

    // The first member named `key`; when there is none, KeyError if `strict`, else an absent view.
    // TypeError when this is not a map.
    FrameView member(std::string_view key, bool strict) const;
    FrameView exact_member(std::string_view key, bool strict) const;

    simdjson::dom::element e_;
    const Json* json_ = nullptr;
    Kind kind_ = Kind::Absent;
};

// Parses `text` with `parser`. Failure JSONDecodeError when the text is not JSON or nests deeper
// than kMaxJsonDepth.
FrameView parse_frame(FrameParser& parser, std::string_view text);
// The same, parsed where it lies (no copy) when the string's spare capacity holds the parser's
// padding.
FrameView parse_frame_in_place(FrameParser& parser, const std::string& text);

// Compact JSON text of a view (ASCII-escaped), as the platform frames want it.
std::string compact_text(const FrameView& v);
// The same text appended to `out`; integers and texts are written without a copy into a Json.
void append_compact_text(std::string& out, const FrameView& v);

}  // namespace roomcore
