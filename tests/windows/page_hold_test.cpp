// The bot never waits on its page: while the main page runs no script (it holds an alert, its
// renderer hangs or has ended) and as much waits for it as the hub's backlog holds, the room
// closes the connection twice and the bot comes back each time, and the capture hot key acts;
// while a room keeps asking for captures and voice announcements, they go on, and what waits for
// the page stays within its bound. Once a page runs again, the pushes flow to it.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWebEngineView>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/hub_backlog.h"
#include "core/audio/hot_keys.h"
#include "core/platform/global_hot_key.h"
#include "core/protect/cipher.h"
#include "core/room/bot_control.h"
#include "core/windows/main_window.h"
#include "tests/fakes/fake_platform_room.h"
#include "tests/fakes/fake_room_socket.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/test_audio.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/secondary_fixture.h"

namespace roomcore::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Json kRunning = {{"code", 0}, {"msg", "运行中"}};
constexpr const char* kSpeechPath = "/api_2.0/rtts";

// What a room sends: a private chat to the bot (a notice for the page), a viewer's entry (a
// voice announcement) and a large gift to the host (a capture burst).
std::string private_chat(int i) {
    return R"({"cmd":501,"content":{"time":1,"roomid":10001,"content":{"senderid":4242,)"
           R"("sendername":"路人","receiverid":555,"receivername":"场控","chatmsg":"在吗)" +
           std::to_string(i) + R"(","issecrect":1}}})";
}
std::string entry(int i) {
    return R"({"cmd":201,"content":{"ext":"","content":{"userid":)" + std::to_string(100000 + i) +
           R"(,"richlevel":1,"nickname":"观众)" + std::to_string(i) + R"(","wellcomes":"w"}}})";
}
std::string large_gift(int i) {
    return R"({"cmd":601,"offset":)" + std::to_string(i) +
           R"(,"msgId":"m","rpt":0,"content":{"time":1,"senderid":4242,"pvalue":5200,)"
           R"("content":{"giftid":1,"sendername":"s","num":1,"giftname":"跑车","receiverid":20002,)"
           R"("roomid":10001,"receiverkgid":1,"receivername":"r","senderrichlevel":1}}})";
}

class PageHoldTest : public SecondaryWindowTest {
protected:
    void SetUp() override {
        SecondaryWindowTest::SetUp();
        if (!platform::global_hot_keys_available())
            GTEST_SKIP() << "no X display";
        room_platform = std::make_unique<FakePlatformRoom>(*platform, room);
        set_bound_room_and_bot_account();
        capture_folder = work_dir->path() / "截图";
        config().set("/jp/path", capture_folder.string());
    }

    void TearDown() override {
        if (stopped_renderer > 0)
            ::kill(static_cast<pid_t>(stopped_renderer), SIGKILL);
        EXPECT_TRUE(end_bot_runs(10s)) << "threads of the run did not end";
        audio::reset_hot_keys_for_tests();
        room_platform.reset();
        SecondaryWindowTest::TearDown();
        // Nothing this test left waits for a later test's page.
        EXPECT_TRUE(wait_until([] { return hub_backlog().sizes().waiting == 0; }, 10s));
    }

    // The main page, the bot running on the room's first connection and the capture key bound.
    QWebEnginePage* open_and_start() {
        MainWindow& main = open_main_window();
        EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
        EXPECT_TRUE(bot_runs_on(1));
        const Json keys = Json::array({{{"id", 0},
                                        {"hs", audio::kScreenCaptureHotKeyName},
                                        {"name", "截屏"},
                                        {"hk", "ctrl+shift+F3"}}});
        EXPECT_EQ(audio::set_audio_hot_key(keys.dump()), "ok");
        return main.webview->page();
    }

    bool bot_runs_on(std::size_t connections) {
        return wait_until(
            [&] {
                return room.connection_count() == connections &&
                       config().value<int>("/status", -1) == 0;
            },
            20s);
    }

    // As much as the backlog holds waits for the page: a flood of room notices, each pushed as
    // the room's client thread pushes them (refused past the ceiling), handed over and waiting
    // for the page.
    static void fill_the_backlog() {
        const auto full = [] {
            const HubBacklog::Sizes sizes = hub_backlog().sizes();
            return sizes.for_page == HubBacklog::kMostForPage &&
                   sizes.at_page == HubBacklog::kMostAtPage;
        };
        for (int round = 0; round < 3 && !full(); ++round) {
            std::thread([] {
                for (int i = 0; i < 300; ++i) {
                    hub_backlog().put(&CustomSignal::update_robot_status_sig,
                                      QStringLiteral(R"({"code": 1, "msg": "积压%1"})").arg(i),
                                      HubBacklog::Waiting::Counted);
                }
            }).join();
            // Everything handed over; what the page has no place for waits.
            wait_until([] {
                const HubBacklog::Sizes sizes = hub_backlog().sizes();
                return sizes.waiting == sizes.for_page;
            });
        }
        EXPECT_TRUE(full());
    }

