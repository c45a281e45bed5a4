#include "core/messages/ext_text_reader.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/common/hex_digit.h"

namespace roomcore {

PyValue ExtValue::py() const {
    PyValue p;
    if (!present_)
        return p;
    p.type = type_;
    p.b = b_;
    p.i = i_;
    p.size = size_;
    p.s = text_;
    return p;
}

Json ExtValue::to_json() const {
    if (!present_)
        return nullptr;
    switch (type_) {
        case PyValue::Type::Bool:
            return b_;
        case PyValue::Type::Int:
            return i_;
        case PyValue::Type::Text:
            return text_;
        case PyValue::Type::List:
            return Json::array();
        case PyValue::Type::Object:
            return Json::object();
        default:
            return nullptr;
    }
}

namespace {

constexpr int kEnd = -1;
constexpr int kMaxDepth = 32;

// Bytes that stand for themselves inside a text: printable ASCII but the quote, the backslash and
// the percent sign.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c)
        table[static_cast<std::size_t>(c)] = c != '"' && c != '\\' && c != '%';
    return table;
}();

// String sinks: the content is dropped, or kept.
struct Drop {
    void put(int) {}
    void append(const unsigned char*, const unsigned char*) {}
};
struct Keep {
    std::string& text;
    void put(int c) { text.push_back(static_cast<char>(c)); }
    void append(const unsigned char* begin, const unsigned char* end) {
        text.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    }
};

}  // namespace

// A JSON reader over the decoded bytes of a percent-encoded text: "%" and two hex digits are one
// byte, anything else (also a "%" without two hex digits) is itself, as percent_decode_into reads
// it. `c_` is the next unread byte, kEnd at the end; `p_` is the encoded text after it. Every step
// returns false on what the reader does not take. The usual runs of the encoded text (a plain
// member name, `": ` and `, "` as escapes) are taken whole.
class ExtTextReader {
public:
    explicit ExtTextReader(std::string_view text)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {
        advance();
    }

    // The usual ext as the platform writes it: its members in their usual order, one space after
    // every colon and comma, every quote, brace, colon, comma and space as an escape, the member
    // values of "stli" and the three maps read as any value. Anything else (even another spacing)
    // leaves it to read().
    bool read_usual(ExtMembers& m) {
        if (c_ != '{' || !take("%22isAndroid%22%3A%20"))
            return false;
        advance();
        if (!member(2, m.is_android) || c_ != ',' ||
            !take("%20%22stli%22%3A%20%7B%22isAdmin%22%3A%20"))
            return false;
        m.stli.present_ = true;
        m.stli.type_ = PyValue::Type::Object;
        m.stli.size_ = 3;
        advance();
        if (!member(3, m.is_admin) || c_ != ',' || !take("%20%22st%22%3A%20"))
            return false;
        advance();
        if (!member(3, m.st) || c_ != ',' || !take("%20%22sl%22%3A%20"))
            return false;
        advance();
        if (!member(3, m.sl) || c_ != '}' || !take("%2C%20%22userGuard%22%3A%20"))
            return false;
        if (!usual_value(&m.user_guard) || c_ != ',' || !take("%20%22littleGuard%22%3A%20"))
            return false;
        if (!usual_value(&m.little_guard) || c_ != ',' || !take("%20%22usingMount%22%3A%20"))
            return false;
        if (!usual_value(nullptr) || c_ != '}')
            return false;
        advance();
        skip_space();
        return c_ == kEnd;
    }

    // Any JSON map.
    bool read(ExtMembers& m) {
        skip_space();
        if (c_ != '{')
            return false;
        std::size_t members = 0;
        const bool ok = object(1, members, [&](std::string_view name) {
            if (name == "isAndroid" && !m.is_android.present_)
                return value(2, &m.is_android);
            if (name == "stli" && !m.stli.present_) {
                if (c_ != '{')
                    return false;  // a "stli" that is not a map fails in get_ext_info
                m.stli.present_ = true;
                m.stli.type_ = PyValue::Type::Object;
                return object(2, m.stli.size_, [&](std::string_view inner) {
                    if (inner == "isAdmin" && !m.is_admin.present_)
                        return value(3, &m.is_admin);
                    if (inner == "st" && !m.st.present_)
                        return value(3, &m.st);
                    if (inner == "sl" && !m.sl.present_)
                        return value(3, &m.sl);
                    return value(3, nullptr);
                });
            }
            if (name == "userGuard" && !m.user_guard.present_)
                return value(2, &m.user_guard);
            if (name == "littleGuard" && !m.little_guard.present_)
                return value(2, &m.little_guard);
            return value(2, nullptr);
        });
        if (!ok)
            return false;
        skip_space();
        return c_ == kEnd;
    }

private:
    void advance() {
        if (p_ == end_) {
            c_ = kEnd;
            return;
        }
        if (*p_ == '%' && end_ - p_ > 2) {
            const int hi = hex_digit_value_of_byte(p_[1]);
            const int lo = hex_digit_value_of_byte(p_[2]);
            if ((hi | lo) >= 0) {
                c_ = hi * 16 + lo;
                p_ += 3;
                return;
            }
        }
        c_ = *p_++;
    }

