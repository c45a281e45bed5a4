#pragma once
// Fixture of the window tests: a fresh settings record, a data root and a working directory of
// their own, a fake backend serving the demo page, and a recorded (not performed) process end.

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "tests/fakes/backend_fixture.h"

namespace roomcore {
class MainWindow;
}

namespace roomcore::test {

class WindowTest : public FakeBackendTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The backend answers the main page fetch with `html` (the demo page by default).
    void serve_main_page(const std::string& html);
    // Builds the main window (and sets `win`), waiting until the page's bridge is ready when
    // `wait_ready`.
    MainWindow& open_main_window(bool wait_ready = true);
    bool logged(const std::string& text) const { return log_count(text) > 0; }

    std::unique_ptr<TempDir> work_dir;
    std::unique_ptr<MainWindow> window;
    std::vector<int> process_ends;

private:
    QString old_dir_;
};

}  // namespace roomcore::test
