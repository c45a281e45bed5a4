#pragma once
// The page-side envelope and decipher lent to the pages through the bridge.

#include <string>

#include "core/common/json.h"

namespace roomcore {

// The PageRequestEnvelope {"d","s","w","t","n"} of a value the page sent (already parsed, or ""
// for an empty text). d is "" when the value is falsy; w is config "/token"; the key, IV and salt
// are web_aes_key, web_aes_iv and web_sign_salt. `raw_data` is not changed. Throws on a bad
// setting.
Json log_ejd(const Json& raw_data);

// Deciphers a Base64 text from the page (web key and IV) to text; "" is returned unchanged.
// Logs nothing and throws Failure on any failure (not Base64, not whole blocks, nothing to
// unpad, not UTF-8).
std::string log_djd(const std::string& raw_data);

}  // namespace roomcore
