#pragma once
// The backend call convention: every request of the core to its backend goes through call().
//
// A call POSTs the enciphered and signed envelope of an ordered field map as a form to
// config() "api_host" + the endpoint's path, with process().base_headers and the endpoint's
// time-out; applies the endpoint's status rule; reads the body as a JSON object (the reply) and,
// for deciphering endpoints, replaces a non-empty "data" by its deciphered value (nothing = null
// when it does not decipher; the decipher logs that itself). It throws Failure on every failure
// (see core/common/failure.h); guarded() turns that into one log line and the operation's
// fallback. One request per call, never a retry.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/failure.h"
#include "core/common/http_client.h"
#include "core/common/json.h"

namespace roomcore::backend {

// What a status other than 200 means for an endpoint.
enum class StatusRule {
    None,            // not looked at: the body is read as the reply whatever the status
    RequestFailed,   // HTTPError('请求失败({status})：{url}')
    RequestAbnormal  // HTTPError('请求异常({status})')
};

struct Endpoint {
    const char* path;  // appended to api_host, e.g. "/api_2.0/rai"
    int timeout_s;
    StatusRule status_rule;
    bool decipher_data;  // replace a non-empty "data" by its deciphered value
};

// The endpoint table.
namespace endpoints {
inline constexpr Endpoint kAiChat{"/api_2.0/rai", 2, StatusRule::None, true};
inline constexpr Endpoint kBindRoom{"/api_2.0/br", 30, StatusRule::None, true};
inline constexpr Endpoint kSendSmsCode{"/api_2.0/ssc", 30, StatusRule::None, true};
inline constexpr Endpoint kRegister{"/api_2.0/ra", 30, StatusRule::RequestAbnormal, true};
inline constexpr Endpoint kUpdateRobotSettings{"/api_2.0/rc", 3, StatusRule::RequestFailed, true};
inline constexpr Endpoint kGetRobotConf{"/api_2.0/grc", 30, StatusRule::RequestFailed, true};
inline constexpr Endpoint kUpdateAccInfo{"/api_2.0/uri", 10, StatusRule::RequestFailed, false};
inline constexpr Endpoint kGetAccInfo{"/api_2.0/gri", 10, StatusRule::RequestFailed, true};
inline constexpr Endpoint kDelAccInfo{"/api_2.0/dri", 30, StatusRule::RequestFailed, true};
inline constexpr Endpoint kSaveAccInfo{"/api_2.0/ri", 30, StatusRule::RequestFailed, true};
inline constexpr Endpoint kErrorReport{"/api_2.0/ce", 3, StatusRule::RequestFailed, false};
inline constexpr Endpoint kSignIn{"/api_2.0/rl", 30, StatusRule::RequestFailed, true};
// The page fetches decipher "data" with the page key themselves (page_fetch.h).
inline constexpr Endpoint kMainPage{"/api_2.0/gih", 20, StatusRule::RequestFailed, false};
inline constexpr Endpoint kRealtimePage{"/api_2.0/gihss", 20, StatusRule::RequestFailed, false};
inline constexpr Endpoint kUploadLog{"/api_2.0/upload_log", 60, StatusRule::RequestFailed, false};
}  // namespace endpoints

// config() "api_host" + path.
std::string endpoint_url(const Endpoint& endpoint);

// The field `token` = config() "token" and `_` = a fresh random fraction, for building maps.
std::string session_token();
double fresh_fraction();

// Steps of one call, for callers that need them apart (the log upload posts a multipart body).
// Applies `rule` to `status`; throws HTTPError.
void apply_status_rule(StatusRule rule, long status, const std::string& url);
// Parses the body as a JSON object; throws JSONDecodeError (not JSON) or TypeError (not an
// object).
Json read_reply(const std::string& body);
// True for "", 0, null, false, {} and [].
bool is_empty_value(const Json& value);
// Replaces a non-empty reply "data" by its deciphered value (null when it does not decipher).
// Throws KeyError when the reply has no "data".
void decipher_reply_data(Json& reply);

// The envelope of `fields` (log_ed takes "token" out as "w") as the five form fields d, s, w, t,
// n in this order.
http::Fields envelope_form(Json fields);

// The whole exchange: envelope of `fields` (log_ed takes "token" out as "w"), POST, status rule,
// reply, decipher. Throws Failure.
Json call(const Endpoint& endpoint, Json fields);

// Member access that fails like the convention wants: KeyError when missing, TypeError when
// `object` is not a map.
const Json& member(const Json& object, const std::string& key);

// {"error": 5001, "msg": "网络异常，请稍候重试！", "data": ""}
Json network_failure_reply();

// Writes one ERROR log line (through enc_log as config() "is_enc_log" decides).
void log_error(const std::string& text);

// Runs body(); on any exception writes the line log_text(description) and returns `fallback`.
// `log_text` builds the operation's line from the failure description with a literal format.
template <class Result, class Body, class LogText>
Result guarded(Body&& body, LogText&& log_text, Result fallback) {
    try {
        return body();
    } catch (const std::exception& error) {
        log_error(log_text(describe_failure(error)));
    } catch (...) {
        log_error(log_text(describe_current_failure()));
    }
    return fallback;
}

}  // namespace roomcore::backend
