#pragma once
// Fixture of the slot tests: test settings, a fresh settings record, a data root of its own, a
// fake backend, and the log lines written during the test.

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "tests/fakes/fake_backend.h"
#include "tests/support/test_env.h"

namespace roomcore::test {

class SlotTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<std::string> new_log_lines() const;
    // How many new log lines hold `text`.
    int logged(const std::string& text) const;
    static Json reply_of(const QString& text);

    std::unique_ptr<FakeBackend> backend;
    std::unique_ptr<TempDir> data_root;

private:
    std::size_t log_lines_at_start_ = 0;
};

}  // namespace roomcore::test
