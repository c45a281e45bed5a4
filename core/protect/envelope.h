#pragma once
// The backend request envelope and the backend reply decipher.

#include "core/common/json.h"

namespace roomcore {

// Builds the RequestEnvelope {"d","s","w","t","n"} from a call's field map. A "token" entry is
// removed from `raw_data` and becomes "w" ("" when absent). The rest, when not empty, is written as
// compact ASCII JSON, padded, enciphered (api key and IV) and Base64-encoded as "d". "t" is the
// wall clock in ms, "n" a random integer in [1000000000, 9000000000], "s" the MD5 hex of
// "d_w_t_n_<api_sign_salt>". Throws (Failure, JsonTextError, InstallSettingsError); the
// token has then already been removed.
Json log_ed(Json& raw_data);

// Deciphers the "data" of a backend reply. A falsy value is returned unchanged. Otherwise
// Base64-decode, decipher (api key and IV), un_pad, strict UTF-8, and (is_json) parse as JSON:
// the parsed value, or with is_json false the text as a Json string. Any failure writes one ERROR
// log line "数据解析失败({})：{}" (through enc_log) and gives a null Json. Never throws.
Json log_dd(const Json& raw_data, bool is_json = true);

}  // namespace roomcore
