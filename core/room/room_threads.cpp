#include "core/room/room_threads.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace roomcore {
namespace {

std::mutex& threads_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::condition_variable& threads_changed() {
    static std::condition_variable changed;
    return changed;
}
int alive = 0;  // guarded by threads_mutex()

}  // namespace

int room_threads_alive() {
    std::lock_guard lock(threads_mutex());
    return alive;
}

bool wait_room_threads_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(threads_mutex());
    return threads_changed().wait_for(lock, timeout, [] { return alive == 0; });
}

void start_room_thread(const std::string& where, std::function<void()> body) {
    {
        std::lock_guard lock(threads_mutex());
        ++alive;
    }
    std::thread([where, body = std::move(body)]() mutable {
        // The name shows in profilers and in /proc (at most 15 bytes there).
        pthread_setname_np(pthread_self(), where.substr(0, 15).c_str());
        try {
            body();
        } catch (...) {
            // A failure that leaves a connection's worker thread ends only that thread.
        }
        body = nullptr;  // release what the body holds before the thread counts as ended
        // Notified under the lock: a waiter that sees no thread alive may end the process, and
        // with it the condition variable, as soon as it has the lock.
        std::lock_guard lock(threads_mutex());
        --alive;
        threads_changed().notify_all();
    }).detach();
}

}  // namespace roomcore
