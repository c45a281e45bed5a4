#pragma once
// Book-keeping of the worker threads of the room connections (client, heartbeat, send, history).
// Nothing joins these threads; this lets a caller (a test, the end of the process) see whether any
// of them is still alive and wait, bounded, until they have all ended.

#include <chrono>
#include <functional>
#include <string>

namespace roomcore {

// Number of room worker threads whose body has not returned yet.
int room_threads_alive();
// Waits until no room worker thread is alive; false when `timeout` passed first.
bool wait_room_threads_ended(std::chrono::milliseconds timeout);

// Starts a detached thread whose body is `body`, counted while it runs. `where` names the thread
// for the catch-all: an exception that leaves the body ends only that thread.
void start_room_thread(const std::string& where, std::function<void()> body);

}  // namespace roomcore
