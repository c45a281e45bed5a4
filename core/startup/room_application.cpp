#include "core/startup/room_application.h"

#include <exception>

#include "core/app/uncaught.h"
#include "core/common/failure_route.h"

namespace roomcore {

RoomApplication::RoomApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool RoomApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // A thread with a route of its own (a lost connection) keeps the program running.
        if (!FailureRoute::take(std::current_exception()))
            handle_uncaught(std::current_exception(), "event loop");
    }
    return false;
}

}  // namespace roomcore
