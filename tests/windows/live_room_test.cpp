// The live-room window: refusals of its slot, the injected cookie, the device id, the room page,
// and the request interceptor that holds while the window exists.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <memory>
#include <vector>

#include "core/app/config.h"
#include "core/bridge/custom_slot.h"
#include "core/windows/live_room_window.h"
#include "core/windows/login_window.h"
#include "core/windows/main_window.h"
#include "core/windows/window_registry.h"
#include "tests/support/event_pump.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/secondary_fixture.h"

namespace roomcore::test {
namespace {

class LiveRoomTest : public SecondaryWindowTest {
protected:
    // Whether a load of `url` in a plain view of the shared profile reaches the platform's `path`.
    bool load_reaches_platform(const std::string& url, const std::string& path) {
        if (!other_view)
            other_view = std::make_unique<QWebEngineView>();
        platform->clear_requests();
        bool finished = false;
        auto connection = QObject::connect(other_view.get(), &QWebEngineView::loadFinished,
                                           [&finished](bool) { finished = true; });
        other_view->load(QUrl(QString::fromStdString(url)));
        wait_until([&] { return finished; });
        QObject::disconnect(connection);
        pump_for(std::chrono::milliseconds(100));
        return platform->count(path) > 0;
    }
    std::string root() const { return platform->base_url() + "/"; }

    void TearDown() override {
        other_view.reset();
        SecondaryWindowTest::TearDown();
    }

    std::unique_ptr<QWebEngineView> other_view;
};

TEST_F(LiveRoomTest, RefusesWithoutABotAccountOrARoom) {
    struct Case {
        int login;
        int bound;
        const char* answer;
        const char* logged;
    };
    for (const Case& c : {Case{0, 0, "请先登录", "问题检测前请先登录场控号"},
                          Case{0, 1, "请先登录", "问题检测前请先登录场控号"},
                          Case{1, 0, "请先绑定直播间", "问题检测前请先绑定直播间"}}) {
        config().set("/robot/login", c.login);
        config().set("/bind/bind", c.bound);
        const int before = log_count(c.logged);
        EXPECT_EQ(slot->open_live_room(), QString::fromUtf8(c.answer));
        EXPECT_EQ(log_count(c.logged), before + 1);
        EXPECT_EQ(live_room_win, nullptr);
    }
}

TEST_F(LiveRoomTest, OpensTheRoomSignedInAsTheBot) {
    sign_in_bot_and_bind(321, 8008);
    std::vector<QNetworkCookie> added;
    QObject context;
    QObject::connect(QWebEngineProfile::defaultProfile()->cookieStore(),
                     &QWebEngineCookieStore::cookieAdded, &context,
                     [&added](const QNetworkCookie& cookie) { added.push_back(cookie); });
    const QDateTime before = QDateTime::currentDateTime();

    ASSERT_EQ(slot->open_live_room(), QStringLiteral("正在打开房间"));
    auto* window = qobject_cast<LiveRoomWindow*>(live_room_win);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("酷狗直播|就是歌手多"));
    EXPECT_EQ(window->size(), QSize(1024, 768));

