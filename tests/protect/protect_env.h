#pragma once
// Fixed installation settings whose known answers were computed once with the openssl and md5sum
// command-line tools and Python, plus a log file to check logged lines against.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/known_settings.h"
#include "tests/support/log_watch.h"

namespace roomcore::test {

// Installs the known settings, resets the settings record to its defaults and makes sure a log
// file is open (once per process, in a temporary data root).
class ProtectTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Log lines written since SetUp (or since the last mark()), messages decoded.
    std::vector<std::string> new_log_messages() const { return log_.new_messages(); }
    // Levels of those lines ("INFO", "ERROR", ...), in the same order.
    std::vector<std::string> new_log_levels() const { return log_.new_levels(); }
    void mark() { log_.mark(); }

private:
    LogWatch log_;
};

}  // namespace roomcore::test
