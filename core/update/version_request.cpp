/*
 * Sends the version request with up to kVersionCheckAttempts tries. Every outcome becomes a reply
 * of one shape, so the version check reads error, msg and data the same way whether they came from
 * the backend or were made here.
 */
#include "core/update/version_request.h"

#include <fmt/format.h>

#include "core/app/config.h"
#include "core/app/process.h"
#include "core/backend/backend_call.h"
#include "core/common/failure.h"
#include "core/common/http_client.h"
#include "core/common/py_value.h"
#include "core/platform/adapter_address.h"
#include "core/protect/envelope.h"

namespace roomcore::update {

namespace {

Json local_answer(int error) {
    return Json{{"error", error}, {"msg", "网络异常，请稍候重试！"}, {"data", ""}};
}

std::string adapter_address() {
    // The adapter address is read once and kept in the process record for later calls.
    if (process().mac.empty())
        process().mac = read_adapter_address();
    return process().mac;
}

}  // namespace

Json check_lv() {
    const std::string url = config().value<std::string>("/api_host", "") + kVersionCheckPath;
    // The answer stays -9996 only when no attempt threw. Once any attempt throws, the final answer
    // is -9999, even if later attempts get non-200 statuses.
    Json result = local_answer(-9996);
    for (int attempt = 0; attempt < kVersionCheckAttempts; ++attempt) {
        Json fields = Json::object();
        fields["v"] = config().get("/v");
        fields["pf"] = config().get("/pf");
        fields["mac"] = adapter_address();
        // "_" gets a fresh value on each attempt, so every retry sends a newly built envelope.
        fields["_"] = backend::fresh_fraction();
        // Building the envelope is outside the caught part: a missing key reaches the caller.
        const http::Fields form = backend::envelope_form(std::move(fields));
        try {
            const http::Response response =
                http::post_form(url, form, process().base_headers, kVersionCheckTimeoutS);
            if (response.status != 200) {
                backend::log_error("版本检测异常-9996");
                // Only non-200 statuses and exceptions lead to another attempt; any parsed reply
                // returns at once.
                continue;
            }
            Json reply = backend::read_reply(response.body);
            // A backend refusal is returned unchanged, so its own msg reaches the warning.
            if (!py_equal(backend::member(reply, "error"), Json(0)))
                return reply;
            const auto data = reply.find("data");
            if (data == reply.end() || backend::is_empty_value(*data)) {
                backend::log_error("版本检测异常-9998");
                return local_answer(-9998);
            }
            Json answer = log_dd(*data);
            // Only an object is a version answer; anything else fails the check here instead of
            // failing later where the answer is read.
            if (backend::is_empty_value(answer) || !answer.is_object()) {
                backend::log_error("版本检测异常-9997");
                return local_answer(-9997);
            }
            reply["data"] = std::move(answer);
            return reply;
        } catch (const std::exception& error) {
            backend::log_error(fmt::format("版本检测异常-9999：{}", describe_failure(error)));
            result = local_answer(-9999);
        }
    }
    return result;
}

}  // namespace roomcore::update
