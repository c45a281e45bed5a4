#pragma once
// Base fixture of tests that run against a fake backend: fresh test settings, the default settings
// record with the fake as api_host, a data root of their own, and the log lines written during the
// test (one log file for the whole test program).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/fake_backend.h"
#include "tests/support/log_watch.h"
#include "tests/support/test_env.h"

namespace roomcore::test {

class FakeBackendTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Log lines written since SetUp, decoded.
    std::vector<std::string> new_log_lines() const { return log_.new_messages(); }
    // The same with each line's level and form (transformed or plain), as written.
    std::vector<LoggedLine> new_logged_lines() const { return log_.new_lines(); }
    // How many new log lines hold `text`.
    int log_count(const std::string& text) const;

    std::unique_ptr<FakeBackend> backend;
    std::unique_ptr<TempDir> data_root;

private:
    LogWatch log_;
};

}  // namespace roomcore::test
