#include "tests/startup/probe.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "core/app/uncaught.h"
#include "core/common/failure_route.h"
#include "core/startup/entry.h"
#include "core/startup/load_core.h"

namespace roomcore::test {
namespace {

std::string g_mode;

class ThrowingWorker : public QThread {
protected:
    void run() override {
        run_guarded("probe worker", [] { throw std::runtime_error(kProbeErrorMessage); });
    }
};

// A worker with an event loop and a route of its own for the errors of its handlers (as the
// websocket's I/O thread has): a timer callback of it throws.
class RoutedWorker : public QThread {
protected:
    void run() override {
        FailureRoute route([](std::exception_ptr) {
            std::fputs("routed\n", stdout);
            std::fflush(stdout);
        });
        QTimer::singleShot(0, [] { throw std::runtime_error(kProbeErrorMessage); });
        exec();
    }
};

void throw_on_ui_thread() {
    throw std::runtime_error(kProbeErrorMessage);
}

// Armed when the application object exists; the timers fire once the event loop runs, after the
// main window has been shown.
void arm_trigger() {
    if (g_mode == "ui-error") {
        QTimer::singleShot(0, &throw_on_ui_thread);
    } else if (g_mode == "ui-error-twice") {
        QTimer::singleShot(0, &throw_on_ui_thread);
        QTimer::singleShot(0, &throw_on_ui_thread);
    } else if (g_mode == "thread-terminate") {
        // A plain thread without a guard: the error ends in std::terminate.
        QTimer::singleShot(
            0, [] { std::thread([] { throw std::runtime_error(kProbeErrorMessage); }).detach(); });
    } else if (g_mode == "routed-error") {
        QTimer::singleShot(0, [] { (new RoutedWorker())->start(); });
    } else if (g_mode == "worker-error") {
        QTimer::singleShot(0, [] {
            auto* worker = new ThrowingWorker();
            QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
            worker->start();
        });
    }
}

}  // namespace

int run_probe(int argc, char** argv, const std::string& mode) {
    g_mode = mode;
    load_core();
    qAddPreRoutine(&arm_trigger);
    roomcore::main(argc, argv);
    return 0;
}

}  // namespace roomcore::test
