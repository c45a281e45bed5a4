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

namespace roomcore::test {

// Keys (hex): api 2b7e151628aed2a6abf7158809cf4f3c, api IV 000102030405060708090a0b0c0d0e0f,
// web IV f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff, page feffe9928665731c6d6a8f9467308308,
// pd 8e73b0f7da0e6452c810f32b809079e5, pd IV 101112131415161718191a1b1c1d1e1f,
// eup 00112233445566778899aabbccddeeff; api salt "ApiSalt#10".
InstallSettings backend_test_settings();

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Log lines written since SetUp (or the last mark()), messages decoded, with their levels.
    std::vector<std::string> new_log_messages() const;
    std::vector<std::string> new_log_levels() const;
    void mark();

    // The one request that reached `path` (fails the test when there is not exactly one).
    RecordedRequest only_request(const std::string& path) const;

    std::unique_ptr<FakeBackend> backend_;

private:
    std::size_t log_lines_at_mark_ = 0;
};

// A base URL where nothing listens (a port that was just free).
std::string unreachable_base_url();

}  // namespace roomcore::test