    // The room closes the connection; the bot comes back on the next.
    void lose_the_connection_and_come_back(std::size_t connections) {
        room.close(4000, QStringLiteral("bye"));
        EXPECT_TRUE(bot_runs_on(connections + 1)) << "after loss " << connections;
    }

    std::size_t captures() const {
        std::size_t files = 0;
        std::error_code ignored;
        if (fs::exists(capture_folder, ignored)) {
            for (const auto& entry : fs::recursive_directory_iterator(capture_folder))
                files += entry.is_regular_file() ? 1 : 0;
        }
        return files;
    }

    // The capture key acts: a capture of the desktop is saved.
    void press_the_capture_key() {
        const std::size_t before = captures();
        ASSERT_EQ(std::system("xdotool key ctrl+shift+F3"), 0);
        EXPECT_TRUE(wait_until([&] { return captures() > before; }, 10s)) << "no capture";
    }

    // Voice announcements of entries, spoken on SDL's dummy device with clips from the backend's
    // speech service, and one capture for each burst a large gift starts.
    void announce_entries_and_capture_gifts() {
        config().set("/switch/tts", 1);
        config().set("/switch/tts_level", 0);
        config().set("/sound/output", "System audio output device");
        config().set("/general/auto_jp_count", 1);
        config().set("/general/auto_jp_interval", 20);
        backend->on(kSpeechPath, [clip = base64_encode(make_wav(0.05))](const RecordedRequest&) {
            return FakeBackend::json(Json({{"error", 0}, {"data", clip}}).dump());
        });
    }

    FakeRoomSocket room;
    std::unique_ptr<FakePlatformRoom> room_platform;
    fs::path capture_folder;
    qint64 stopped_renderer = 0;
};

// The page shows an alert (Qt's default: a modal message box, whose own event loop runs this
// thread's events) and is left so; the renderer runs no script until it is dismissed.
TEST_F(PageHoldTest, AnAlertThePageHolds) {
    QWebEnginePage* page = open_and_start();
    bool held = false;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        look.stop();
        fill_the_backlog();
        for (std::size_t loss = 1; loss <= 2 && !HasFailure(); ++loss) {
            lose_the_connection_and_come_back(loss);
            press_the_capture_key();
        }
        // The page ran nothing meanwhile.
        EXPECT_EQ(hub_backlog().sizes().at_page, HubBacklog::kMostAtPage);
        held = true;
        box->done(QMessageBox::Ok);
    });
    look.start();
    page->runJavaScript(QStringLiteral("setTimeout(() => alert('请稍候'), 0)"));
    ASSERT_TRUE(wait_until([&] { return held; }, 180s)) << "the alert never came";

    // Dismissed, the page runs what waited, in order: the status of the third connection last.
    ASSERT_TRUE(wait_until([] { return hub_backlog().sizes().waiting == 0; }, 60s));
    ASSERT_TRUE(wait_until([&] {
        const Json statuses = pushes_to(page, "updateRobotStatusCallback");
        return !statuses.empty() && statuses.back() == kRunning;
    }));
}

// The renderer hangs (stopped), then ends (killed): the scripts handed to it are given up, the
// page is loaded again and takes the pushes made after. Ended again within a minute, the page is
// loaded again only when the minute is over, and pushes do not wait for it meanwhile.
TEST_F(PageHoldTest, ARendererThatHangsThenEndsTwice) {
    QWebEnginePage* page = open_and_start();
    stopped_renderer = page->renderProcessPid();
    ASSERT_GT(stopped_renderer, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(stopped_renderer), SIGSTOP), 0);
    fill_the_backlog();
    lose_the_connection_and_come_back(1);
    press_the_capture_key();

    ASSERT_EQ(::kill(static_cast<pid_t>(stopped_renderer), SIGKILL), 0);
    stopped_renderer = 0;
    ASSERT_TRUE(wait_until([&] { return logged("主页面渲染进程已结束(被终止，退出码9)"); }));
    lose_the_connection_and_come_back(2);
    press_the_capture_key();

    // The page has loaded again and nothing waits for it: the pushes flow to it.
    ASSERT_TRUE(wait_page_ready(page));
    EXPECT_EQ(log_count("主页面渲染进程已结束(被终止，退出码9)，重新加载主页面"), 1);
    ASSERT_TRUE(wait_until([] { return hub_backlog().sizes().waiting == 0; }, 30s));
    std::thread([] {
        hub_backlog().put(&CustomSignal::update_robot_status_sig,
                          QString::fromStdString(kRunning.dump()), HubBacklog::Waiting::Kept);
    }).join();
    ASSERT_TRUE(wait_until([&] {
        const Json statuses = pushes_to(page, "updateRobotStatusCallback");
        return !statuses.empty() && statuses.back() == kRunning;
    }));

    const qint64 second_renderer = page->renderProcessPid();
    ASSERT_GT(second_renderer, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(second_renderer), SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return logged("秒后重新加载主页面"); }));
    EXPECT_EQ(log_count("主页面渲染进程已结束(被终止，退出码9)，"), 2);
    std::thread([] {
        hub_backlog().put(&CustomSignal::update_robot_status_sig,
                          QString::fromStdString(kRunning.dump()), HubBacklog::Waiting::Kept);
    }).join();
    EXPECT_TRUE(wait_until([] { return hub_backlog().sizes().waiting == 0; }, 10s));
    wait_until([] { return false; }, 2s);
    EXPECT_EQ(page->renderProcessPid(), 0) << "loaded again within the minute";
}

