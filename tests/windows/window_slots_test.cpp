// Closing every secondary window (from the page and with the main window), and the hand-over of
// web addresses to the desktop's URL opener.

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QUrl>

#include "core/app/config.h"
#include "core/bridge/custom_slot.h"
#include "core/bridge/window_host.h"
#include "core/windows/main_window.h"
#include "core/windows/window_registry.h"
#include "tests/support/fake_desktop_opener.h"
#include "tests/support/inheritable_descriptors.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/secondary_fixture.h"

namespace roomcore::test {
namespace {

// Serves the realtime and web-data pages, sets a token and page values, and signs in and binds the
// bot so every opening slot can succeed.
class WindowSlotsTest : public SecondaryWindowTest {
protected:
    void SetUp() override {
        SecondaryWindowTest::SetUp();
        backend->on("/api_2.0/gihss",
                    FakeBackend::json(FakeBackend::page_reply(0, "", "<p>rt</p>")));
        backend->on("/api_2.0/page",
                    ScriptedReply{200, "<p>web</p>", "text/html; charset=utf-8", {}});
        config().set("/token", "tok");
        config().set("/web_ls", Json{{"k", "v"}});
        sign_in_bot_and_bind(11, 22);
        config().set("/robot/login", 0);
    }

    // Every kind of secondary window, opened through the page's slots.
    void open_all() {
        // /robot/login is 0 for the realtime, web and login calls and 1 for the room call, the
        // values under which each call gives the asserted answer.
        config().set("/robot/login", 0);
        ASSERT_EQ(slot->open_realtime_win(QString()), QStringLiteral("正在打开实时窗口"));
        ASSERT_EQ(
            slot->open_qrx_web_data(QString::fromStdString(backend->base_url() + "/api_2.0/page")),
            QStringLiteral("正在打开网页数据"));
        ASSERT_EQ(slot->login_robot(), QStringLiteral("正在打开登录页"));
        config().set("/robot/login", 1);
        ASSERT_EQ(slot->open_live_room(), QStringLiteral("正在打开房间"));
    }
    // True only when all four registry slots are null and no other sub-window remains.
    static bool all_empty() {
        return !login_win && !live_room_win && !realtime_win && !qrx_web_win &&
               sub_window_list.isEmpty();
    }
};

// With nothing open the call is a no-op that answers with an empty string; with every window open
// it empties the registry but leaves the main window shown and the process running.
TEST_F(WindowSlotsTest, CloseOtherWinClosesEverySecondaryWindowAndLeavesTheMainWindow) {
    EXPECT_EQ(slot->close_other_win(QString()), QString());  // nothing open: nothing happens

    MainWindow& main = open_main_window(false);
    open_all();
    EXPECT_EQ(slot->close_other_win(QString()), QString());
    EXPECT_TRUE(all_empty());
    // Lets pending events run, so the main window's visibility is checked after the closes have
    // finished.
    settle_events();
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(process_ends.empty());

    // Each opening call builds a new window afterwards.
    open_all();
    EXPECT_FALSE(all_empty());
}

TEST_F(WindowSlotsTest, ClosingTheMainWindowClosesEverySecondaryWindow) {
    MainWindow& main = open_main_window(false);
    open_all();
    // quit_app also closes every secondary window, then records one process end with code 0.
    main.quit_app();
    EXPECT_TRUE(all_empty());
    EXPECT_EQ(process_ends, std::vector<int>{0});
}

TEST_F(WindowSlotsTest, WithoutAHostTheOpeningSlotsAnswerError) {
    // With no window host, every opening slot answers "error" and registers nothing, while
    // close_other_win still answers with an empty string.
    set_window_host(nullptr);
    EXPECT_EQ(slot->login_robot(), QStringLiteral("error"));
    EXPECT_EQ(slot->open_realtime_win(QString()), QStringLiteral("error"));
    EXPECT_EQ(slot->open_live_room(), QStringLiteral("error"));
    EXPECT_EQ(slot->open_qrx_web_data(QStringLiteral("http://127.0.0.1/")),
              QStringLiteral("error"));
    EXPECT_EQ(slot->close_other_win(QString()), QString());
    EXPECT_TRUE(all_empty());
}

// Each web address goes to the desktop's opener as its one argument, without a shell, and the
// opener holds none of what this process holds open (the web engine's sockets among them).
TEST_F(WindowSlotsTest, OpenWebPageHandsOnlyWebAddressesToTheDesktop) {
    // The opener records each launch, and the held descriptors are ones that must not reach a
    // launched opener.
    FakeDesktopOpener opener;
    const InheritableDescriptors held(work_dir->path());
    struct Case {
        const char* address;
        const char* answer;
        bool opened;
    };
    std::vector<std::string> opened;
    // An empty address answers "ok" but opens nothing; file, javascript, ftp, a bare name and an
    // http address with no host answer "error"; shell characters in the last address must arrive
    // unchanged.
    for (const Case& c :
         {Case{"", "ok", false}, Case{"http://127.0.0.1:9/a?b=1", "ok", true},
          Case{"https://example.test/", "ok", true}, Case{"file:///etc/passwd", "error", false},
          Case{"javascript:alert(1)", "error", false}, Case{"ftp://127.0.0.1/", "error", false},
          Case{"calc.exe", "error", false}, Case{"http://", "error", false},
          Case{"http://127.0.0.1:9/a;b?c=$(touch%20x)&d='e'", "ok", true}}) {
        EXPECT_EQ(slot->open_web_page(QString::fromUtf8(c.address)), QString::fromUtf8(c.answer))
            << c.address;
        if (c.opened)
            opened.push_back(c.address);
        // Checking the launch count after every case catches a refused address that still launched
        // something.
        EXPECT_EQ(opener.wait_for(opened.size()).size(), opened.size()) << c.address;
    }
    const auto reports = opener.wait_for(opened.size());
    ASSERT_EQ(reports.size(), opened.size());
    // Launches arrive in call order, each with exactly its address as the only argument and no
    // descriptor beyond the three standard ones.
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].arguments, std::vector<std::string>{opened[i]});
        EXPECT_EQ(descriptors_beyond_standard_streams(reports[i]), "") << opened[i];
    }
}

}  // namespace
}  // namespace roomcore::test
