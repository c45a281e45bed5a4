#pragma once
// Base fixture of tests whose known answers rest on the fixed installation settings: those settings
// installed, the settings record at its defaults, and a log file (one per test program) whose new
// lines can be read back decoded.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/known_settings.h"
#include "tests/support/log_watch.h"

namespace roomcore::test {

class KnownSettingsTest : public ::testing::Test {
protected:
    // `log_mac` names the log file when this fixture opens the program's log first.
    explicit KnownSettingsTest(std::string log_mac = "001122334455");

    void SetUp() override;
    void TearDown() override;

    // Log lines written since SetUp (or since the last mark()), messages decoded.
    std::vector<std::string> new_log_messages() const { return log_.new_messages(); }
    // Levels of those lines ("INFO", "ERROR", ...), in the same order.
    std::vector<std::string> new_log_levels() const { return log_.new_levels(); }
    void mark() { log_.mark(); }

private:
    std::string log_mac_;
    LogWatch log_;
};

}  // namespace roomcore::test
