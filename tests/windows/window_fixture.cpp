/*
 * Gives each window test its own working directory, made current, a process-end hook that records
 * codes instead of ending the process, and a backend route serving the main page; open_main_window
 * builds and registers the window, optionally waiting for the page bridge.
 */
#include "tests/windows/window_fixture.h"

#include <QDir>
#include <QWebEngineView>

#include "core/app/config.h"
#include "core/app/process.h"
#include "core/windows/main_window.h"
#include "core/windows/process_end.h"
#include "tests/windows/page_harness.h"

namespace roomcore::test {

void WindowTest::SetUp() {
    FakeBackendTest::SetUp();
    work_dir = std::make_unique<TempDir>();
    old_dir_ = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(work_dir->path().string()));
    set_process_end([this](int code) { process_ends.push_back(code); });
    serve_main_page(demo_page_html());
}

void WindowTest::TearDown() {
    // Unregisters the main window before destroying it, then undoes the hook and the directory
    // change.
    set_main_window(nullptr);
    window.reset();
    set_process_end(nullptr);
    QDir::setCurrent(old_dir_);
    FakeBackendTest::TearDown();
}

void WindowTest::serve_main_page(const std::string& html) {
    backend->on("/api_2.0/gih", FakeBackend::json(FakeBackend::page_reply(0, "", html)));
}

MainWindow& WindowTest::open_main_window(bool wait_ready) {
    window = std::make_unique<MainWindow>();
    set_main_window(window.get());
    window->show();
    if (wait_ready && window->webview) {
        EXPECT_TRUE(wait_page_ready(window->webview->page()))
            << "the page's bridge never connected";
    }
    return *window;
}

}  // namespace roomcore::test
