#pragma once
// The remembered sign-in "eup" in the data root and the signed-in user's folder.

#include <optional>
#include <string>

#include "core/common/json.h"

namespace roomcore::backend {

// Seconds a saved login stays valid (90 days).
inline constexpr long long kSavedLoginMaxAge_s = 7776000;

// is_del: delete mode. No data: read mode ({"error":0,"msg":"","data":{"username","password"}}
// for a valid saved login). Otherwise save mode with the page's sign-in map ("remember",
// "username", "password"): writes, keeps or removes the saved login, then sets up the user's
// folder and points config() user_path, ch_path, sound/path, sound/config_path and
// jp/config_path at it. Answers {"error", "msg", "data"}. User-interface thread.
Json remember_pwd(const std::optional<Json>& data = std::nullopt, bool is_del = false);

// The folder name for a user name: MD5("xrq_{user}_$") digits 1-24, the last 4 characters of the
// user name (characters unsafe in a file name replaced by '_'), digits 29-32.
std::string user_folder_name(const std::string& username);

}  // namespace roomcore::backend
