#include "tests/windows/window_fixture.h"

#include <QDir>
#include <QWebEngineView>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/process.h"
#include "core/common/http_client.h"
#include "core/protect/log_transform.h"
#include "core/windows/main_window.h"
#include "tests/support/log_decode.h"
#include "tests/windows/page_harness.h"

namespace roomcore::test {
namespace {

// One answered request makes sure the fake's accept loop runs before the test may stop it: a stop
// that comes while its listening thread is still starting can leave that thread waiting for good.
void settle(FakeBackend& fake) {
    try {
        http::get(fake.base_url() + "/settle", {}, 5);
    } catch (const std::exception&) {
    }
    fake.clear_requests();
}

// One data root and log file for the whole test program.
TempDir& shared_data_root() {
    static TempDir dir;
    return dir;
}

}  // namespace

void WindowTest::SetUp() {
    install_test_settings();
    backend = std::make_unique<FakeBackend>();
    reset_test_config();
    backend->use_as_api_host();
    settle(*backend);
    static bool logger_ready = false;
    process().app_data_path = shared_data_root().path();
    if (!logger_ready) {
        set_log_name_transform(&text_transform);
        load_logger();
        logger_ready = true;
    }
    data_root = std::make_unique<TempDir>();
    process().app_data_path = data_root->path();
    work_dir = std::make_unique<TempDir>();
    old_dir_ = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(work_dir->path().string()));
    set_process_end([this](int code) { process_ends.push_back(code); });
    log_lines_at_start_ = read_log_lines().size();
    serve_main_page(demo_page_html());
}

void WindowTest::TearDown() {
    win = nullptr;
    window.reset();
    set_process_end(nullptr);
    QDir::setCurrent(old_dir_);
    backend.reset();
}

void WindowTest::serve_main_page(const std::string& html) {
    backend->on("/api_2.0/gih", FakeBackend::json(FakeBackend::page_reply(0, "", html)));
}

MainWindow& WindowTest::open_main_window(bool wait_ready) {
    window = std::make_unique<MainWindow>();
    win = window.get();
    window->show();
    if (wait_ready && window->webview) {
        EXPECT_TRUE(wait_page_ready(window->webview->page()))
            << "the page's bridge never connected";
    }
    return *window;
}

std::vector<std::string> WindowTest::new_log_lines() const {
    std::vector<std::string> lines = read_log_lines();
    std::vector<std::string> decoded;
    for (std::size_t i = log_lines_at_start_; i < lines.size(); ++i) {
        const std::optional<std::string> message = decode_log_line_message(lines[i]);
        decoded.push_back(message ? *message : lines[i]);
    }
    return decoded;
}

bool WindowTest::logged(const std::string& text) const {
    for (const std::string& line : new_log_lines()) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace roomcore::test
