// The shared web profile seen from the main page: its cookies stay in memory, and its own requests
// to the backend keep completing while secondary windows of the same profile come and go.

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <functional>
#include <string>

#include "core/app/config.h"
#include "core/bridge/custom_slot.h"
#include "core/windows/main_window.h"
#include "core/windows/window_registry.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/secondary_fixture.h"

namespace roomcore::test {
namespace {

using namespace std::chrono_literals;

const std::string kPlainPage =
    R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>数据</body></html>)";

class SharedProfileTest : public SecondaryWindowTest {
protected:
    void SetUp() override {
        SecondaryWindowTest::SetUp();
        // The engine's own start value: a process that has not built a window yet.
        QWebEngineProfile::defaultProfile()->setPersistentCookiesPolicy(
            QWebEngineProfile::AllowPersistentCookies);
        backend->on("/page/ping", ScriptedReply{200, "pong", "text/plain", {}});
        backend->on("/page/data", ScriptedReply{200, kPlainPage, "text/html; charset=utf-8", {}});
        backend->on("/api_2.0/gihss",
                    FakeBackend::json(FakeBackend::page_reply(0, "", kPlainPage)));
        config().set("/token", "tok");
        config().set("/web_ls", Json{{"token", "t-1"}});
        sign_in_bot_and_bind(321, 8008);
    }

    // The main page posts to the backend, as the real page does for its own data; true when the
    // request reached the backend and the page saw it finish.
    bool main_page_request_completes(int round) {
        const std::size_t before = backend->count("/page/ping");
        QWebEnginePage* page = window->webview->page();
        eval(page, QStringLiteral("window.__ping = 0;"
                                  "fetch('%1/page/ping', {method: 'POST', mode: 'no-cors',"
                                  " cache: 'no-store', body: 'round %2'})"
                                  ".then(function () { window.__ping = 1; },"
                                  " function () { window.__ping = -1; }); true")
                       .arg(QString::fromStdString(backend->base_url()))
                       .arg(round));
        const bool finished = wait_until(
            [&] { return eval(page, QStringLiteral("window.__ping")).toInt() == 1; }, 10s);
        return finished && backend->count("/page/ping") == before + 1;
    }
};

TEST_F(SharedProfileTest, MainPageKeepsReachingTheBackendAfterEachSecondaryWindow) {
    open_main_window();
    ASSERT_TRUE(main_page_request_completes(0));

    struct Case {
        const char* name;
        std::function<QString()> open;
        QMainWindow** entry;
    };
    const QString data_url = QString::fromStdString(backend->base_url() + "/page/data");
    const Case cases[] = {
        {"real-time data", [] { return slot->open_realtime_win(QString()); }, &realtime_win},
        {"web data", [&] { return slot->open_qrx_web_data(data_url); }, &qrx_web_win},
        {"live room", [] { return slot->open_live_room(); }, &live_room_win},
        {"bot login",
         [] {
             config().set("/robot/login", 0);
             return slot->login_robot();
         },
         &login_win},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.open().startsWith(QStringLiteral("正在打开")));
        ASSERT_NE(*c.entry, nullptr);
        ASSERT_TRUE(main_page_request_completes(++round)) << "while open";
        slot->close_other_win(QString());
        settle_events();
        ASSERT_TRUE(main_page_request_completes(++round)) << "after the close";
    }
    // What every window shares: no cookie outlives the process.
    EXPECT_EQ(QWebEngineProfile::defaultProfile()->persistentCookiesPolicy(),
              QWebEngineProfile::NoPersistentCookies);
}

}  // namespace
}  // namespace roomcore::test
