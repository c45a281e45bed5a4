#include "core/messages/frame_view.h"

#include <charconv>
#include <cstring>
#include <new>

#include "core/common/failure.h"
#include "core/common/json_numbers.h"
#include "core/common/json_text.h"

namespace roomcore {

namespace {

template <class T>
[[gnu::always_inline]] inline T get_or(const simdjson::dom::element& e) {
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

namespace {

// A name's bytes as two words. Two names of the same length up to 16 bytes are the same name when
// their words are equal; longer names compare the bytes between the words too. The words are read
// from within the name only.
struct NameWords {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
};

NameWords name_words(const char* text, std::size_t size) {
    NameWords words;
    if (size >= 8) {
        std::memcpy(&words.head, text, 8);
        std::memcpy(&words.tail, text + size - 8, 8);
    } else if (size >= 4) {
        std::uint32_t head = 0;
        std::uint32_t tail = 0;
        std::memcpy(&head, text, 4);
        std::memcpy(&tail, text + size - 4, 4);
        words.head = head;
        words.tail = tail;
    } else if (size > 0) {
        const auto byte = [&](std::size_t i) {
            return std::uint64_t{static_cast<unsigned char>(text[i])};
        };
        words.head = byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16;
    }
    return words;
}

// Whether two names of `size` bytes each are the same.
bool same_name(const NameWords& a, const char* a_text, const NameWords& b, const char* b_text,
               std::size_t size) {
    return a.head == b.head && a.tail == b.tail &&
           (size <= 16 || std::memcmp(a_text + 8, b_text + 8, size - 16) == 0);
}

// The failures of a member read, out of the read's way.
[[noreturn, gnu::cold, gnu::noinline]] void raise_no_map(const FrameView& value,
                                                         std::string_view key) {
    raise_failure(failure_kind::kTypeError, std::string("'") + py_type_name(value.py()) +
                                                "' object has no member '" + std::string(key) +
                                                "'");
}

[[noreturn, gnu::cold, gnu::noinline]] void raise_missing(std::string_view key) {
    std::string text;
    text.reserve(key.size() + 2);
    text += '\'';
    text += key;
    text += '\'';
    raise_failure(failure_kind::kKeyError, text);
}

}  // namespace

FrameView FrameView::member(std::string_view key, bool strict) const {
    simdjson::dom::object map;
    if (kind_ != Kind::Fast || e_.get_object().get(map) != simdjson::SUCCESS)
        return exact_member(key, strict);
    // The walk compares lengths first, then the name words: no byte comparison for names of up
    // to 16 bytes.
    const NameWords words = name_words(key.data(), key.size());
    for (auto field = map.begin(); field != map.end(); ++field) {
        const std::size_t size = field.key_length();
        if (size != key.size())
            continue;
        const char* name = field.key_c_str();
        if (same_name(name_words(name, size), name, words, key.data(), size))
            return FrameView(field.value());
    }
    if (strict)
        raise_missing(key);
    return FrameView();
}

[[gnu::cold, gnu::noinline]] FrameView FrameView::exact_member(std::string_view key,
                                                               bool strict) const {
    if (kind_ != Kind::Exact || !json_->is_object())
        raise_no_map(*this, key);
    // The exact reader kept the first value of a repeated name, as the walk above finds it.
    for (const auto& [name, value] : json_->get_ref<const Json::object_t&>()) {
        if (name == key)
            return FrameView(value);
    }
    if (strict)
        raise_missing(key);
    return FrameView();
}

PyValue FrameView::py() const {
    PyValue p;
    if (kind_ != Kind::Fast)
        return json_ ? py_of(*json_) : p;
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
    if (kind_ == Kind::Fast) {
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
    if (kind_ == Kind::Fast && e_.type() == simdjson::dom::element_type::INT64)
        return get_or<std::int64_t>(e_) == other;
    return py_equal(py(), PyValue::integer(other));
}

bool FrameView::equals(std::string_view other) const {
    if (kind_ == Kind::Fast && e_.type() == simdjson::dom::element_type::STRING)
        return get_or<std::string_view>(e_) == other;
    return py_equal(py(), PyValue::text(other));
}

std::string FrameView::str() const {
    if (kind_ == Kind::Fast && (e_.is_array() || e_.is_object()))
        return py_repr(to_json());
    if (kind_ == Kind::Exact && (json_->is_array() || json_->is_object()))
        return py_repr(*json_);
    return py_str(py());
}

std::string_view FrameView::text() const {
    if (!is_text()) {
        raise_failure(failure_kind::kTypeError,
                      std::string("expected str, got '") + py_type_name(py()) + "'");
    }
    if (kind_ == Kind::Exact)
        return json_->get_ref<const std::string&>();
    return get_or<std::string_view>(e_);
}

Json FrameView::to_json() const {
    if (kind_ == Kind::Fast)
        return to_json_of(e_);
    return json_ ? *json_ : Json(nullptr);
}

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void raise_decode_error(simdjson::error_code error) {
    if (error == simdjson::DEPTH_ERROR)
        raise_failure(failure_kind::kJSONDecodeError, too_deep_text());
    raise_failure(failure_kind::kJSONDecodeError, simdjson::error_message(error));
}

// A frame simdjson refused. simdjson holds no whole number past 64 bits and refuses a frame with
// one as a number it cannot parse (as it refuses a malformed number): a frame whose numbers are
// all well formed, one of them such a number, is read by the exact reader (as deep as simdjson
// reads, and with the first value of a repeated name, as FrameView reads a map). Any other
// refusal, or a frame the exact reader refuses too, fails with simdjson's reason; one nested too
// deep says so.

// The exact reader's value of a frame costs some tens of bytes a value (a few times what simdjson
// takes): it reads at most this many, well above any room frame's, and a frame of more fails.
constexpr std::size_t kMostExactValues = 1 << 18;

[[gnu::cold, gnu::noinline]] FrameView parse_exactly(FrameParser& parser, std::string_view text,
                                                     simdjson::error_code error) {
    if (error != simdjson::NUMBER_ERROR)
        raise_decode_error(error);
    const JsonNumberKinds numbers = json_number_kinds(text);
    if (numbers.malformed || !numbers.whole_past_64_bits)
        raise_decode_error(error);
    try {
        parser.exact = parse_json(
            text, JsonReading{.most_values = kMostExactValues, .first_value_wins = true});
    } catch (const JsonTooDeepError&) {
        raise_decode_error(simdjson::DEPTH_ERROR);
    } catch (const JsonTooManyValuesError&) {
        raise_failure(failure_kind::kJSONDecodeError,
                      "a whole number past 64 bits in JSON of more than " +
                          std::to_string(kMostExactValues) + " values");
    } catch (const std::exception&) {
        raise_decode_error(error);
    }
    return FrameView(parser.exact);
}

FrameView parse_with(FrameParser& parser, std::string_view text, bool copy) {
    if (!parser.exact.is_null()) [[unlikely]]
        parser.exact = nullptr;  // the earlier frame's value is not kept past this parse
    simdjson::dom::element root;
    const auto error = parser.fast.parse(text.data(), text.size(), copy).get(root);
    if (error != simdjson::SUCCESS) [[unlikely]]
        return parse_exactly(parser, text, error);
    return FrameView(root);
}

}  // namespace

FrameParser::FrameParser() {
    // simdjson's depth counts as kMaxJsonDepth does. Its buffers grow with the frames; the depth
    // set here stays.
    if (fast.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMaxJsonDepth) != simdjson::SUCCESS)
        throw std::bad_alloc();
}

FrameView parse_frame(FrameParser& parser, std::string_view text) {
    return parse_with(parser, text, true);
}

FrameView parse_frame_in_place(FrameParser& parser, const std::string& text) {
    return parse_with(parser, text, text.capacity() - text.size() < simdjson::SIMDJSON_PADDING);
}

std::string compact_text(const FrameView& v) {
    return json_text(v.to_json(), JsonSeparators::Compact, true);
}

void append_compact_text(std::string& out, const FrameView& v) {
    if (v.fast()) {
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
    if (const Json* exact = v.exact())
        append_json_text(out, *exact, JsonSeparators::Compact, true);
    else
        append_json_text(out, v.to_json(), JsonSeparators::Compact, true);
}

}  // namespace roomcore
