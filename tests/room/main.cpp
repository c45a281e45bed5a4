// Test program of the room connection: a Qt application (the hub's signals reach the test on this
// thread) with the log written to a temporary data root.

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "tests/fakes/room_harness.h"
#include "tests/support/test_env.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    roomcore::test::TempDir data_root;
    roomcore::test::start_bot_process(data_root.path(), "RoomTest/1.0 (X11; Linux x86_64)");
    roomcore::test::install_hub_recorder();
    return RUN_ALL_TESTS();
}
