// Captures seen from the demo page: the capture hot key's signal, a burst requested by the room,
// and the statistics, each arriving through the real web channel.

#include <gtest/gtest.h>

#include <QWebEngineView>
#include <filesystem>
#include <thread>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/windows/main_window.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/window_fixture.h"

namespace roomcore::test {
namespace {
namespace fs = std::filesystem;

using CapturePageTest = WindowTest;

// The quoted pushes hand the page a script string holding the JSON text.
Json parsed(const Json& pushed) {
    return pushed.is_string() ? Json::parse(pushed.get<std::string>()) : pushed;
}

TEST_F(CapturePageTest, HotKeyCaptureBurstAndStatisticsReachThePage) {
    const fs::path folder = work_dir->path() / "截图";
    config().set("/jp/path", folder.string());
    config().set("/bind/data/rid", 1001);
    config().set("/general/auto_jp_count", 1);
    config().set("/general/auto_jp_interval", 20);
    MainWindow& main = open_main_window();
    QWebEnginePage* page = main.webview->page();

    // The hot-key registrar emits from its own thread.
    std::thread([] { emit signal->set_screen_capture_hot_key_sig(HotKeyEvent{3}); }).join();
    ASSERT_TRUE(wait_until([&] { return !pushes_to(page, "screenCaptureCallback").empty(); }));
    const Json result = parsed(pushes_to(page, "screenCaptureCallback")[0]);
    EXPECT_EQ(result["error"], 0);
    const std::string name = result["data"].get<std::string>();
    EXPECT_EQ(name.rfind("sd-1001-", 0), 0u) << name;
    bool found = false;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found = found || entry.path().filename() == name;
    EXPECT_TRUE(found);

    // The statistics push came first, with type 1; the page's own question gets type 0.
    const Json pushed_info = parsed(pushes_to(page, "getScreenCaptureFolderInfoCallback")[0]);
    EXPECT_EQ(pushed_info["data"]["file"], 1);
    EXPECT_EQ(pushed_info["data"]["type"], 1);
    const PageReply asked = page_call(page, "get_screen_capture_folder_info", Json::array());
    Json answered = Json::parse(asked.value.toString().toStdString());
    EXPECT_EQ(answered["data"]["type"], 0);
    answered["data"]["type"] = 1;
    EXPECT_EQ(answered, pushed_info);

    // A large gift's burst: its start and end, as object literals.
    std::thread([] {
        emit signal->automatic_screen_capture_sig(QStringLiteral("5200-跑车"));
    }).join();
    ASSERT_TRUE(
        wait_until([&] { return pushes_to(page, "autoScreenCaptureStatusCallback").size() >= 2; }));
    const Json burst = pushes_to(page, "autoScreenCaptureStatusCallback");
    EXPECT_EQ(burst[0]["error"], 2103);
    EXPECT_EQ(burst[0]["msg"], "正在自动截屏");
    EXPECT_EQ(burst[1]["error"], 2104);
    EXPECT_EQ(burst[1]["data"]["tag"], "5200-跑车");
    EXPECT_EQ(burst[1]["data"]["id"], burst[0]["data"]["id"]);

    const PageReply path = page_call(page, "get_screen_capture_path", Json::array());
    EXPECT_EQ(path.value.toString().toStdString(), folder.string());
}

}  // namespace
}  // namespace roomcore::test
