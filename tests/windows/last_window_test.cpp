// The end of the program when the last visible window closes while the main window sits in the
// tray: the event loop ends with status 0 and no question, and the program's end that follows
// stops the bot and writes every chat it had queued, as the confirmed quit does.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <vector>

#include "core/app/config.h"
#include "core/bridge/custom_slot.h"
#include "core/common/clock.h"
#include "core/messages/chat_history.h"
#include "core/room/fx_ws_client.h"
#include "core/room/room_threads.h"
#include "core/windows/bot_shutdown.h"
#include "core/windows/main_window.h"
#include "core/windows/process_end.h"
#include "core/windows/window_registry.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/shown_boxes.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/window_fixture.h"

namespace roomcore::test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kRoom = 10001;
constexpr std::int64_t kHostUid = 20002;
constexpr std::int64_t kBotUid = 555;

const std::string kPlainRealtimePage =
    R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>实时数据</body></html>)";

std::string viewer_chat(std::int64_t uid, std::int64_t receiver, const std::string& text) {
    return viewer_chat_frame(kRoom, uid, receiver, "主播", text);
}

// The status that ends the application's loop when nothing else ended it; no end of the program
// uses it.
constexpr int kLoopGaveUp = 7;

// Closes `window` inside the application's own loop, where closing the last visible window ends
// it, and answers the loop's status; a loop still running after a few seconds ends with
// kLoopGaveUp.
int close_inside_application_loop(QWidget* window) {
    QTimer::singleShot(0, window, [window] { window->close(); });
    QTimer give_up;  // gone with this call, so it never ends a later loop
    give_up.setSingleShot(true);
    QObject::connect(&give_up, &QTimer::timeout, [] { QCoreApplication::exit(kLoopGaveUp); });
    give_up.start(5000);
    return QApplication::exec();
}

class LastWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        http.use_as_platform_service_host();
        backend->on("/api_2.0/rai",
                    FakeBackend::json(FakeBackend::service_reply(0, "", {{"data", "收到"}})));
        backend->on("/api_2.0/gihss",
                    FakeBackend::json(FakeBackend::page_reply(0, "", kPlainRealtimePage)));
    }
    void TearDown() override {
        EXPECT_TRUE(end_bot_runs(10s)) << "threads of the run did not end";
        if (realtime_win)
            realtime_win->close();
        WindowTest::TearDown();
    }

    FakePlatformHttp http;
    FakeRoomSocket room;
    FakePlatformRoom platform{http, room};
};

TEST_F(LastWindowTest, ClosingItWhileTheMainWindowIsInTheTrayEndsAsTheConfirmedQuit) {
    set_ready_settings();  // a bound room and a signed-in bot account
    config().set("/token", "tok");
    config().set("/switch/ai_chat", 1);
    MainWindow& main = open_main_window();
    ASSERT_EQ(slot->start_robot(QString()), QStringLiteral("正在启动。。。"));
    // The history store opens on its own thread once the bot is in the room.
    ASSERT_TRUE(wait_until([] {
        const auto ws = live_client();
        return ws && ws->history_open.load();
    }));

    // A burst of chat, then a question to the bot: once its answer arrives, the bot has read
    // every chat before it and queued its record (frames are handled in order).
    constexpr int kBurst = 60;
    for (int i = 0; i < kBurst; ++i)
        room.push(viewer_chat(1000 + i, kHostUid, "弹幕" + std::to_string(i)));
    room.push(viewer_chat(2, kBotUid, "机器人在吗"));
    ASSERT_TRUE(
        room.wait_for_frame([](const RoomFrameRecord& f) { return chat_text(f) == "收到"; }, 20s));

    main.on_icon_clicked(QSystemTrayIcon::DoubleClick);
    ASSERT_FALSE(main.isVisible());
    ASSERT_EQ(slot->open_realtime_win(QString()), QStringLiteral("正在打开实时窗口"));
    QMainWindow* realtime = realtime_win;
    ASSERT_TRUE(wait_until([&] { return realtime->isVisible(); }));

    std::vector<int> ends;
    bool stopped_in_time = false;
    set_process_end([&](int code) {
        stopped_in_time = stop_bot_before_exit();
        ends.push_back(code);
    });
    const ShownBoxes answerer(QMessageBox::No);

    const int status = close_inside_application_loop(realtime);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(answerer.count(), 0);
    EXPECT_EQ(realtime_win, nullptr);
    // What the start-up does once its loop has ended.
    end_process(status);
    EXPECT_EQ(ends, std::vector<int>{0});
    EXPECT_TRUE(stopped_in_time);
    EXPECT_EQ(config().get("/status"), Json(2));
    EXPECT_EQ(room_threads_alive(), 0);
    EXPECT_EQ(stored_chat_count(), Json(kBurst + 1));
}

// Hiding to the tray gives the main window a window type that Qt no longer counts among the
// windows that keep the program running; each way back into view must make it count again.
// Otherwise closing a secondary window ends the loop, which closes every window: the main window
// then asks the exit question out of the blue, and a "Yes" ends the program.
enum class WayBack { TrayDoubleClick, AnotherStart };

class BackFromTheTrayTest : public LastWindowTest, public ::testing::WithParamInterface<WayBack> {};

TEST_P(BackFromTheTrayTest, ClosingASecondaryWindowKeepsTheProgramRunning) {
    config().set("/token", "tok");  // the real-time window is for a signed-in host
    MainWindow& main = open_main_window();

    main.on_icon_clicked(QSystemTrayIcon::DoubleClick);
    ASSERT_FALSE(main.isVisible());
    if (GetParam() == WayBack::TrayDoubleClick)
        main.on_icon_clicked(QSystemTrayIcon::DoubleClick);
    else
        slot->center_display_main_window();
    ASSERT_TRUE(wait_until([&main] { return main.isVisible(); }));

    ASSERT_EQ(slot->open_realtime_win(QString()), QStringLiteral("正在打开实时窗口"));
    QMainWindow* realtime = realtime_win;
    ASSERT_TRUE(wait_until([&] { return realtime->isVisible(); }));
    const ShownBoxes answerer(QMessageBox::Yes);
    EXPECT_EQ(close_inside_application_loop(realtime), kLoopGaveUp);
    EXPECT_EQ(answerer.count(), 0);
    EXPECT_EQ(process_ends, std::vector<int>{});
    EXPECT_EQ(realtime_win, nullptr);
    EXPECT_TRUE(main.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Ways, BackFromTheTrayTest,
                         ::testing::Values(WayBack::TrayDoubleClick, WayBack::AnotherStart),
                         [](const ::testing::TestParamInfo<WayBack>& info) {
                             return info.param == WayBack::TrayDoubleClick ? "TrayDoubleClick"
                                                                           : "AnotherStart";
                         });

}  // namespace
}  // namespace roomcore::test
