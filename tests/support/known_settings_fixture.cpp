/*
 * Before each test, installs the fixed settings, resets the configuration, opens the program's log
 * once for the whole program and marks it; after each test, resets the configuration again.
 */
#include "tests/support/known_settings_fixture.h"

#include <utility>

#include "tests/support/test_env.h"

namespace roomcore::test {

KnownSettingsTest::KnownSettingsTest(std::string log_mac) : log_mac_(std::move(log_mac)) {}

void KnownSettingsTest::SetUp() {
    install_test_settings(known_install_settings());
    reset_test_config();
    open_test_log_once(log_mac_);
    // Marking last means that lines written during setup itself are not reported as the test's
    // own.
    mark();
}

void KnownSettingsTest::TearDown() {
    reset_test_config();
}

}  // namespace roomcore::test
