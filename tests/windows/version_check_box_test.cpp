// The version check inside the main window's construction: a failed check and a required update
// that cannot start show their box, which a real key press closes, and the process end follows.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "core/update/update_site.h"
#include "core/windows/main_window.h"
#include "tests/fakes/fake_update_server.h"
#include "tests/support/shown_boxes.h"
#include "tests/windows/window_fixture.h"

namespace roomcore::test {
namespace {

// While it lives: notes the text of every message box the window thread shows, and closes each
// box titled "提示" the way a user does, by focusing it and pressing Enter on the X display.
class KeyPressCloser {
public:
    KeyPressCloser() {
        presser_ = std::thread([this] {
            while (!stop_) {
                const std::string window =
                    first_line("xdotool search --onlyvisible --name '^提示$' 2>/dev/null");
                if (!window.empty())
                    run("xdotool windowfocus --sync " + window + " key Return 2>/dev/null");
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
        });
    }
    ~KeyPressCloser() {
        stop_ = true;
        presser_.join();
    }
    std::vector<std::string> texts() const { return shown_.texts(); }

private:
    static std::string first_line(const std::string& command) {
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            if (std::fgets(buffer, sizeof buffer, pipe))
                out = buffer;
            ::pclose(pipe);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
    static void run(const std::string& command) { first_line(command); }

    ShownBoxes shown_;  // noted on the window thread before the presser can find a box
    std::thread presser_;
    std::atomic<bool> stop_{false};
};

class VersionCheckBoxTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        update::UpdateSite site;
        site.folder = work_dir->path();
        site.data_root = data_root->path();
        site.self_update_available = true;
        update::set_update_site_for_tests(site);
    }
    void TearDown() override {
        update::set_update_site_for_tests(std::nullopt);
        WindowTest::TearDown();
    }
};

TEST_F(VersionCheckBoxTest, RefusedCheckShowsTheBackendMessageThenEnds) {
    backend->on("/api_2.0/ccv",
                FakeBackend::json(FakeBackend::raw_reply(7, "此版本已停用，请下载新版本", "")));
    KeyPressCloser closer;
    open_main_window(false);
    ASSERT_EQ(closer.texts().size(), 1u);
    EXPECT_EQ(closer.texts()[0], "此版本已停用，请下载新版本");
    EXPECT_EQ(process_ends, std::vector<int>{0});
}

TEST_F(VersionCheckBoxTest, RequiredUpdateThatCannotStartShowsTheFatalBoxThenEnds) {
    FakeUpdateServer server;
    server.fail_with_status("QrxUpdate", 404);
    Json answer = FakeBackend::current_version_answer();
    answer["v"] = "2.2.00";
    answer["mv"] = "2.2.00";
    answer["code"] = 2;
    answer["h"] = std::string(32, 'A');
    answer["dl"] = server.base_url() + "/QrxUpdate";
    backend->on("/api_2.0/ccv", FakeBackend::json(FakeBackend::service_reply(0, "", answer)));
    KeyPressCloser closer;
    open_main_window(false);
    ASSERT_EQ(closer.texts().size(), 1u);
    EXPECT_EQ(closer.texts()[0], "自动升级版本2.2.00失败-1，当前版本不可用！请稍候重试！");
    EXPECT_EQ(process_ends, std::vector<int>{0});
    EXPECT_TRUE(logged("自动升级版本2.2.00失败-1，当前版本不可用！请稍候重试！"));
}

TEST_F(VersionCheckBoxTest, CurrentVersionShowsNoBoxAndAsksOnce) {
    KeyPressCloser closer;
    open_main_window(false);
    EXPECT_TRUE(closer.texts().empty());
    EXPECT_TRUE(process_ends.empty());
    EXPECT_EQ(backend->count("/api_2.0/ccv"), 1u);
    // The check comes before the page fetch.
    const auto requests = backend->requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api_2.0/ccv");
    EXPECT_EQ(requests[1].path, "/api_2.0/gih");
}

}  // namespace
}  // namespace roomcore::test
