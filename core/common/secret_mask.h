#pragma once
// Secrets kept out of log lines and error reports.

#include <string>
#include <string_view>

namespace roomcore {

// What replaces a secret value in a log line or an error text.
inline constexpr const char* kSecretMask = "******";

// The names whose values are secrets, as alternatives of a pattern. The sandbox's demo page masks
// its bridge record with a hand copy of these names and of mask_secrets' rules; its test checks
// that the two agree.
inline constexpr std::string_view kSecretNames =
    "password|pwd|token|w|ck|cd|cookie|cookies|socket_token|soctoken|v_code|KuGoo";

// A mobile number as it may be shown: kSecretMask followed by its last four characters (only the
// mask when it has four or fewer).
std::string mask_mobile(std::string_view mobile);

// `text` with the value of every secret replaced by kSecretMask, the name kept: quoted map entries
// ("password": "...", 'token': '...', also with escaped quotes and with map or list values), form
// and cookie pairs (pwd=..., KuGoo=...). Names: password, pwd, token, w, ck, cd, cookie, cookies,
// socket_token, soctoken, v_code (the SMS code) and the cookie KuGoo. A "mobile" value keeps its
// last four characters after the mask.
std::string mask_secrets(std::string_view text);

}  // namespace roomcore
