// Test program of the room message handling: a Qt application (the hub's signals reach the tests on
// this thread, the bot can be started against the fake platform) with the log in a temporary data
// root.

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "core/app/custom_signal.h"
#include "core/app/process.h"
#include "core/room/bot_runner.h"
#include "tests/support/test_env.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    roomcore::test::TempDir data_root;
    roomcore::process().base_headers = {{"User-Agent", "MessagesTest/1.0 (X11; Linux x86_64)"}};
    roomcore::test::start_test_log(data_root.path(), "a1b2c3d4e5f6");
    roomcore::signal = new roomcore::CustomSignal();
    QObject::connect(roomcore::signal, &roomcore::CustomSignal::start_robot_sig, &app,
                     [] { roomcore::bot_runner().start(); });
    return RUN_ALL_TESTS();
}