    // Takes `run` when the encoded text goes on with it; long runs are compared eight bytes at a
    // time (the last eight may overlap the ones before).
    template <std::size_t N>
    bool take(const char (&run)[N]) {
        constexpr std::size_t kLength = N - 1;
        if (static_cast<std::size_t>(end_ - p_) < kLength)
            return false;
        if constexpr (kLength >= 8) {
            for (std::size_t k = 0; k + 8 <= kLength; k += 8) {
                if (word_at(p_ + k) != word_at(run + k))
                    return false;
            }
            if (kLength % 8 != 0 && word_at(p_ + kLength - 8) != word_at(run + kLength - 8))
                return false;
        } else if (std::memcmp(p_, run, kLength) != 0) {
            return false;
        }
        p_ += kLength;
        return true;
    }

    static std::uint64_t word_at(const void* bytes) {
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }

    // A map member's value in the usual text, from `p_`: an empty map is taken whole.
    bool usual_value(ExtValue* out) {
        if (take("%7B%7D")) {
            if (out) {
                out->present_ = true;
                out->type_ = PyValue::Type::Object;
            }
            advance();
            return true;
        }
        advance();
        return value(2, out);
    }

    void skip_space() {
        while (c_ == ' ' || c_ == '\n' || c_ == '\r' || c_ == '\t')
            advance();
    }

    // A wanted member's value: an integer read here, anything else by value().
    bool member(int depth, ExtValue& out) {
        if (c_ < '0' || c_ > '9')
            return value(depth, &out);
        out.present_ = true;
        out.type_ = PyValue::Type::Int;
        return integer(out.i_);
    }

    // A value of any kind; kept in `out` when given.
    bool value(int depth, ExtValue* out) {
        if (out)
            out->present_ = true;
        std::size_t members = 0;
        bool ok = false;
        PyValue::Type type = PyValue::Type::Null;
        switch (c_) {
            case '{':
                type = PyValue::Type::Object;
                ok = depth <= kMaxDepth && object(depth, members, [&](std::string_view) {
                         return value(depth + 1, nullptr);
                     });
                break;
            case '[':
                type = PyValue::Type::List;
                ok = depth <= kMaxDepth && array(depth, members);
                break;
            case '"':
                type = PyValue::Type::Text;
                if (out) {
                    Keep keep{out->text_};
                    ok = string(keep);
                } else {
                    Drop drop;
                    ok = string(drop);
                }
                break;
            case 't':
                type = PyValue::Type::Bool;
                ok = word("true");
                if (out)
                    out->b_ = true;
                break;
            case 'f':
                type = PyValue::Type::Bool;
                ok = word("false");
                break;
            case 'n':
                ok = word("null");
                break;
            default: {
                type = PyValue::Type::Int;
                std::int64_t number = 0;
                ok = integer(number);
                if (out)
                    out->i_ = number;
                break;
            }
        }
        if (out) {
            out->type_ = type;
            out->size_ = members;
        }
        return ok;
    }

    // A map from its "{"; `on_member(name)` reads each member's value.
    template <class OnMember>
    bool object(int depth, std::size_t& members, OnMember&& on_member) {
        advance();
        skip_space();
        if (c_ == '}') {
            advance();
            return true;
        }
        if (c_ != '"')
            return false;
        for (;;) {
            // The name's text, from the byte after its opening quote.
            std::string kept;
            std::string_view name;
            if (!member_name(name, kept))
                return false;
            if (!on_member(name))
                return false;
            ++members;
            if (c_ == ',' && take("%20%22"))
                continue;
            skip_space();
            if (c_ == '}') {
                advance();
                return true;
            }
            if (c_ != ',')
                return false;
            advance();
            skip_space();
            if (c_ != '"')
                return false;
        }
    }

