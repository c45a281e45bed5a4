// Capture slots seen from the bridge: the capture folder restored at sign-in, slot answers and
// the pushes to the main page.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/app/config.h"
#include "core/app/process.h"
#include "core/backend/saved_login.h"
#include "core/bridge/custom_slot.h"
#include "core/bridge/main_window_hooks.h"
#include "core/capture/capture_folder.h"
#include "tests/bridge/slot_fixture.h"

namespace roomcore::test {
namespace {
namespace fs = std::filesystem;

class CaptureSlotsTest : public SlotTest {
protected:
    void SetUp() override {
        SlotTest::SetUp();
        old_home_ = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString((data_root->path() / "home").string()));
        backend->on("/api_2.0/rl",
                    FakeBackend::json(FakeBackend::service_reply(
                        0, "",
                        {{"userInfo", {{"id", 7}, {"currentTime", 1765700000}, {"token", "t"}}},
                         {"ls", Json::object()}})));
    }
    void TearDown() override {
        qputenv("HOME", old_home_);
        SlotTest::TearDown();
    }
    void sign_in(const std::string& user) {
        const Json request = {{"username", user}, {"password", "pw"}, {"remember", false}};
        ASSERT_EQ(reply_of(slot->login_acc(QString::fromStdString(request.dump())))["error"], 0);
    }
    // Leaves a capture-folder record in the per-user folder of `user`.
    void record_for(const std::string& user, const fs::path& folder) {
        const fs::path scc = process().app_data_path / backend::user_folder_name(user) / "scc";
        fs::create_directories(scc);
        std::ofstream(scc / "fp") << capture::encode_folder_record(folder.string());
    }

private:
    QByteArray old_home_;
};

TEST_F(CaptureSlotsTest, SignInRestoresTheCaptureFolderOncePerRun) {
    const fs::path first = data_root->path() / "first-choice";
    const fs::path second = data_root->path() / "second-choice";
    fs::create_directories(first);
    fs::create_directories(second);
    record_for("13800000001", first);
    record_for("13800000002", second);

    EXPECT_EQ(config().get("/jp/path"), "");
    sign_in("13800000001");
    EXPECT_EQ(config().get("/jp/path"), first.string());
    EXPECT_EQ(slot->get_screen_capture_path().toStdString(), first.string());

    // Another account moves the record folder, but the folder in force stays.
    sign_in("13800000002");
    EXPECT_EQ(
        config().get("/jp/config_path"),
        (process().app_data_path / backend::user_folder_name("13800000002") / "scc").string());
    EXPECT_EQ(config().get("/jp/path"), first.string());
}

TEST_F(CaptureSlotsTest, SignInWithoutARecordUsesTheDefaultFolder) {
    sign_in("13800000003");
    EXPECT_EQ(config().get("/jp/path"), capture::default_capture_folder());
    EXPECT_FALSE(fs::exists(capture::default_capture_folder()));
}

TEST_F(CaptureSlotsTest, SlotsAnswerInTheirOwnForms) {
    config().set("/jp/path", (data_root->path() / "captures").string());
    EXPECT_EQ(reply_of(slot->get_screen_capture_folder_info()), Json({{"error", 0},
                                                                      {"msg", ""},
                                                                      {"data",
                                                                       {{"folder", 0},
                                                                        {"file", 0},
                                                                        {"size", 0},
                                                                        {"remind_size", 2048},
                                                                        {"warn_size", 5120},
                                                                        {"type", 0}}}}));
    EXPECT_EQ(slot->clear_screen_capture_cache(), QStringLiteral("ok"));
    config().set("/jp/path", "");
    EXPECT_EQ(slot->open_screen_capture_path(), QStringLiteral("error"));
}

// The main page as the pushes see it: the scripts run in it, in order.
class PageScripts : public MainWindowHooks {
public:
    void run_page_script(const QString& script, std::shared_ptr<void>) override {
        scripts.push_back(script.toStdString());
    }
    void center() override {}
    std::vector<std::string> scripts;
};

// The three capture pushes hand their JSON to the page: the folder statistics and the capture
// status inside a quoted script string, the burst status as an object literal. Characters outside
// ASCII travel as \u escapes, and a quote in a value cannot end the string early.
TEST_F(CaptureSlotsTest, PushesRunTheirCallbacksInTheMainPage) {
    PageScripts page;
    set_main_window_hooks(&page);
    config().set("/jp/path", (data_root->path() / "captures").string());
    slot->update_screen_capture_folder_info();
    EXPECT_EQ(slot->update_screen_capture_status(
                  QString::fromStdString(R"({"error": 0, "msg": "截图成功", "data": "it's"})")),
              QStringLiteral("ok"));
    EXPECT_EQ(slot->update_auto_screen_capture_status(QString::fromStdString(
                  R"({"error": 2103, "msg": "自动截图开始", "data": "520-火箭"})")),
              QStringLiteral("ok"));
    set_main_window_hooks(nullptr);
    EXPECT_EQ(
        page.scripts,
        (std::vector<std::string>{
            R"(getScreenCaptureFolderInfoCallback('{"error": 0, "msg": "", "data": {"folder": 0, "file": 0, "size": 0, "remind_size": 2048, "warn_size": 5120, "type": 1}}'))",
            R"(screenCaptureCallback('{"error": 0, "msg": "\\u622a\\u56fe\\u6210\\u529f", "data": "it\'s"}'))",
            R"(autoScreenCaptureStatusCallback({"error": 2103, "msg": "\u81ea\u52a8\u622a\u56fe\u5f00\u59cb", "data": "520-\u706b\u7bad"}))",
        }));
}

}  // namespace
}  // namespace roomcore::test
