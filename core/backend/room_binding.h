#pragma once
// Binding the bot's live room to the host's backend account.

#include <string>

#include "core/common/json.h"

namespace roomcore::backend {

// "/api_2.0/br": rid, token, _ (30 s, status not looked at). The reply with its non-empty "data"
// deciphered, or the network-failure reply after "房间绑定失败({})：{}" (failure description,
// room id). Changes nothing in config().
Json bind_room(const std::string& rid);

}  // namespace roomcore::backend
