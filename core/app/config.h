#pragma once
// The process-wide settings record: one ordered JSON map under one mutex, with an immutable
// copy for readers that must not take the lock on every read.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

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
        if (!record_.contains(ptr))
            return fallback;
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

    // Runs f with the record locked; for read-modify-write steps that must not interleave. Counts
    // as a change of the record (see generation()), whether f writes or not.
    template <class F>
    auto with_lock(F&& f) {
        std::lock_guard lock(mutex_);
        const ChangeMark mark{*this};
        return f(record_);
    }
    // Runs f with the record locked and read-only; not a change.
    template <class F>
    auto read_locked(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(std::as_const(record_));
    }

    // An immutable copy of the whole record and the generation it belongs to. Every change
    // (set, replace, reset, with_lock) makes a new generation before it unlocks; the copy is made
    // on the first call after a change and shared by every caller until the next one, so a
    // replaced sub-map is seen whole and at once.
    struct View {
        std::shared_ptr<const Json> record;
        std::uint64_t generation = 0;
    };
    View view() const;
    // The current generation, without the lock: a reader that holds the View of this generation
    // may keep reading it.
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    // The live websocket client of the bot, kept beside the record under the same lock.
    std::shared_ptr<LiveConnection> ws() const;
    void set_ws(std::shared_ptr<LiveConnection> client);

private:
    // Marks a change when it goes out of scope (also when the step throws), still under the lock.
    struct ChangeMark {
        Config& config;
        ~ChangeMark() { config.generation_.fetch_add(1, std::memory_order_release); }
    };

    mutable std::recursive_mutex mutex_;
    Json record_ = Json::object();
    std::shared_ptr<LiveConnection> ws_;
    std::atomic<std::uint64_t> generation_{1};
    mutable View view_;  // the copy of the generation view_.generation; made when first asked
};

// The one record of the process. Empty until start-up fills it with the defaults.
Config& config();

// The complete record of defaults, in build order. `pf` is the operating-system description and
// `api_host` the backend base URL from the installation settings.
Json default_config(const std::string& pf, const std::string& api_host);

}  // namespace roomcore
