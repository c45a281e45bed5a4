// The page and the bridge object through the real web channel: reply types, pushes and their
// order, pushes from worker threads.

#include <gtest/gtest.h>

#include <QEvent>
#include <QWebChannel>
#include <QWebEngineView>
#include <cstring>
#include <thread>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/bridge/page_push.h"
#include "core/bridge/web_channel.h"
#include "core/windows/main_window.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/window_fixture.h"

namespace roomcore::test {
namespace {

using PageBridgeTest = WindowTest;
using namespace std::chrono_literals;

// Counts the timer events that reach one object.
class TimerTicks : public QObject {
public:
    explicit TimerTicks(QObject* watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer)
            ++count;
        return false;
    }
};

// The object of the channel that owns its property-update timer; null when there is none.
QObject* channel_publisher() {
    for (QObject* child :
         page_channel->findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (std::strcmp(child->metaObject()->className(), "QMetaObjectPublisher") == 0)
            return child;
    }
    return nullptr;
}

Json sign_in_answer() {
    return {
        {"userInfo",
         {{"id", 321}, {"currentTime", 1765700000}, {"token", "tok-abc"}, {"nickname", "主播"}}},
        {"ls", {{"k", "v"}}}};
}

TEST_F(PageBridgeTest, RepliesKeepTheirDeclaredTypes) {
    MainWindow& main = open_main_window();
    QWebEnginePage* page = main.webview->page();

    const struct {
        const char* method;
        Json args;
        const char* type;
    } cases[] = {
        {"popup_warning", Json::array({"任何文字"}), "string"},      // text in, text out
        {"get_realtime_win_opacity", Json::array(), "number"},       // double out
        {"set_realtime_win_opacity", Json::array({0.5}), "string"},  // double in
        {"audition_tts", Json::array({1}), "string"},                // int in
    };
    for (const auto& c : cases) {
        const PageReply reply = page_call(page, c.method, c.args);
        EXPECT_TRUE(reply.done) << c.method;
        EXPECT_EQ(reply.type.toStdString(), c.type) << c.method;
    }
    // A method without a result gives the page no value (the channel hands over null).
    const PageReply nothing = page_call(page, "center_display_main_window", Json::array());
    EXPECT_TRUE(nothing.done);
    EXPECT_TRUE(!nothing.value.isValid() || nothing.value.isNull());
    EXPECT_EQ(page_call(page, "popup_warning", Json::array({"x"})).value.toString(), QString());
}

TEST_F(PageBridgeTest, SignInPushArrivesBeforeTheReply) {
    backend->on("/api_2.0/rl",
                FakeBackend::json(FakeBackend::service_reply(0, "", sign_in_answer())));
    MainWindow& main = open_main_window();
    QWebEnginePage* page = main.webview->page();

    const PageReply reply = page_call(
        page, "login_acc",
        Json::array({R"({"username": "13800000000", "password": "pw", "remember": false})"}));
    ASSERT_TRUE(reply.done);
    const Json answer = Json::parse(reply.value.toString().toStdString());
    EXPECT_EQ(answer["error"], 0);
    EXPECT_FALSE(answer["data"]["userInfo"].contains("token"));
    EXPECT_FALSE(answer["data"].contains("ls"));
    EXPECT_EQ(answer["data"]["userInfo"]["nickname"], "主播");
    EXPECT_TRUE(answer.contains("j"));

    // In the page: the saved-login push, then the reply of login_acc.
    Json order = Json::array();
    for (const Json& event : page_events(page)) {
        if (event["kind"] == "push")
            order.push_back(event["name"]);
        if (event["kind"] == "reply" && event["method"] == "login_acc")
            order.push_back("reply");
    }
    const Json expected = {"getRememberedUserCallback", "reply"};
    EXPECT_EQ(Json(std::vector<Json>(order.end() - 2, order.end())), expected);
    EXPECT_EQ(pushes_to(page, "getRememberedUserCallback").back(),
              Json({{"error", 0}, {"msg", ""}, {"data", ""}}));
    EXPECT_EQ(config().get("/token"), Json("tok-abc"));
}

TEST_F(PageBridgeTest, AnIdlePageLeavesTheChannelWithoutATimerAndItsCallsStillArrive) {
    QObject* publisher = channel_publisher();
    ASSERT_NE(publisher, nullptr);
    TimerTicks ticks(publisher);
    MainWindow& main = open_main_window();
    QWebEnginePage* page = main.webview->page();

    // The page as loaded, then loaded again: a new client of the same channel.
    for (int load = 0; load < 2; ++load) {
        ASSERT_TRUE(page_call(page, "get_realtime_win_opacity", Json::array()).done) << load;
        // The channel is idle now; a timer that polls for property changes would tick here
        // every 50 ms. One tick may come: the one that stops it.
        const int before = ticks.count;
        wait_until([] { return false; }, 1s);
        EXPECT_LE(ticks.count - before, 1) << load;
        // Calls made after the channel went quiet are still answered.
        const PageReply reply = page_call(page, "popup_warning", Json::array({"x"}));
        EXPECT_TRUE(reply.done) << load;
        EXPECT_EQ(reply.type.toStdString(), "string") << load;
        if (load == 0) {
            eval(page, QStringLiteral("window.__before_reload = true"));
            page->triggerAction(QWebEnginePage::Reload);
            ASSERT_TRUE(wait_until([page] {
                return eval(page, QStringLiteral("window.__before_reload !== true && "
                                                 "window.__ready === true"))
                    .toBool();
            }));
        }
    }
}

TEST_F(PageBridgeTest, PushesFromWorkerThreadsArriveInOrderWithTheirExactText) {
    MainWindow& main = open_main_window();
    QWebEnginePage* page = main.webview->page();

    // Room text that would break out of a script call if it were pasted in unchecked.
    const std::vector<Json> payloads = {
        {{"code", 100610}, {"msg", "一\"); window.__hacked = true; (\""}},
        {{"code", 1}, {"msg", "back\\slash\nnew line \u2028 sep \u2029 </script>"}},
        {{"code", 0}, {"msg", "运行中"}},
    };
    std::thread worker([&payloads] {
        for (const Json& payload : payloads) {
            emit signal->update_robot_status_sig(QString::fromStdString(payload.dump()));
        }
    });
    worker.join();
    ASSERT_TRUE(
        wait_until([&] { return pushes_to(page, "updateRobotStatusCallback").size() >= 3; }));
    EXPECT_EQ(pushes_to(page, "updateRobotStatusCallback"), Json(payloads));
    EXPECT_FALSE(eval(page, QStringLiteral("window.__hacked === true")).toBool());
}

TEST_F(PageBridgeTest, PageCallOfAPushMethodReachesTheMainPage) {
    MainWindow& main = open_main_window();
    QWebEnginePage* page = main.webview->page();
    const PageReply reply =
        page_call(page, "push_ws2web", Json::array({R"({"a": [1, 2.5, "x"]})"}));
    EXPECT_EQ(reply.value.toString(), QStringLiteral("ok"));
    ASSERT_TRUE(wait_until([&] { return !pushes_to(page, "updateMsg").empty(); }));
    EXPECT_EQ(pushes_to(page, "updateMsg")[0], Json::parse(R"({"a": [1, 2.5, "x"]})"));
}

TEST(PushScript, WritesThePayloadAgainAsJson) {
    const struct {
        const char* payload;
        const char* script;
    } cases[] = {
        {R"({"code": 0, "msg": "运行中"})", R"(cb({"code": 0, "msg": "\u8fd0\u884c\u4e2d"}))"},
        {R"({"msg":"a\"b"})", R"(cb({"msg": "a\"b"}))"},
        {"{\"msg\": \"x\u2028y\"}", R"(cb({"msg": "x\u2028y"}))"},
        {"not json ); alert(1", R"(cb("not json ); alert(1"))"},
        {"", R"(cb(""))"},
        {"12345678901234567890123", "cb(12345678901234567890123)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(push_script("cb", QString::fromUtf8(c.payload)).toStdString(), c.script)
            << c.payload;
    }
}

TEST(PushScript, QuotedFormHoldsTheSameJsonInASingleQuotedString) {
    EXPECT_EQ(quoted_push_script("cb", QStringLiteral(R"({"msg": "it's \\ ok"})")).toStdString(),
              R"(cb('{"msg": "it\'s \\\\ ok"}'))");
}

}  // namespace
}  // namespace roomcore::test