    ASSERT_TRUE(wait_for_path(window->browser, QStringLiteral("/8008")));
    ASSERT_TRUE(wait_until([&] {
        return eval(window->browser->page(), QStringLiteral("document.readyState")).toString() ==
               QStringLiteral("complete");
    }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(eval(window->browser->page(), QStringLiteral("localStorage.device")).toString(),
              QStringLiteral("dev-1"));
    const auto rooms = platform->requests_to("/8008");
    ASSERT_FALSE(rooms.empty());
    const std::string sent = rooms.back().request.headers.count("Cookie")
                                 ? rooms.back().request.headers.at("Cookie")
                                 : std::string();
    EXPECT_NE(sent.find("KuGoo=" + FakePlatformWeb::cookie_value_for(321)), std::string::npos)
        << sent;

    ASSERT_FALSE(added.empty());
    const QNetworkCookie& cookie = added.front();
    EXPECT_EQ(cookie.name(), QByteArray("KuGoo"));
    EXPECT_EQ(cookie.value(), QByteArray::fromStdString(FakePlatformWeb::cookie_value_for(321)));
    EXPECT_EQ(cookie.path(), QStringLiteral("/"));
    EXPECT_NEAR(static_cast<double>(before.addDays(30).secsTo(cookie.expirationDate())), 0.0, 5.0);

    // A second opening only brings it back.
    EXPECT_EQ(slot->open_live_room(), QStringLiteral("ok"));
    EXPECT_EQ(live_room_win, window);
}

// The bare platform root is redirected away for every view while the window exists; other
// addresses pass; after the window is gone the root loads again.
TEST_F(LiveRoomTest, InterceptorBlocksOnlyTheBarePlatformRootWhileTheWindowExists) {
    sign_in_bot_and_bind(321, 8008);
    ASSERT_EQ(slot->open_live_room(), QStringLiteral("正在打开房间"));
    auto* window = qobject_cast<LiveRoomWindow*>(live_room_win);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_for_path(window->browser, QStringLiteral("/8008")));
    // The window's own first page ends in "#" and passes.
    EXPECT_GT(platform->count("/"), 0u);

    EXPECT_FALSE(load_reaches_platform(root(), "/"));
    EXPECT_TRUE(load_reaches_platform(root() + "?x=1", "/"));
    EXPECT_TRUE(load_reaches_platform(root() + "8008", "/8008"));

    window->close();
    settle_events();
    EXPECT_EQ(live_room_win, nullptr);
    EXPECT_TRUE(load_reaches_platform(root(), "/"));
}

// Closed and opened again within one turn of the event loop: the old window is deleted after the
// new one has put its interceptor in place, and must leave that one alone.
TEST_F(LiveRoomTest, AWindowReopenedBeforeTheOldOneIsDeletedKeepsItsInterceptor) {
    sign_in_bot_and_bind(321, 8008);
    ASSERT_EQ(slot->open_live_room(), QStringLiteral("正在打开房间"));
    ASSERT_TRUE(wait_for_path(qobject_cast<LiveRoomWindow*>(live_room_win)->browser,
                              QStringLiteral("/8008")));
    live_room_win->close();
    ASSERT_EQ(slot->open_live_room(), QStringLiteral("正在打开房间"));
    auto* reopened = qobject_cast<LiveRoomWindow*>(live_room_win);
    ASSERT_NE(reopened, nullptr);
    settle_events();  // the first window's deferred deletion
    ASSERT_EQ(live_room_win, reopened);
    // Past its own first page, whose request has the same path as the root's.
    ASSERT_TRUE(wait_for_path(reopened->browser, QStringLiteral("/8008")));
    EXPECT_FALSE(load_reaches_platform(root(), "/"));

    reopened->close();
    settle_events();
    EXPECT_TRUE(load_reaches_platform(root(), "/"));
}

// The login window loads the bare root, so while a room is open it never gets its page.
TEST_F(LiveRoomTest, WhileTheRoomIsOpenTheLoginWindowStaysHidden) {
    sign_in_bot_and_bind(321, 8008);
    ASSERT_EQ(slot->open_live_room(), QStringLiteral("正在打开房间"));
    ASSERT_TRUE(wait_for_path(qobject_cast<LiveRoomWindow*>(live_room_win)->browser,
                              QStringLiteral("/8008")));
    config().set("/robot/login", 0);
    ASSERT_EQ(slot->login_robot(), QStringLiteral("正在打开登录页"));
    auto* login = qobject_cast<LoginMainWindow*>(login_win);
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(wait_until([&] { return login->timer.isActive(); }));
    pump_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(login->isVisible());
}

}  // namespace
}  // namespace roomcore::test
