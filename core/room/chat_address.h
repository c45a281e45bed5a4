#pragma once
// The platform's socket scheduler: the chat address and the socket token of a room.

#include <cstdint>
#include <string>
#include <utility>

#include "core/common/json.h"

namespace roomcore {

struct ChatAddress {
    std::string ws_url;        // protocol text joined to one offered host; empty on failure
    std::string socket_token;  // empty on failure
};

// Asks the scheduler for room `rid` with the bot's cookie text (no Cookie header when empty).
// Never throws: failures are logged and leave the elements empty. The exchange has a time-out of
// 10 s for the connection and for each wait for data, and the default bound of the whole.
ChatAddress get_ws_addr(const Json& rid, const std::string& cookie);

// Tests: the time-out in whole seconds.
void set_scheduler_timeout_for_tests(int seconds);

// The request address for room `rid` (without the host).
std::string scheduler_path(const Json& rid, const Json& ws_pv);

}  // namespace roomcore
