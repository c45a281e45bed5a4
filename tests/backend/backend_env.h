#pragma once
// Fixture of the backend client tests: fixed installation settings, the default settings record,
// a fake backend as api_host, a log file whose new lines can be read back decoded.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app/install_settings.h"
#include "core/common/json.h"
#include "tests/fakes/fake_backend.h"
#include "tests/support/log_watch.h"

namespace roomcore::test {

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Log lines written since SetUp (or the last mark()), messages decoded, with their levels.
    std::vector<std::string> new_log_messages() const { return log_.new_messages(); }
    std::vector<std::string> new_log_levels() const { return log_.new_levels(); }
    void mark() { log_.mark(); }

    // The one request that reached `path` (fails the test when there is not exactly one).
    RecordedRequest only_request(const std::string& path) const;

    std::unique_ptr<FakeBackend> backend_;

private:
    LogWatch log_;
};

// A base URL where nothing listens (a port that was just free).
std::string unreachable_base_url();

}  // namespace roomcore::test
