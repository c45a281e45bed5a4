#pragma once
// The platform's public profile of one account, and the account id inside a platform cookie.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/common/json.h"

namespace roomcore::backend {

// GET <platform service host>/userinfo/v1/getmyselfinfo?kugouId=<kid> with base_headers only,
// 5 s; up to 5 attempts, each failed one followed by a 1 s pause. Answers {"kid", "uid",
// "nickname", "level", "avatar"} or an empty map. Logs "账号信息解析失败({})：{}" for a refusal
// and "账号信息获取失败({})：{}" for any other failed attempt. Blocks the caller's thread.
Json get_fx_info_by_kid(const Json& kid);

// The digits following "KuGoo=KugooID=" and followed by "&" in the first line; 0 when none.
std::int64_t parse_kid_by_cookie(std::string_view cookies);

// Tests: replace the 1 s pause between attempts (nullptr restores the real sleep).
void set_attempt_pause_for_tests(std::function<void(std::chrono::milliseconds)> pause);

}  // namespace roomcore::backend
