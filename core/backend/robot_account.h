#pragma once
// The bot's platform-account record stored on the backend under the host's account.

#include <optional>

#include "core/common/json.h"

namespace roomcore::backend {

// "/api_2.0/ri": cd (secret field of ck + "@@@" + dn), et, uid, kid, level, nickname, avatar,
// token, _. True when the reply's "error" is 0; false otherwise, and after any failure with the
// line "账号信息保存失败：{}".
bool save_acc_info(const Json& record);

// "/api_2.0/gri": token only (10 s). The reply whatever its "error"; a non-empty "data" is the
// deciphered record with "ck" and "dn" in place of "cd". Nothing after any failure (also a data
// that is not a map, lacks "cd", or whose cd does not split into exactly two parts at "@@@"),
// with the line "fx账号信息获取失败：{}".
std::optional<Json> get_acc_info();

// "/api_2.0/dri": token only. The reply with "data" deciphered whatever its "error"; nothing
// after any failure with "fx账号信息删除失败：{}".
std::optional<Json> del_acc_info();

// Refreshes level, nickname and avatar from the platform's user information of `kid`: false
// without a request when there is none or nothing differs; otherwise "/api_2.0/uri" (level,
// nickname, avatar, token, _; 10 s) and, on "error" 0, writes the three into
// config() /robot/data and answers true. False after any failure with "账号信息更新失败：{}".
bool update_acc_info(const Json& kid);

}  // namespace roomcore::backend
