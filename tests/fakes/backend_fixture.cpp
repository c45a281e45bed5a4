/*
 * Prepares each fake-backend test in a fixed order (settings, backend, config, data root, log
 * mark) and counts matching log lines written since then.
 */
#include "tests/fakes/backend_fixture.h"

#include "core/app/process.h"

namespace roomcore::test {

void FakeBackendTest::SetUp() {
    install_test_settings();
    backend = std::make_unique<FakeBackend>();
    reset_test_config();
    backend->use_as_api_host();
    backend->settle();
    open_test_log_once(process().mac);
    data_root = std::make_unique<TempDir>();
    process().app_data_path = data_root->path();
    log_.mark();
}

void FakeBackendTest::TearDown() {
    backend.reset();
}

// Counts matching lines, not occurrences: a line that holds `text` twice counts once.
int FakeBackendTest::log_count(const std::string& text) const {
    int count = 0;
    for (const std::string& line : new_log_lines()) {
        if (line.find(text) != std::string::npos)
            ++count;
    }
    return count;
}

}  // namespace roomcore::test
