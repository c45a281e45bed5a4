#include "core/messages/frame_view.h"

#include <charconv>

#include "core/common/failure.h"
#include "core/common/json_text.h"

namespace roomcore {

namespace {

const char* type_name(const simdjson::dom::element& e) {
    switch (e.type()) {
        case simdjson::dom::element_type::ARRAY:
            return "list";
        case simdjson::dom::element_type::OBJECT:
            return "dict";
        case simdjson::dom::element_type::STRING:
            return "str";
        case simdjson::dom::element_type::INT64:
        case simdjson::dom::element_type::UINT64:
            return "int";
        case simdjson::dom::element_type::DOUBLE:
            return "float";
        case simdjson::dom::element_type::BOOL:
            return "bool";
        default:
            return "NoneType";
    }
}

template <class T>
T get_or(const simdjson::dom::element& e) {
    T value{};
    if (e.get<T>().get(value) != simdjson::SUCCESS)
        return T{};
    return value;
}

Json to_json_of(const simdjson::dom::element& e) {
    switch (e.type()) {
        case simdjson::dom::element_type::ARRAY: {
            Json out = Json::array();
            simdjson::dom::array items;
            if (e.get_array().get(items) != simdjson::SUCCESS)
                return out;
            for (auto item : items)
                out.push_back(to_json_of(item));
            return out;
        }
        case simdjson::dom::element_type::OBJECT: {
            Json out = Json::object();
            simdjson::dom::object fields;
            if (e.get_object().get(fields) != simdjson::SUCCESS)
                return out;
            for (auto field : fields) {
                out[std::string(field.key)] = to_json_of(field.value);
            }
            return out;
        }
        case simdjson::dom::element_type::STRING:
            return std::string(get_or<std::string_view>(e));
        case simdjson::dom::element_type::INT64:
            return get_or<std::int64_t>(e);
        case simdjson::dom::element_type::UINT64:
            return get_or<std::uint64_t>(e);
        case simdjson::dom::element_type::DOUBLE:
            return get_or<double>(e);
        case simdjson::dom::element_type::BOOL:
            return get_or<bool>(e);
        default:
            return nullptr;
    }
}

}  // namespace

FrameView FrameView::get(std::string_view key) const {
    if (!present_ || !e_.is_object()) {
        raise_failure(failure_kind::kTypeError,
                      std::string("'") + (present_ ? type_name(e_) : "NoneType") +
                          "' object has no member '" + std::string(key) + "'");
    }
    simdjson::dom::element child;
    if (e_[key].get(child) != simdjson::SUCCESS) {
        return FrameView();
    }
    return FrameView(child);
}

FrameView FrameView::at(std::string_view key) const {
    FrameView child = get(key);
    if (!child.present())
        raise_failure(failure_kind::kKeyError, "'" + std::string(key) + "'");
    return child;
}

PyValue FrameView::py() const {
    PyValue p;
    if (!present_)
        return p;
    switch (e_.type()) {
        case simdjson::dom::element_type::ARRAY:
            p.type = PyValue::Type::List;
            p.size = get_or<simdjson::dom::array>(e_).size();
            break;
        case simdjson::dom::element_type::OBJECT:
            p.type = PyValue::Type::Object;
            p.size = get_or<simdjson::dom::object>(e_).size();
            break;
        case simdjson::dom::element_type::STRING:
            p.type = PyValue::Type::Text;
            p.s = get_or<std::string_view>(e_);
            break;
        case simdjson::dom::element_type::INT64:
            p.type = PyValue::Type::Int;
            p.i = get_or<std::int64_t>(e_);
            break;
        case simdjson::dom::element_type::UINT64:
            p.type = PyValue::Type::UInt;
            p.u = get_or<std::uint64_t>(e_);
            break;
        case simdjson::dom::element_type::DOUBLE:
            p.type = PyValue::Type::Float;
            p.f = get_or<double>(e_);
            break;
        case simdjson::dom::element_type::BOOL:
            p.type = PyValue::Type::Bool;
            p.b = get_or<bool>(e_);
            break;
        default:
            break;
    }
    return p;
}

// The common kinds (a whole number, a text) are answered from the element itself; the others go
// through the general comparison.
bool FrameView::truthy() const {
    if (present_) {
        switch (e_.type()) {
            case simdjson::dom::element_type::INT64:
                return get_or<std::int64_t>(e_) != 0;
            case simdjson::dom::element_type::STRING:
                return !get_or<std::string_view>(e_).empty();
            case simdjson::dom::element_type::BOOL:
                return get_or<bool>(e_);
            default:
                break;
        }
    }
    return py_truthy(py());
}

bool FrameView::equals(std::int64_t other) const {
    if (present_ && e_.type() == simdjson::dom::element_type::INT64)
        return get_or<std::int64_t>(e_) == other;
    return py_equal(py(), PyValue::integer(other));
}

bool FrameView::equals(std::string_view other) const {
    if (present_ && e_.type() == simdjson::dom::element_type::STRING)
        return get_or<std::string_view>(e_) == other;
    return py_equal(py(), PyValue::text(other));
}

std::string FrameView::str() const {
    if (present_ && (e_.is_array() || e_.is_object()))
        return py_repr(to_json());
    return py_str(py());
}

std::string_view FrameView::text() const {
    if (!is_text()) {
        raise_failure(failure_kind::kTypeError, std::string("expected str, got '") +
                                                    (present_ ? type_name(e_) : "NoneType") + "'");
    }
    return get_or<std::string_view>(e_);
}

Json FrameView::to_json() const {
    return present_ ? to_json_of(e_) : Json(nullptr);
}

namespace {

FrameView parse_with(simdjson::dom::parser& parser, std::string_view text, bool copy) {
    simdjson::dom::element root;
    const auto error = parser.parse(text.data(), text.size(), copy).get(root);
    if (error != simdjson::SUCCESS) {
        raise_failure(failure_kind::kJSONDecodeError, simdjson::error_message(error));
    }
    return FrameView(root);
}

}  // namespace

FrameView parse_frame(simdjson::dom::parser& parser, std::string_view text) {
    return parse_with(parser, text, true);
}

FrameView parse_frame_in_place(simdjson::dom::parser& parser, const std::string& text) {
    return parse_with(parser, text, text.capacity() - text.size() < simdjson::SIMDJSON_PADDING);
}

std::string compact_text(const FrameView& v) {
    return json_text(v.to_json(), JsonSeparators::Compact, true);
}

void append_compact_text(std::string& out, const FrameView& v) {
    if (v.present()) {
        const simdjson::dom::element e = v.element();
        char digits[24];
        switch (e.type()) {
            case simdjson::dom::element_type::INT64: {
                const auto end =
                    std::to_chars(digits, digits + sizeof digits, get_or<std::int64_t>(e));
                out.append(digits, end.ptr);
                return;
            }
            case simdjson::dom::element_type::UINT64: {
                const auto end =
                    std::to_chars(digits, digits + sizeof digits, get_or<std::uint64_t>(e));
                out.append(digits, end.ptr);
                return;
            }
            case simdjson::dom::element_type::STRING:
                append_json_string(out, get_or<std::string_view>(e), true);
                return;
            default:
                break;
        }
    }
    append_json_text(out, v.to_json(), JsonSeparators::Compact, true);
}

}  // namespace roomcore
