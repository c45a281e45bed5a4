/*
 * Keeps this thread's Qt event loop turning until a condition holds or a deadline passes; pump_for
 * reuses pump_until with a condition that never holds, so it always runs its whole span and then
 * returns.
 */
#include "tests/support/event_pump.h"

#include <QCoreApplication>
#include <QThread>

namespace roomcore::test {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds nap) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Each round handles pending events for at most 10 ms, so the deadline is checked at least
        // that often, plus the nap.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (nap.count() > 0)
            QThread::msleep(static_cast<unsigned long>(nap.count()));
    }
    return true;
}

void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
}

}  // namespace roomcore::test
