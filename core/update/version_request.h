#pragma once
// The version request: asks the backend which version is current and what to do about it.

#include "core/common/json.h"

namespace roomcore::update {

// The backend path of the version request, appended to api_host.
inline constexpr const char* kVersionCheckPath = "/api_2.0/ccv";
inline constexpr int kVersionCheckTimeoutS = 10;
inline constexpr int kVersionCheckAttempts = 3;

// POSTs {"v", "pf", "mac", "_"} in an envelope to api_host + "/api_2.0/ccv", up to three attempts.
// Answers {"error", "msg", "data"}: the backend's reply with "data" deciphered to the version
// answer (an object) when "error" is 0; the backend's refusal unchanged; or a local answer:
// -9996 (only non-200 statuses), -9997 (data does not decipher to a non-empty object),
// -9998 (no data), -9999 (a transport or reply failure), each with "网络异常，请稍候重试！".
// A failure while building the envelope (a missing settings key) is thrown to the caller.
Json check_lv();

}  // namespace roomcore::update
