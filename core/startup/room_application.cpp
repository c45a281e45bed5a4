#include "core/startup/room_application.h"

#include <exception>

#include "core/app/uncaught.h"

namespace roomcore {

RoomApplication::RoomApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool RoomApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handle_uncaught(std::current_exception(), "event loop");
    }
    return false;
}

}  // namespace roomcore
