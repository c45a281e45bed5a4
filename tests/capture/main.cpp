// Test program of the capture subsystem: a QApplication on the X display (the grabs need it) and
// the signal hub, whose capture signals the tests record.

#include <gtest/gtest.h>

#include <QApplication>

#include "core/app/custom_signal.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    roomcore::signal = new roomcore::CustomSignal();
    return RUN_ALL_TESTS();
}
