#include "core/common/failure.h"

#include <string_view>
#include <system_error>

#include "core/common/json.h"
#include "core/common/utf8_text.h"

namespace roomcore {

Failure::Failure(std::string kind, const std::string& message)
    : std::runtime_error(message), kind_(std::move(kind)), message_(message) {}

namespace {

// The length of the well-formed UTF-8 character that `rest` starts with; 0 when it starts with a
// byte that begins none (a lone lead byte, a continuation byte, a cut-short sequence).
std::size_t character_length(std::string_view rest) {
    const auto lead = static_cast<unsigned char>(rest.front());
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (length > rest.size() || !is_valid_utf8(rest.substr(0, length)))
        return 0;
    return length;
}

// The message in single quotes. A parser's message may quote input bytes that are no UTF-8 text
// (a JSON parser stops inside a character and shows its lead byte); they are written as \xNN so
// that every log line stays valid UTF-8.
std::string quoted(const std::string& message) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string_view text(message);
    std::string out = "'";
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += c;
            ++i;
            continue;
        }
        const std::size_t length = character_length(text.substr(i));
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    out += '\'';
    return out;
}

std::string kind_of(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const Failure*>(&error))
        return failure->kind();
    if (dynamic_cast<const Json::parse_error*>(&error))
        return failure_kind::kJSONDecodeError;
    if (dynamic_cast<const Json::out_of_range*>(&error))
        return failure_kind::kKeyError;
    if (dynamic_cast<const Json::type_error*>(&error))
        return failure_kind::kTypeError;
    if (dynamic_cast<const std::system_error*>(&error)) {
        return failure_kind::kOSError;  // file system and stream errors among them
    }
    if (dynamic_cast<const std::invalid_argument*>(&error) ||
        dynamic_cast<const std::out_of_range*>(&error)) {
        return failure_kind::kValueError;
    }
    return "Exception";
}

}  // namespace

std::string describe_failure(const std::exception& error) {
    return kind_of(error) + "(" + quoted(error.what()) + ")";
}

std::string describe_current_failure() {
    try {
        throw;
    } catch (const std::exception& error) {
        return describe_failure(error);
    } catch (...) {
        return "Exception('unknown')";
    }
}

void raise_failure(const char* kind, const std::string& message) {
    throw Failure(kind, message);
}

}  // namespace roomcore
