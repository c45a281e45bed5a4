#pragma once
// The bot's stored settings on the backend.

#include <optional>

#include "core/common/json.h"

namespace roomcore::backend {

// "/api_2.0/grc": token only. The reply with "data" deciphered; an empty map on any failure
// after "获取场控配置失败：{}". Copying into config() is the caller's.
Json get_robot_conf();

// "/api_2.0/rc": type = settings "option", data = settings "value" (its JSON type kept), token, _
// (3 s). The reply with "data" deciphered; nothing on any failure after "修改场控设置失败：{}".
std::optional<Json> update_robot_settings(const Json& settings);

}  // namespace roomcore::backend
