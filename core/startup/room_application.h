#pragma once
// The application object: an error that escapes a slot, an event handler or a timer callback run by
// the event loop is handed to the handler of uncaught errors here, in one place, unless the thread
// it arose on takes it through a route of its own (core/common/failure_route.h).

#include <QApplication>

namespace roomcore {

class RoomApplication : public QApplication {
    Q_OBJECT
public:
    RoomApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace roomcore
