#pragma once
// Fixture of the backend client tests: fixed installation settings, the default settings record,
// a fake backend as api_host, a log file whose new lines can be read back decoded.

#include <memory>
#include <string>
#include <vector>

#include "core/app/install_settings.h"
#include "core/common/json.h"
#include "tests/fakes/fake_backend.h"
#include "tests/support/known_settings_fixture.h"

namespace roomcore::test {

class BackendTest : public KnownSettingsTest {
protected:
    BackendTest() : KnownSettingsTest(kMac) {}

    void SetUp() override;
    void TearDown() override;

    // The one request that reached `path` (fails the test when there is not exactly one).
    RecordedRequest only_request(const std::string& path) const;

    std::unique_ptr<FakeBackend> backend_;

    static constexpr const char* kMac = "00000a0b0c0d";
};

// A base URL where nothing listens (a port that was just free).
std::string unreachable_base_url();

}  // namespace roomcore::test
