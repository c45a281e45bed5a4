#pragma once
// An error that escapes an event handler reaches the application object's catch-all, which hands
// it to the handler of uncaught errors and so ends the program. A thread that can recover from such
// an error on its own (the websocket's I/O thread: its connection is lost, the program goes on)
// takes it instead, through a route of its own that lives as long as this object.

#include <exception>
#include <functional>

namespace roomcore {

class FailureRoute {
public:
    using Take = std::function<void(std::exception_ptr error)>;

    // Routes the errors of the calling thread to `take` until destroyed (on the same thread).
    explicit FailureRoute(Take take);
    ~FailureRoute();
    FailureRoute(const FailureRoute&) = delete;
    FailureRoute& operator=(const FailureRoute&) = delete;

    // Hands `error` to the calling thread's route; false when the thread has none. A route that
    // fails itself counts as taken: the error stays on its thread.
    static bool take(std::exception_ptr error) noexcept;

private:
    Take take_;
    FailureRoute* previous_;
};

}  // namespace roomcore
