/*
 * Builds the backend request envelope and reads back the data of a backend reply. log_ed takes the
 * token out of the field map, writes the remaining fields as compact JSON, enciphers them for
 * BackendRequest, Base64-encodes the result and passes it with the token and the signing salt to
 * make_envelope. log_dd reverses that path for a reply string under BackendReply and turns any
 * failure into one logged error and a null result.
 */
#include "core/protect/envelope.h"

#include <fmt/format.h>

#include <string>

#include "core/app/app_log.h"
#include "core/app/install_settings.h"
#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/common/utf8_text.h"
#include "core/protect/cipher.h"
#include "core/protect/log_transform.h"
#include "core/protect/signed_text.h"

namespace roomcore {

Json log_ed(Json& raw_data) {
    // Stays "" when raw_data is not an object or holds no token.
    Json w = "";
    if (raw_data.is_object()) {
        const auto it = raw_data.find("token");
        if (it != raw_data.end()) {
            // Erased before the JSON is written so the token never enters "d"; the caller's map
            // keeps this change.
            w = std::move(it.value());
            raw_data.erase(it);
        }
    }
    std::string d;
    // An object that held only a token is empty now, so "d" stays "".
    if (!raw_data.empty()) {
        const std::string request_json = json_text(raw_data, JsonSeparators::Compact, true);
        d = base64_encode(encipher(CipherPurpose::BackendRequest, request_json));
    }
    return make_envelope(std::move(d), std::move(w), install_settings().api_sign_salt);
}

Json log_dd(const Json& raw_data, bool is_json) {
    // Falsy values such as "" or null return unchanged, without decoding or logging.
    if (!py_truthy(raw_data))
        return raw_data;
    try {
        if (!raw_data.is_string()) {
            throw Failure(failure_kind::kTypeError,
                          "argument should be a bytes-like object or ASCII string");
        }
        const std::string cipher_bytes = base64_decode(raw_data.get_ref<const std::string&>());
        std::string text = checked_utf8(decipher(CipherPurpose::BackendReply, cipher_bytes));
        if (!is_json)
            return Json(std::move(text));
        return parse_json(text);
    } catch (...) {
        std::string shown;
        try {
            shown = raw_data.is_string() ? raw_data.get<std::string>()
                                         : json_text(raw_data, JsonSeparators::Spaced, false);
        } catch (const JsonTextError&) {
            // When json_text cannot write the value, the log line shows "?" in its place.
            shown.assign(1, '?');
        }
        RC_LOG_ERROR(
            enc_log(fmt::format("数据解析失败({})：{}", describe_current_failure(), shown)));
        return nullptr;
    }
}

}  // namespace roomcore
