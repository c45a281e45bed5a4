/*
 * Sets up every protect test: installs the known settings, resets the settings record, opens the
 * log once and marks it, so each test sees only its own new lines.
 */
#include "tests/protect/protect_env.h"

#include "tests/support/test_env.h"

namespace roomcore::test {

void ProtectTest::SetUp() {
    install_test_settings(known_install_settings());
    reset_test_config();
    open_test_log_once();
    mark();
}

void ProtectTest::TearDown() {
    reset_test_config();
}

}  // namespace roomcore::test
