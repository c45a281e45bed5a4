/*
 * Holds the shared steps of a backend exchange: call() chains endpoint_url, envelope_form, the
 * form POST, apply_status_rule, read_reply and decipher_reply_data. Any step that fails throws, so
 * the first failing step ends the call. The steps are public so that the log upload can run them
 * around its own multipart request.
 */
#include "core/backend/backend_call.h"

#include <fmt/format.h>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/process.h"
#include "core/common/http_client.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/common/random_source.h"
#include "core/protect/envelope.h"
#include "core/protect/log_transform.h"

namespace roomcore::backend {

std::string endpoint_url(const Endpoint& endpoint) {
    return config().value<std::string>("/api_host", "") + endpoint.path;
}

std::string session_token() {
    return config().value<std::string>("/token", "");
}

double fresh_fraction() {
    return random::uniform_fraction();
}

void apply_status_rule(StatusRule rule, long status, const std::string& url) {
    // A status of 200 passes under every rule. With None, any status falls through and the body is
    // still read as the reply.
    if (status == 200)
        return;
    switch (rule) {
        case StatusRule::None:
            return;
        case StatusRule::RequestFailed:
            raise_failure(failure_kind::kHTTPError, fmt::format("请求失败({})：{}", status, url));
        case StatusRule::RequestAbnormal:
            raise_failure(failure_kind::kHTTPError, fmt::format("请求异常({})", status));
    }
}

Json read_reply(const std::string& body) {
    Json reply = parse_json(body);
    if (!reply.is_object()) {
        raise_failure(failure_kind::kTypeError,
                      fmt::format("reply is a JSON {}, not an object", reply.type_name()));
    }
    return reply;
}

bool is_empty_value(const Json& value) {
    return !py_truthy(value);
}

// A value that is not an object is rejected with TypeError before any lookup, so a chain such as
// member(member(reply, "data"), "x") reports which level was not a map.
const Json& member(const Json& object, const std::string& key) {
    if (!object.is_object()) {
        raise_failure(failure_kind::kTypeError,
                      fmt::format("a JSON {} has no member '{}'", object.type_name(), key));
    }
    const auto found = object.find(key);
    if (found == object.end())
        raise_failure(failure_kind::kKeyError, key);
    return *found;
}

void decipher_reply_data(Json& reply) {
    const Json& data = member(reply, "data");
    // An empty "data" is left as it came (e.g. "" stays ""), so callers can test for emptiness
    // without deciphering.
    if (is_empty_value(data))
        return;
    reply["data"] = log_dd(data);
}

http::Fields envelope_form(Json fields) {
    const Json envelope = log_ed(fields);
    http::Fields form;
    // The five form fields always go in this order. A string value is sent as is; any other
    // envelope value is sent as compact JSON text. at() throws if the envelope lacks one of the
    // names.
    for (const char* name : {"d", "s", "w", "t", "n"}) {
        const Json& value = envelope.at(name);
        form.emplace_back(name, value.is_string()
                                    ? value.get<std::string>()
                                    : json_text(value, JsonSeparators::Compact, true));
    }
    return form;
}

Json call(const Endpoint& endpoint, Json fields) {
    const std::string url = endpoint_url(endpoint);
    const http::Fields form = envelope_form(std::move(fields));
    const http::Response response =
        http::post_form(url, form, process().base_headers, endpoint.timeout_s);
    apply_status_rule(endpoint.status_rule, response.status, url);
    Json reply = read_reply(response.body);
    // Endpoints with decipher_data false leave "data" as it came, for the caller to handle with
    // its own key or checks.
    if (endpoint.decipher_data)
        decipher_reply_data(reply);
    return reply;
}

Json network_failure_reply() {
    return Json{{"error", 5001}, {"msg", "网络异常，请稍候重试！"}, {"data", ""}};
}

void log_error(const std::string& text) {
    RC_LOG_ERROR(enc_log(text));
}

}  // namespace roomcore::backend
