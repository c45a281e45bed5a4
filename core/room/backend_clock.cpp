/*
 * Keeps the backend's clock. server_time lives in the settings record, and a steady-clock moment
 * noted beside it lets reads add the seconds elapsed since.
 */
#include "core/room/backend_clock.h"

#include <atomic>

#include "core/app/config.h"
#include "core/common/clock.h"

namespace roomcore {
namespace {

constexpr std::int64_t kNever = INT64_MIN;
std::atomic<std::int64_t> stored_at_ms{kNever};

}  // namespace

void set_server_time(std::int64_t server_time_s) {
    config().with_lock([&](Json& record) {
        record["server_time"] = server_time_s;
        // Noted inside the lock, so a reader never pairs a new server_time with an old moment.
        stored_at_ms.store(clock::steady_ms());
    });
}

void note_server_time_stored() {
    stored_at_ms.store(clock::steady_ms());
}

std::int64_t backend_now_s() {
    std::int64_t server_time = 0;
    std::int64_t stored = kNever;
    config().read_locked([&](const Json& record) {
        server_time = record.value("server_time", Json(0)).is_number()
                          ? record["server_time"].get<std::int64_t>()
                          : 0;
        stored = stored_at_ms.load();
    });
    if (stored == kNever)
        return server_time;
    const std::int64_t elapsed_ms = clock::steady_ms() - stored;
    // A steady clock that reads before the stored moment adds nothing; 2999 ms elapsed adds 2
    // seconds.
    return server_time + (elapsed_ms > 0 ? elapsed_ms / 1000 : 0);
}

}  // namespace roomcore
