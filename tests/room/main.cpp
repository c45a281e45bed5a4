// Test program of the room connection: a Qt application (the hub's signals reach the test on this
// thread) with the log written to a temporary data root.

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "core/app/custom_signal.h"
#include "core/app/process.h"
#include "tests/room/room_harness.h"
#include "tests/support/test_env.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    roomcore::test::TempDir data_root;
    roomcore::process().base_headers = {{"User-Agent", "RoomTest/1.0 (X11; Linux x86_64)"}};
    roomcore::test::start_test_log(data_root.path(), "a1b2c3d4e5f6");
    roomcore::signal = new roomcore::CustomSignal();
    roomcore::test::install_hub_recorder();
    return RUN_ALL_TESTS();
}
