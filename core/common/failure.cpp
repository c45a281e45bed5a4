#include "core/common/failure.h"

#include <system_error>

#include "core/common/json.h"

namespace roomcore {

Failure::Failure(std::string kind, const std::string& message)
    : std::runtime_error(message), kind_(std::move(kind)), message_(message) {}

namespace {

std::string quoted(const std::string& message) {
    std::string out = "'";
    for (const char c : message) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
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
