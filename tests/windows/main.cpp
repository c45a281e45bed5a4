// Test program of the windows: a QApplication with the web engine on the X display, and the
// process-wide channel, bridge object and signal hub wired like the core's load does.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWebChannel>

#include "core/app/custom_signal.h"
#include "core/bridge/custom_slot.h"
#include "core/bridge/web_channel.h"
#include "core/startup/signal_wiring.h"

int main(int argc, char** argv) {
    // The web engine refuses to run as root without this switch; tests only.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);

    roomcore::page_channel = new QWebChannel();
    roomcore::slot = new roomcore::CustomSlot();
    roomcore::signal = new roomcore::CustomSignal();
    roomcore::connect_hub_at_load(roomcore::signal, roomcore::slot);

    return RUN_ALL_TESTS();
}
