// The startup tests run in a QApplication after the core has been loaded, as the launcher does.
// Started with QRX_STARTUP_PROBE set, this same program instead acts as the launcher with an error
// trigger armed (see probe.h); the process tests start it that way.

#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

#include "core/startup/load_core.h"
#include "tests/startup/load_state.h"
#include "tests/startup/probe.h"

int main(int argc, char** argv) {
    const QByteArray probe = qgetenv(roomcore::test::kProbeEnv);
    if (!probe.isEmpty())
        return roomcore::test::run_probe(argc, argv, probe.toStdString());

    roomcore::load_core();
    roomcore::test::record_load_state();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
