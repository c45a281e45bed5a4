// Page cipher slots: the page-side envelope, the decipher of reply data and the query signature.

#include <fmt/format.h>

#include "core/app/app_log.h"
#include "core/bridge/bridge_reply.h"
#include "core/bridge/custom_slot.h"
#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/common/text_head.h"
#include "core/protect/log_transform.h"
#include "core/protect/page_envelope.h"
#include "core/protect/query_signer.h"

namespace roomcore {

// Empty input is enveloped as the empty JSON string. Text that does not parse answers error 1 with
// the raw text as data, and log_ejd is never reached.
QString CustomSlot::encrypt_request_data(QString data) {
    const std::string text = utf8(data);
    Json value = "";
    if (!text.empty()) {
        try {
            value = parse_json(text);
        } catch (const std::exception&) {
            return reply_text_unescaped(bridge_reply(1, "参数错误", text));
        }
    }
    const Json envelope = log_ejd(value);
    // The envelope goes back as spaced JSON text in the reply's data string.
    const std::string envelope_text = json_text(envelope, JsonSeparators::Spaced, false);
    return reply_text_unescaped(bridge_reply(0, "", envelope_text));
}

QString CustomSlot::decrypt_response_data(QString data) {
    const std::string text = utf8(data);
    try {
        // Empty text is raised as a failure, so it takes the same error-1 reply as text that
        // log_djd rejects, with the input echoed as data.
        if (text.empty())
            raise_failure(failure_kind::kValueError, "empty data");
        return reply_text_unescaped(bridge_reply(0, "", log_djd(text)));
    } catch (const std::exception&) {
        return reply_text(bridge_reply(1, "解析失败", text));
    }
}

QString CustomSlot::get_param_sign(QString data) {
    const std::string text = utf8(data);
    try {
        const std::string sign = log_gas(text);
        // An empty signature, like a thrown failure, falls through to error 1 with empty data.
        // Only the thrown case is logged, quoting at most kQuotedRequestBytes of the input.
        if (!sign.empty())
            return reply_text(bridge_reply(0, "", sign));
    } catch (const std::exception& error) {
        RC_LOG_ERROR(
            enc_log(fmt::format("sign获取失败({})：{}", text_head(text, kQuotedRequestBytes),
                                describe_failure(error)),
                    "enc"));
    }
    return reply_text(bridge_reply(1, ""));
}

}  // namespace roomcore
