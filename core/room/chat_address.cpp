/*
 * Fetches a room's chat websocket address and socket token from the platform's scheduler over
 * HTTP. get_ws_addr sends only the process's User-Agent and the given cookie, joins the install's
 * service host with scheduler_path, and bounds the GET by a time-out that tests can change.
 * Transport failures, non-UTF-8 text or a leading byte-order mark are logged and return an empty
 * ChatAddress. A JSON answer whose code is the number 0 yields the token and the protocol joined
 * to one randomly picked host. Any other code only logs the masked answer.
 */
#include "core/room/chat_address.h"

#include <fmt/format.h>
#include <atomic>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/install_settings.h"
#include "core/app/process.h"
#include "core/common/failure.h"
#include "core/common/http_client.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/common/random_source.h"
#include "core/common/secret_mask.h"
#include "core/common/utf8_text.h"
#include "core/protect/log_transform.h"

namespace roomcore {
namespace {

// Atomic and read once per request, so set_scheduler_timeout_for_tests takes effect on the next
// call without a lock.
std::atomic<int> timeout_s{10};

}  // namespace

void set_scheduler_timeout_for_tests(int seconds) {
    timeout_s.store(seconds);
}

// Both values are rendered with py_str and then percent-encoded, so a number works as well as a
// text.
std::string scheduler_path(const Json& rid, const Json& ws_pv) {
    // The room id comes from the settings; it is encoded so that it can only ever be one value.
    return fmt::format(
        "/socket_scheduler/pc/v2/address.jsonp?rid={}&_v=7.0.0&_p=0&pv={}&at=102&cid=105",
        http::url_encode(py_str(rid)), http::url_encode(py_str(ws_pv)));
}

ChatAddress get_ws_addr(const Json& rid, const std::string& cookie) {
    std::map<std::string, std::string> headers;
    const auto& base = process().base_headers;
    // Only the User-Agent of the base headers is copied; no other base header goes to the
    // scheduler.
    if (const auto ua = base.find("User-Agent"); ua != base.end())
        headers["User-Agent"] = ua->second;
    if (!cookie.empty())
        headers["Cookie"] = cookie;
    ChatAddress result;
    const std::string url =
        install_settings().platform_service_host + scheduler_path(rid, config().get("/ws_pv"));

    std::string text;
    try {
        http::Request request;
        request.method = "GET";
        request.url = url;
        request.headers = headers;
        // The whole exchange and the answer have the bounds of every answer held in memory.
        request.timeout_s = timeout_s.load();
        std::string body = http::perform(request).body;
        // The answer is JSON text, which never starts with a byte-order mark.
        if (!is_valid_utf8(body) || body.starts_with("\xEF\xBB\xBF")) {
            raise_failure(failure_kind::kUnicodeError, "body is not UTF-8 text");
        }
        text = std::move(body);
    } catch (const std::exception& error) {
        // The log holds the request address but not the cookie.
        RC_LOG_ERROR(enc_log(fmt::format("ws地址获取失败({})：{}", describe_failure(error), url)));
        return result;
    }
    // An empty body returns the empty result without a log line.
    if (text.empty())
        return result;

    try {
        const Json answer = parse_json(text);
        if (!answer.is_object())
            raise_failure(failure_kind::kTypeError, "answer is not an object");
        const auto code = answer.find("code");
        // A code given as text, such as "0", or a missing code, takes the logging branch.
        if (code != answer.end() && code->is_number() && !code->is_boolean() && *code == 0) {
            const Json& data = answer.at("data");
            result.socket_token = data.at("soctoken").get<std::string>();
            const std::string protocol = data.at("protocol").get<std::string>();
            const Json& addrs = data.at("addrs");
            // Checked first because an empty array would give uniform_int the range 0 to -1.
            if (!addrs.is_array() || addrs.empty()) {
                raise_failure("IndexError", "addrs is empty");
            }
            // With three addresses the pick lies in 0..2, each index possible.
            const auto pick = random::uniform_int(0, static_cast<std::int64_t>(addrs.size()) - 1);
            result.ws_url =
                protocol + addrs.at(static_cast<std::size_t>(pick)).at("host").get<std::string>();
        } else {
            RC_LOG_ERROR(enc_log(
                fmt::format("host与socket_token获取失败：{}", mask_secrets(py_str(answer)))));
        }
    } catch (const std::exception& error) {
        // Any missing field or wrong type ends here, so a caller never gets a host from a
        // half-read answer.
        result.ws_url.clear();
        RC_LOG_ERROR(enc_log(fmt::format("host与socket_token获取异常({})：{}",
                                         describe_failure(error), mask_secrets(text))));
    }
    return result;
}

}  // namespace roomcore
