#pragma once
// The process-wide welcome cache: viewer user id -> Unix time (whole seconds) at which the bot's
// welcome of that viewer was accepted for sending. The send loop tests and inserts in one step;
// the heartbeat prunes it; both under the cache's one lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace roomcore {

class WelcomeCache {
public:
    // Inserts uid with time now_s unless it is present. True when it was inserted (the welcome
    // may go out), false when the viewer is already in the cache (the entry keeps its time).
    bool try_insert(std::int64_t uid, std::int64_t now_s);

    // Removes every entry whose age now_s - time is at least max_age_s, as one step under the lock.
    // Returns the number removed.
    std::size_t prune(std::int64_t now_s, double max_age_s);

    std::optional<std::int64_t> time_of(std::int64_t uid) const;
    std::size_t size() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::int64_t, std::int64_t> entries_;
};

// `entry_user_info`: the one cache of the process, shared by every connection.
WelcomeCache& entry_user_info();

}  // namespace roomcore
