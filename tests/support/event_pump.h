#pragma once
// Bounded waits that keep this thread's event loop running (queued signals, timers, sockets).

#include <chrono>
#include <functional>

namespace roomcore::test {

// Runs the event loop of this thread until `done` or until `timeout`; the result of `done`.
// Between rounds the thread sleeps `nap`, leaving the processor to the threads under test.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds nap = std::chrono::milliseconds(2));

// Runs the event loop for `span`.
void pump_for(std::chrono::milliseconds span);

}  // namespace roomcore::test