// The renderer hangs while the room keeps sending private chats to the bot, entries and large
// gifts, and closes the connection now and then: the page's line fills, yet captures and voice
// announcements go on in every stretch of the hold, and what waits for the page stays within its
// bound (at most one status of each of the hub's kinds beyond it). Running again, the page ends
// on the bot's current state.
TEST_F(PageHoldTest, CapturesAndVoiceGoOnWhileThePageIsHeld) {
    announce_entries_and_capture_gifts();
    QWebEnginePage* page = open_and_start();
    stopped_renderer = page->renderProcessPid();
    ASSERT_GT(stopped_renderer, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(stopped_renderer), SIGSTOP), 0);
    hub_backlog().reset_most_for_tests();

    // Stretches of 3 s, counted from the first in which the page's line is full.
    constexpr auto kStretch = 3s;
    constexpr int kStretchesAfterFull = 3;
    struct Stretch {
        std::size_t captures = 0;
        std::size_t spoken = 0;
    };
    std::vector<Stretch> after_full;
    std::optional<std::chrono::steady_clock::time_point> full_at;
    Stretch at_start{captures(), backend->count(kSpeechPath)};
    const auto began = std::chrono::steady_clock::now();
    auto next_gift = began;
    auto next_close = began + 4s;
    std::size_t closes = 0;
    for (int i = 0; after_full.size() < kStretchesAfterFull; ++i) {
        const auto now = std::chrono::steady_clock::now();
        ASSERT_LT(now - began, 120s) << "the page's line never filled";
        room.push(private_chat(i));
        room.push(entry(i));
        if (now >= next_gift) {
            room.push(large_gift(i));
            next_gift = now + 1100ms;
        }
        // Closed only once the bot runs on the last connection, so each close is a loss.
        if (now >= next_close && room.connection_count() == closes + 1 && run_status() == 0) {
            room.close(4000, QStringLiteral("bye"));
            ++closes;
            next_close = now + 4s;
        }
        if (!full_at && hub_backlog().sizes().for_page >= HubBacklog::kMostForPage) {
            full_at = now;
            at_start = {captures(), backend->count(kSpeechPath)};
        }
        if (full_at && now - *full_at >= kStretch * static_cast<int>(after_full.size() + 1)) {
            after_full.push_back(
                {captures() - at_start.captures, backend->count(kSpeechPath) - at_start.spoken});
            at_start = {captures(), backend->count(kSpeechPath)};
        }
        wait_until([] { return false; }, 20ms);
    }
    EXPECT_GE(closes, 2u);
    for (std::size_t n = 0; n < after_full.size(); ++n) {
        EXPECT_GE(after_full[n].captures, 1u) << "no capture in stretch " << n;
        EXPECT_GE(after_full[n].spoken, 1u) << "no announcement in stretch " << n;
    }
    const HubBacklog::Sizes held = hub_backlog().sizes();
    EXPECT_LE(held.most_for_page, HubBacklog::kMostForPage + 16);
    EXPECT_LE(held.most_for_page_bytes, HubBacklog::kMostForPageBytes + (64u << 10));

    // Running again, the page takes what waited and ends on the bot's state.
    ASSERT_EQ(::kill(static_cast<pid_t>(stopped_renderer), SIGCONT), 0);
    stopped_renderer = 0;
    EXPECT_TRUE(bot_runs_on(closes + 1));
    ASSERT_TRUE(wait_until([] { return hub_backlog().sizes().waiting == 0; }, 60s));
    EXPECT_TRUE(wait_until([&] {
        const Json statuses = pushes_to(page, "updateRobotStatusCallback");
        return !statuses.empty() && statuses.back() == kRunning;
    }));
}

}  // namespace
}  // namespace roomcore::test
