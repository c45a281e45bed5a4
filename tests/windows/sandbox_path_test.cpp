// The host's path through the demo page's own buttons, against the sandbox's backend (which
// refuses every call without the token of a sign-in of the run) and the fake platform: sign in,
// bind the room, read the settings and the bot account, start the bot, see it running and
// welcoming in the page's room feed, find the chat in the history table, stop it.

#include <gtest/gtest.h>

#include <QWebEngineView>

#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/windows/main_window.h"
#include "tests/fakes/room_feed.h"
#include "tests/fakes/room_harness.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/window_fixture.h"
#include "tools/sandbox/sandbox_backend.h"

namespace roomcore::test {
namespace {

using namespace std::chrono_literals;
using sandbox::SandboxBackend;

constexpr std::int64_t kRoomId = 10001;

class SandboxPathTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        http.use_as_platform_service_host();
        // The sandbox's backend replaces the fixture's lenient one as the program's backend.
        sandbox =
            std::make_unique<SandboxBackend>(page_with_feed(demo_page_html(), feed.url()), "", "");
    }

    void TearDown() override {
        EXPECT_TRUE(end_bot_runs(10s)) << "threads of the run did not end";
        EXPECT_EQ(sandbox->refusals(), 0) << "the sandbox's backend refused a call of the page";
        WindowTest::TearDown();
        sandbox.reset();
    }

    QVariant run(const QString& script) { return eval(window->webview->page(), script); }
    QString text_of(const char* id) {
        return run(QStringLiteral("document.getElementById('%1').textContent")
                       .arg(QString::fromUtf8(id)))
            .toString();
    }
    void click(const char* id) {
        run(QStringLiteral("document.getElementById('%1').click()").arg(QString::fromUtf8(id)));
    }
    void type(const char* id, const QString& value) {
        run(QStringLiteral("document.getElementById('%1').value = '%2'")
                .arg(QString::fromUtf8(id), value));
    }
    bool shows(const char* id, const QString& text, std::chrono::milliseconds timeout = 15s) {
        return wait_until([&] { return text_of(id).contains(text); }, timeout);
    }
    int count_of(const QString& selector) {
        return run(QStringLiteral("document.querySelectorAll('%1').length").arg(selector)).toInt();
    }

    FakePlatformHttp http;
    FakeRoomSocket room;
    FakePlatformRoom platform{http, room};
    RoomFeed feed{room};
    std::unique_ptr<SandboxBackend> sandbox;
};

// A frame of the bound room: `viewer` enters, or says `text` to the host.
std::string entry_frame(std::int64_t uid, const std::string& nickname) {
    return Json{{"cmd", 201},
                {"content",
                 {{"time", clock::now_s()},
                  {"roomid", kRoomId},
                  {"ext", ""},
                  {"content",
                   {{"userid", uid},
                    {"richlevel", 4},
                    {"nickname", nickname},
                    {"wellcomes", "欢迎%nick来到直播间"}}}}}}
        .dump();
}

std::string chat_frame(std::int64_t uid, const std::string& text) {
    return Json{{"cmd", 501},
                {"content",
                 {{"time", clock::now_s()},
                  {"roomid", kRoomId},
                  {"content",
                   {{"senderid", uid},
                    {"sendername", "观众" + std::to_string(uid)},
                    {"receiverid", SandboxBackend::kHostUid},
                    {"receivername", "演示主播"},
                    {"chatmsg", text},
                    {"issecrect", 0}}}}}}
        .dump();
}

TEST_F(SandboxPathTest, WholeSessionThroughThePageButtons) {
    open_main_window();

    type("username", QStringLiteral("13800000000"));
    click("btn-login");
    ASSERT_TRUE(shows("status", QStringLiteral("已登录"))) << text_of("status").toStdString();
    type("rid", QString::number(kRoomId));
    click("btn-bind");
    // Binding reads the settings, which the page shows as a form, and the bound room.
    ASSERT_TRUE(wait_until([&] {
        return run(QStringLiteral("document.getElementById('setting-welcome').checked")).toBool();
    })) << text_of("settings-form").toStdString();
    EXPECT_TRUE(shows("room-name", QString::number(kRoomId))) << text_of("room-name").toStdString();
    EXPECT_EQ(sandbox->room_id(), kRoomId);
    click("btn-robot");
    EXPECT_TRUE(shows("robot-name", QStringLiteral("演示场控")))
        << text_of("robot-name").toStdString();
    click("btn-start");
    ASSERT_TRUE(shows("status", QStringLiteral("运行中"), 30s)) << text_of("status").toStdString();

    // A viewer enters: the feed shows the entry and the bot's welcome.
    room.push(entry_frame(888, "阿花"));
    EXPECT_TRUE(wait_until(
        [&] {
            return run(QStringLiteral("Array.from(document.querySelectorAll('#feed li.say'))"
                                      ".filter(function (li) {"
                                      "  return li.textContent.indexOf('阿花') >= 0; })"
                                      ".length"))
                       .toInt() >= 1;
        },
        20s));
    EXPECT_GE(count_of(QStringLiteral("#feed li.enter")), 1);

    // A chat message reaches the history table.
    room.push(chat_frame(4242, "今天唱什么"));
    EXPECT_TRUE(wait_until(
        [&] {
            click("btn-history");
            return shows("history-rows", QStringLiteral("今天唱什么"), 500ms);
        },
        15s));
    EXPECT_TRUE(text_of("history-page").contains(QStringLiteral("共")));

    click("btn-stop");
    ASSERT_TRUE(shows("status", QStringLiteral("已停止")));
    EXPECT_TRUE(wait_until(
        [&] { return !pushes_to(window->webview->page(), "stopRobotCallback").empty(); }));
    EXPECT_EQ(config().get("/status"), Json(2));
}

}  // namespace
}  // namespace roomcore::test
