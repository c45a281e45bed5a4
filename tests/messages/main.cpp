// Test program of the room message handling: a Qt application (the hub's signals reach the tests on
// this thread, the bot can be started against the fake platform) with the log in a temporary data
// root.

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "tests/fakes/room_harness.h"
#include "tests/support/test_env.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    roomcore::test::TempDir data_root;
    roomcore::test::start_bot_process(data_root.path(), "MessagesTest/1.0 (X11; Linux x86_64)");
    roomcore::test::start_bot_on_request(&app);
    return RUN_ALL_TESTS();
}