    // A member's name and its colon, from the byte after the name's opening quote up to the first
    // byte of the value. A name of plain bytes is a view of the encoded text; any other is kept.
    bool member_name(std::string_view& name, std::string& kept) {
        const unsigned char* const begin = p_;
        const unsigned char* q = p_;
        while (q != end_ && kPlain[*q])
            ++q;
        if (q != end_ && *q == '"') {
            name = std::string_view(reinterpret_cast<const char*>(begin),
                                    static_cast<std::size_t>(q - begin));
            p_ = q + 1;
        } else {
            p_ = q;
            if (take("%22")) {
                name = std::string_view(reinterpret_cast<const char*>(begin),
                                        static_cast<std::size_t>(q - begin));
            } else {
                kept.assign(reinterpret_cast<const char*>(begin),
                            static_cast<std::size_t>(q - begin));
                Keep keep{kept};
                if (!string_rest(keep))
                    return false;
                name = kept;
                skip_space();
                if (c_ != ':')
                    return false;
                advance();
                skip_space();
                return true;
            }
        }
        if (take("%3A%20")) {
            advance();
        } else {
            advance();
            skip_space();
            if (c_ != ':')
                return false;
            advance();
        }
        skip_space();
        return true;
    }

    bool array(int depth, std::size_t& items) {
        advance();
        skip_space();
        if (c_ == ']') {
            advance();
            return true;
        }
        for (;;) {
            if (!value(depth + 1, nullptr))
                return false;
            ++items;
            skip_space();
            if (c_ == ']') {
                advance();
                return true;
            }
            if (c_ != ',')
                return false;
            advance();
            skip_space();
        }
    }

    // A text from its opening quote (`c_`): printable bytes and well-formed UTF-8, no escapes.
    template <class Sink>
    bool string(Sink& sink) {
        const unsigned char* q = p_;
        while (q != end_ && kPlain[*q])
            ++q;
        sink.append(p_, q);
        p_ = q;
        return string_rest(sink);
    }

    // The rest of a text, from `p_`; leaves `c_` at the byte after the closing quote.
    template <class Sink>
    bool string_rest(Sink& sink) {
        for (;;) {
            advance();
            const int c = c_;
            if (c == '"') {
                advance();
                return true;
            }
            if (c < 0x20 || c == '\\')
                return false;  // also the end
            sink.put(c);
            if (c < 0x80)
                continue;
            int length = 0;
            int low = 0x80;
            int high = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) {
                length = 2;
            } else if (c >= 0xE0 && c <= 0xEF) {
                length = 3;
                if (c == 0xE0)
                    low = 0xA0;
                if (c == 0xED)
                    high = 0x9F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                length = 4;
                if (c == 0xF0)
                    low = 0x90;
                if (c == 0xF4)
                    high = 0x8F;
            } else {
                return false;
            }
            advance();
            if (c_ < low || c_ > high)
                return false;
            sink.put(c_);
            for (int k = 2; k < length; ++k) {
                advance();
                if ((c_ & 0xC0) != 0x80)
                    return false;
                sink.put(c_);
            }
        }
    }

    bool word(const char* letters) {
        for (; *letters; ++letters) {
            if (c_ != *letters)
                return false;
            advance();
        }
        return true;
    }

    bool integer(std::int64_t& out) {
        const bool negative = c_ == '-';
        if (negative)
            advance();
        if (c_ < '0' || c_ > '9')
            return false;
        std::int64_t value = 0;
        if (c_ == '0') {
            advance();
            if (negative || (c_ >= '0' && c_ <= '9'))
                return false;
        } else {
            int digits = 0;
            while (c_ >= '0' && c_ <= '9') {
                if (++digits > 18)
                    return false;
                value = value * 10 + (c_ - '0');
                advance();
            }
        }
        if (c_ == '.' || c_ == 'e' || c_ == 'E')
            return false;
        out = negative ? -value : value;
        return true;
    }

    const unsigned char* p_;
    const unsigned char* const end_;
    int c_ = kEnd;
};

bool read_ext_text(std::string_view encoded, ExtMembers& members) {
    if (!ExtTextReader(encoded).read_usual(members)) {
        members = ExtMembers();
        if (!ExtTextReader(encoded).read(members))
            return false;
    }
    const auto filled = [](const ExtValue& v) { return v.is_container() && v.py().size != 0; };
    return !filled(members.st) && !filled(members.sl);
}

}  // namespace roomcore
