#pragma once
// The process-wide settings record: one ordered JSON map under one mutex.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/app/live_connection.h"
#include "core/common/json.h"

namespace roomcore {

class Config {
public:
    // A copy of the value at a path such as "/switch/welcome"; null when the path is missing.
    Json get(const std::string& pointer) const;
    // Typed read with a fallback for a missing path or a value of another type.
    template <class T>
    T value(const std::string& pointer, T fallback) const {
        std::lock_guard lock(mutex_);
        const Json::json_pointer ptr(pointer);
        if (!record_.contains(ptr)) return fallback;
        try {
            return record_.at(ptr).get<T>();
        } catch (const Json::exception&) {
            return fallback;
        }
    }
    void set(const std::string& pointer, Json value);
    // Replaces a whole top-level sub-map (or any top-level key) in one locked step.
    void replace(const std::string& key, Json value);
    // Replaces the whole record (start-up builds the defaults first, then swaps them in).
    void reset(Json record);
    Json snapshot() const;

    // Runs f with the record locked; for read-modify-write steps that must not interleave.
    template <class F>
    auto with_lock(F&& f) {
        std::lock_guard lock(mutex_);
        return f(record_);
    }

    // The live websocket client of the bot, kept beside the record under the same lock.
    std::shared_ptr<LiveConnection> ws() const;
    void set_ws(std::shared_ptr<LiveConnection> client);

private:
    mutable std::recursive_mutex mutex_;
    Json record_ = Json::object();
    std::shared_ptr<LiveConnection> ws_;
};

// The one record of the process. Empty until start-up fills it with the defaults.
Config& config();

// The complete record of defaults, in build order. `pf` is the operating-system description and
// `api_host` the backend base URL from the installation settings.
Json default_config(const std::string& pf, const std::string& api_host);

}  // namespace roomcore
