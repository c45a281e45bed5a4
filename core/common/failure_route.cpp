/*
 * Keeps a per-thread chain of routes: each constructor saves the thread's current route and puts
 * itself in its place, the destructor puts the saved one back, so the innermost live route takes
 * errors.
 */
#include "core/common/failure_route.h"

#include <utility>

namespace roomcore {
namespace {

thread_local FailureRoute* current_route = nullptr;

}  // namespace

FailureRoute::FailureRoute(Take take) : take_(std::move(take)), previous_(current_route) {
    current_route = this;
}

FailureRoute::~FailureRoute() {
    current_route = previous_;
}

bool FailureRoute::take(std::exception_ptr error) noexcept {
    FailureRoute* route = current_route;
    if (route == nullptr || !route->take_)
        return false;
    try {
        route->take_(std::move(error));
    } catch (...) {
    }
    return true;
}

}  // namespace roomcore
