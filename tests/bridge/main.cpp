// Test program of the bridge slots: an application object, the bridge object and the signal hub
// wired like the core's load does; no window (pushes without a main window are dropped and logged).

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/app/custom_signal.h"
#include "core/bridge/custom_slot.h"
#include "core/startup/signal_wiring.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    roomcore::slot = new roomcore::CustomSlot();
    roomcore::signal = new roomcore::CustomSignal();
    roomcore::connect_hub_at_load(roomcore::signal, roomcore::slot);
    return RUN_ALL_TESTS();
}
