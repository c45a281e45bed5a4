#pragma once
// How a failure is told in a log line: the name of its kind followed, in parentheses, by its
// message in single quotes, e.g. ConnectionError('connection refused').
//
// Code that needs a named kind throws Failure; describe_failure() also names the usual standard
// and JSON exceptions so that any caught exception can be written the same way.

#include <exception>
#include <stdexcept>
#include <string>

namespace roomcore {

// Kind names used across the program.
namespace failure_kind {
inline constexpr const char* kConnectionError = "ConnectionError";  // no connection, reset, DNS
inline constexpr const char* kConnectTimeout = "ConnectTimeout";    // connection set-up too slow
inline constexpr const char* kReadTimeout = "ReadTimeout";        // a wait for reply data too long
inline constexpr const char* kSSLError = "SSLError";              // TLS handshake or verification
inline constexpr const char* kRequestError = "RequestException";  // any other transfer failure
inline constexpr const char* kHTTPError = "HTTPError";            // a status rule failed
inline constexpr const char* kJSONDecodeError = "JSONDecodeError";  // a body that is not JSON
inline constexpr const char* kKeyError = "KeyError";                // a member that is missing
inline constexpr const char* kTypeError = "TypeError";              // a value of the wrong type
inline constexpr const char* kValueError = "ValueError";            // a value that does not parse
inline constexpr const char* kUnicodeError = "UnicodeDecodeError";  // bytes that are not UTF-8
inline constexpr const char* kOSError = "OSError";                  // a file or folder operation
}  // namespace failure_kind

// A failure of a named kind. what() is the message alone.
class Failure : public std::runtime_error {
public:
    Failure(std::string kind, const std::string& message);
    const std::string& kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }

private:
    std::string kind_;
    std::string message_;
};

// "Kind('message')". Failure gives its own kind; nlohmann parse errors are JSONDecodeError, its
// out-of-range errors KeyError, its type errors TypeError; std::system_error (file system and
// stream errors) OSError; std::invalid_argument and std::out_of_range ValueError; anything else
// Exception. A single quote inside the message is written as \'.
std::string describe_failure(const std::exception& error);
// The same for the exception that is being handled (inside a catch block); "Exception('unknown')"
// when it is not a std::exception.
std::string describe_current_failure();

// Throws Failure(kind, message).
[[noreturn]] void raise_failure(const char* kind, const std::string& message);

}  // namespace roomcore
