/*
 * Sends the room id with the session token and a fresh fraction through guarded. On failure it
 * answers the network-failure reply after a line that puts the failure description first and the
 * room id second.
 */
#include "core/backend/room_binding.h"

#include <fmt/format.h>

#include "core/backend/backend_call.h"

namespace roomcore::backend {

Json bind_room(const std::string& rid) {
    return guarded<Json>(
        [&] {
            Json fields = Json::object();
            fields["rid"] = rid;
            fields["token"] = session_token();
            fields["_"] = fresh_fraction();
            return call(endpoints::kBindRoom, std::move(fields));
        },
        [&](const std::string& description) {
            return fmt::format("房间绑定失败({})：{}", description, rid);
        },
        network_failure_reply());
}

}  // namespace roomcore::backend
