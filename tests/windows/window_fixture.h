#pragma once
// Fixture of the window tests: a fresh settings record, a data root and a working directory of
// their own, a fake backend serving the demo page, and a recorded (not performed) process end.

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "tests/fakes/fake_backend.h"
#include "tests/support/test_env.h"

namespace roomcore {
class MainWindow;
}

namespace roomcore::test {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The backend answers the main page fetch with `html` (the demo page by default).
    void serve_main_page(const std::string& html);
    // Builds the main window (and sets `win`), waiting until the page's bridge is ready when
    // `wait_ready`.
    MainWindow& open_main_window(bool wait_ready = true);
    // Log lines written since SetUp, decoded.
    std::vector<std::string> new_log_lines() const;
    bool logged(const std::string& text) const;

    std::unique_ptr<FakeBackend> backend;
    std::unique_ptr<TempDir> data_root;
    std::unique_ptr<TempDir> work_dir;
    std::unique_ptr<MainWindow> window;
    std::vector<int> process_ends;

private:
    QString old_dir_;
    std::size_t log_lines_at_start_ = 0;
};

}  // namespace roomcore::test
