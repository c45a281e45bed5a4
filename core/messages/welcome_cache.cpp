/*
 * Keeps the shared welcome cache as a map from uid to whole seconds behind one mutex, and each
 * method holds the lock for its whole body.
 */
#include "core/messages/welcome_cache.h"

#include <vector>

namespace roomcore {

bool WelcomeCache::try_insert(std::int64_t uid, std::int64_t now_s) {
    std::lock_guard lock(mutex_);
    // emplace leaves an existing entry untouched, so the first accepted time survives later
    // attempts.
    return entries_.emplace(uid, now_s).second;
}

std::size_t WelcomeCache::prune(std::int64_t now_s, double max_age_s) {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> old;
    // Keys are collected first and erased afterwards, because erasing inside the range loop would
    // invalidate its iterators. An entry aged exactly max_age_s is removed.
    for (const auto& [uid, time_s] : entries_) {
        if (static_cast<double>(now_s - time_s) >= max_age_s)
            old.push_back(uid);
    }
    for (std::int64_t uid : old)
        entries_.erase(uid);
    return old.size();
}

std::optional<std::int64_t> WelcomeCache::time_of(std::int64_t uid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(uid);
    if (it == entries_.end())
        return std::nullopt;
    return it->second;
}

std::size_t WelcomeCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void WelcomeCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

WelcomeCache& entry_user_info() {
    static WelcomeCache cache;
    return cache;
}

}  // namespace roomcore
