/*
 * Wraps a value the page sent into a signed envelope, and opens page replies, each through its own
 * web cipher purpose and Base64.
 */
#include "core/protect/page_envelope.h"

#include "core/app/config.h"
#include "core/app/install_settings.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/common/utf8_text.h"
#include "core/protect/cipher.h"
#include "core/protect/envelope.h"
#include "core/protect/signed_text.h"

namespace roomcore {

Json log_ejd(const Json& raw_data) {
    std::string d;
    if (py_truthy(raw_data)) {
        // A falsy value such as {} or 0 leaves d empty, so the signature covers only the other
        // parts.
        const std::string request_json = json_text(raw_data, JsonSeparators::Compact, true);
        d = base64_encode(encipher(CipherPurpose::PageRequest, request_json));
    }
    Json w = config().get("/token");
    // A missing token is signed as an empty text rather than as null.
    if (w.is_null())
        w = "";
    return make_envelope(std::move(d), std::move(w), install_settings().web_sign_salt);
}

std::string log_djd(const std::string& raw_data) {
    if (raw_data.empty())
        return raw_data;
    return checked_utf8(decipher(CipherPurpose::PageReply, base64_decode(raw_data)));
}

}  // namespace roomcore
