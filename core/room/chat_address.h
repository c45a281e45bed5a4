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
// Never throws: failures are logged and leave the elements empty. The exchange is bounded by a
// connection time-out of 10 s and a total of 20 s.
ChatAddress get_ws_addr(const Json& rid, const std::string& cookie);

// Tests: the connection time-out (whole seconds) and the total time-out of the request.
void set_scheduler_timeouts_for_tests(int connect_s, std::int64_t total_ms);

// The request address for room `rid` (without the host).
std::string scheduler_path(const Json& rid, const Json& ws_pv);

}  // namespace roomcore
