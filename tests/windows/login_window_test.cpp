// The bot-account login window against the fake platform's web site: hidden until the page
// answers, the login box, pop-ups, the capture of the login cookie and its completion.

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QNetworkCookie>
#include <QRegularExpression>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "core/app/config.h"
#include "core/bridge/custom_slot.h"
#include "core/common/clock.h"
#include "core/windows/login_view.h"
#include "core/windows/login_window.h"
#include "core/windows/main_window.h"
#include "core/windows/window_registry.h"
#include "tests/support/event_pump.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/secondary_fixture.h"

namespace roomcore::test {
namespace {

// Fixture for the login window's tests. Its setup gives the fake backend an answer on the path
// that stores a captured account, so each test can count those stores.
class LoginWindowTest : public SecondaryWindowTest {
protected:
    void SetUp() override {
        SecondaryWindowTest::SetUp();
        backend->on("/api_2.0/ri", FakeBackend::json(FakeBackend::service_reply(0, "", "")));
    }

    // login_robot from the bridge; the window once it has shown itself.
    LoginMainWindow* open_and_wait_shown() {
        // Asserts the bridge's answer for a fresh opening. A missing window returns null so that
        // the caller's ASSERT_NE ends the test, which an EXPECT here cannot do.
        EXPECT_EQ(slot->login_robot(), QStringLiteral("正在打开登录页"));
        auto* window = qobject_cast<LoginMainWindow*>(login_win);
        if (!window)
            return nullptr;
        // The window stays hidden until its page has answered, so waiting for visibility is how
        // callers know the login box is ready.
        EXPECT_TRUE(wait_until([&] { return window->isVisible(); })) << "never shown";
        return window;
    }

    // Fills the login box in the platform page and sends it.
    static void submit_login(LoginMainWindow* window, const QString& account) {
        // The account text is put into the script by %1 substitution inside single quotes, so it
        // must not contain a quote.
        eval(window->browser->page(),
             QStringLiteral("document.getElementById('lg-user').value = '%1';"
                            "document.getElementById('lg-form').submit(); true")
                 .arg(account));
    }

    // Closed means the login window and every pop-up it opened are gone; checking login_win alone
    // would miss pop-ups still held in sub_window_list.
    static bool wait_closed() {
        return wait_until([] { return login_win == nullptr && sub_window_list.isEmpty(); });
    }
};

TEST_F(LoginWindowTest, StaysHiddenUntilThePageAnswersThenShowsTheTrimmedLoginBox) {
    ASSERT_EQ(slot->login_robot(), QStringLiteral("正在打开登录页"));
    auto* window = qobject_cast<LoginMainWindow*>(login_win);
    ASSERT_NE(window, nullptr);
    // Right after opening the window is hidden, so the checks before the wait read only its fixed
    // title, size and stay-on-top flag.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("登陆"));
    EXPECT_EQ(window->size(), QSize(640, 288));
    EXPECT_EQ(window->windowFlags() & Qt::WindowStaysOnTopHint, Qt::WindowStaysOnTopHint);

    // Shown only once the page at the platform root has answered; by then the timer that polls the
    // page has stopped.
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    EXPECT_EQ(window->browser->url().toString(),
              QString::fromStdString(platform->base_url() + "/"));
    EXPECT_FALSE(window->timer.isActive());
    QWebEnginePage* page = window->browser->page();
    EXPECT_EQ(eval(page, QStringLiteral(
                             "getComputedStyle(document.getElementById('loginSdkBox')).display"))
                  .toString(),
              QStringLiteral("block"));
    // Each selector names a part of the login box that the window hides with an inline display of
    // none, so the check reads style.display and not the computed style.
    for (const char* trimmed : {"#loginSdkBox .shut", "#loginSdk_loginBox h3 p", ".autoLogin"}) {
        EXPECT_EQ(eval(page, QStringLiteral("document.querySelector(\"%1\").style.display")
                                 .arg(QString::fromUtf8(trimmed)))
                      .toString(),
                  QStringLiteral("none"))
            << trimmed;
    }
    EXPECT_EQ(eval(page, QStringLiteral("document.body.style.overflow")).toString(),
              QStringLiteral("hidden"));
}

// Without its script library the page never answers the poll: after 2.5 seconds of events the
// timer is still active, the window is still hidden and the last poll result is empty.
TEST_F(LoginWindowTest, PageWithoutItsScriptLibraryNeverShowsTheWindow) {
    site->set_script_library(false);
    ASSERT_EQ(slot->login_robot(), QStringLiteral("正在打开登录页"));
    auto* window = qobject_cast<LoginMainWindow*>(login_win);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return window->timer.isActive(); }));
    pump_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->timer.isActive());
    EXPECT_TRUE(is_empty_script_result(window->browser_status));
}

TEST_F(LoginWindowTest, SecondCallRaisesTheSameWindowAndASignedInBotGetsError) {
    LoginMainWindow* window = open_and_wait_shown();
    ASSERT_NE(window, nullptr);
    // Minimizing first shows that a second call restores the same window and answers "ok" instead
    // of making another one.
    window->showMinimized();
    EXPECT_EQ(slot->login_robot(), QStringLiteral("ok"));
    EXPECT_EQ(login_win, window);
    EXPECT_TRUE(wait_until([&] { return window->isVisible() && !window->isMinimized(); }));

    // settle_events lets the deferred deletion clear login_win. With /robot/login set to 1, the
    // slot answers "error" and opens nothing.
    window->close();
    settle_events();
    EXPECT_EQ(login_win, nullptr);
    config().set("/robot/login", 1);
    EXPECT_EQ(slot->login_robot(), QStringLiteral("error"));
    EXPECT_EQ(login_win, nullptr);
}

TEST_F(LoginWindowTest, SignInCapturesTheCookieCompletesTheAccountAndClosesTheWindows) {
    MainWindow& main = open_main_window();
    // A fixed wall clock with a fraction. The expected expiry of 1700000000 + 2592000 shows that
    // the .75 is dropped before the offset is added.
    clock::set_wall_clock_for_tests([] { return 1700000000.75; });
    LoginMainWindow* window = open_and_wait_shown();
    ASSERT_NE(window, nullptr);

    submit_login(window, QStringLiteral("4242"));
    ASSERT_TRUE(wait_closed());
    // Resets the clock so that later tests see real time.
    clock::set_wall_clock_for_tests(nullptr);

    const Json data = config().get("/robot/data");
    EXPECT_EQ(data["ck"], "KuGoo=" + FakePlatformWeb::cookie_value_for(4242));
    EXPECT_EQ(data["kid"], 4242);
    EXPECT_EQ(data["et"], 1700000000 + 2592000);
    // The device name dn differs on each run, so only its shape is checked: a lowercase version-4
    // UUID.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}$"))
            .match(QString::fromStdString(data["dn"].get<std::string>()))
            .hasMatch());
    EXPECT_EQ(data["nickname"], "演示场控");
    EXPECT_EQ(config().get("/robot/login"), 1);

    // The page's callback can arrive after the windows close, so it is awaited on its own. Exactly
    // one push means the completion is reported once.
    ASSERT_TRUE(
        wait_until([&] { return !pushes_to(main.webview->page(), "loginRobotCallback").empty(); }));
    const Json pushed = pushes_to(main.webview->page(), "loginRobotCallback");
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0]["data"]["isLogin"], 1);
    EXPECT_EQ(pushed[0]["data"]["data"]["kid"], 4242);

    // Exactly one store reaches the backend, with the same account id and expiry. The platform's
    // user-information request carried that account id as kugouId.
    ASSERT_EQ(backend->count("/api_2.0/ri"), 1u);
    const Json stored = backend->requests_to("/api_2.0/ri")[0].data;
    EXPECT_EQ(stored["kid"], 4242);
    EXPECT_EQ(stored["et"], 1700000000 + 2592000);
    EXPECT_EQ(platform->requests_to(FakePlatformHttp::kUserInfoPath)[0].params.at("kugouId"),
              "4242");
}

TEST_F(LoginWindowTest, QrCodeLoginOpensAPopUpWhoseConfirmationSignsIn) {
    open_main_window();
    LoginMainWindow* window = open_and_wait_shown();
    ASSERT_NE(window, nullptr);
    eval(window->browser->page(),
         QStringLiteral("document.getElementById('qrLogin').click(); true"));
    // The QR button opens one pop-up, tracked in sub_window_list. Its central widget is the web
    // view whose /qrcode page must have its confirm element before confirmScan is called.
    ASSERT_TRUE(wait_until([] { return sub_window_list.size() == 1; }));
    QMainWindow* popup = sub_window_list.first();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("扫码登陆"));
    EXPECT_EQ(popup->size(), QSize(586, 370));
    auto* popup_view = qobject_cast<QWebEngineView*>(popup->centralWidget());
    ASSERT_NE(popup_view, nullptr);
    ASSERT_TRUE(wait_for_path(popup_view, QStringLiteral("/qrcode")));
    ASSERT_TRUE(wait_until([&] {
        return eval(popup_view->page(), QStringLiteral("!!document.getElementById('qr-confirm')"))
            .toBool();
    }));

    eval(popup_view->page(), QStringLiteral("confirmScan(); true"));
    ASSERT_TRUE(wait_closed());
    // A sign-in through the pop-up yields the fake site's default account id, not one typed into
    // the form.
    EXPECT_EQ(config().get("/robot/data/kid"), FakePlatformWeb::kDefaultKid);
    EXPECT_EQ(config().get("/robot/login"), 1);
}

TEST_F(LoginWindowTest, ClosingTheLoginWindowClosesEveryPopUp) {
    LoginMainWindow* window = open_and_wait_shown();
    ASSERT_NE(window, nullptr);
    for (int i = 0; i < 3; ++i) {
        eval(window->browser->page(), QStringLiteral("window.open('/qrcode', 'w%1'); true").arg(i));
    }
    // Each window.open call adds one pop-up to sub_window_list.
    ASSERT_TRUE(wait_until([] { return sub_window_list.size() == 3; }));
    // A pop-up closed by the user leaves the list; the rest stay.
    sub_window_list.first()->close();
    EXPECT_EQ(sub_window_list.size(), 2);
    EXPECT_TRUE(window->isVisible());

    // Closing the login window closes the remaining two pop-ups and clears login_win at once, with
    // no events processed in between.
    window->close();
    EXPECT_TRUE(sub_window_list.isEmpty());
    EXPECT_EQ(login_win, nullptr);
}

// Failed captures: the page hears "isLogin" 0, nothing is stored on the backend, the windows
// close, and no failure reaches the handler of uncaught errors.
TEST_F(LoginWindowTest, FailedCapturesStoreNothingAndCloseTheWindows) {
    // Two failures: a login cookie whose KugooID gives no account id, and a refused
    // user-information request.
    struct Case {
        const char* name;
        bool cookie_without_id;
        bool user_info_refused;
    };
    for (const Case& c : {Case{"cookie without an account id", true, false},
                          Case{"user information refused", false, true}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from a cleared backend log, a signed-out bot and an old cookie and id,
        // so that what the capture rewrites can be told apart.
        backend->clear_requests();
        config().set("/robot/login", 0);
        config().set("/robot/data/ck", "KuGoo=old");
        config().set("/robot/data/kid", 7);
        // With nullopt the site sets its normal login cookie, as the 5151 expected in the refused
        // case shows.
        site->set_login_cookie_value(
            c.cookie_without_id ? std::optional<std::string>("KugooID=abc&t=1") : std::nullopt);
        if (c.user_info_refused) {
            // One scripted 500 reply for the user-information request; five requests to that path
            // are counted below.
            platform->script_user_info({ScriptedReply{500, "{}", "application/json", {}}});
        }
        MainWindow& main = open_main_window();
        LoginMainWindow* window = open_and_wait_shown();
        ASSERT_NE(window, nullptr);
        submit_login(window, QStringLiteral("5151"));
        ASSERT_TRUE(wait_closed());
        ASSERT_TRUE(wait_until(
            [&] { return !pushes_to(main.webview->page(), "loginRobotCallback").empty(); }));
        const Json pushed = pushes_to(main.webview->page(), "loginRobotCallback");
        EXPECT_EQ(pushed[0]["data"]["isLogin"], 0);
        EXPECT_EQ(pushed[0]["data"]["data"], Json::object());
        EXPECT_EQ(config().get("/robot/login"), 0);
        EXPECT_EQ(backend->count("/api_2.0/ri"), 0u);
        // The bad cookie leaves the old record untouched. In the refused case, kid already holds
        // 5151, so the id is written before the user information is asked for.
        if (c.cookie_without_id) {
            EXPECT_EQ(config().get("/robot/data/ck"), "KuGoo=old");
            EXPECT_EQ(config().get("/robot/data/kid"), 7);
        } else {
            EXPECT_EQ(config().get("/robot/data/kid"), 5151);
            EXPECT_EQ(platform->count(FakePlatformHttp::kUserInfoPath), 5u);
        }
        // Each turn of the loop opens its own main window, so the old one is unregistered,
        // released and its deletion settled before the next case.
        set_main_window(nullptr);
        this->window.reset();
        settle_events();
    }
}

// The bot account was signed in meanwhile (its record restored from the backend while the login
// window was open): the capture rewrites the record's cookie fields, but the page hears "isLogin"
// 0, the platform is not asked and nothing is stored.
TEST_F(LoginWindowTest, ACaptureWhileTheBotIsSignedInOnlyRewritesTheCookieFields) {
    MainWindow& main = open_main_window();
    LoginMainWindow* window = open_and_wait_shown();
    ASSERT_NE(window, nullptr);
    // Marks the bot as signed in while the window is open, with an old device name and nickname,
    // to see which fields the capture rewrites.
    config().set("/robot/login", 1);
    config().set("/robot/data/dn", "dev-old");
    config().set("/robot/data/nickname", "旧场控");

    submit_login(window, QStringLiteral("6161"));
    ASSERT_TRUE(wait_closed());
    ASSERT_TRUE(
        wait_until([&] { return !pushes_to(main.webview->page(), "loginRobotCallback").empty(); }));
    const Json pushed = pushes_to(main.webview->page(), "loginRobotCallback");
    EXPECT_EQ(pushed[0]["data"]["isLogin"], 0);
    EXPECT_EQ(pushed[0]["data"]["data"], Json::object());
    EXPECT_EQ(config().get("/robot/login"), 1);
    const Json data = config().get("/robot/data");
    // ck and kid come from the new cookie and dn is replaced, but the nickname stays because the
    // user information is never fetched.
    EXPECT_EQ(data["ck"], "KuGoo=" + FakePlatformWeb::cookie_value_for(6161));
    EXPECT_EQ(data["kid"], 6161);
    EXPECT_NE(data["dn"], "dev-old");
    EXPECT_EQ(data["nickname"], "旧场控");
    EXPECT_EQ(platform->count(FakePlatformHttp::kUserInfoPath), 0u);
    EXPECT_EQ(backend->count("/api_2.0/ri"), 0u);
}

TEST_F(LoginWindowTest, OnlyCookiesOfThePlatformDomainAreCollected) {
    // A bare WebEngineView, with no window, lets the test call on_cookie_add directly and read its
    // cookies map by name.
    WebEngineView view;
    struct Case {
        const char* domain;
        bool kept;
    };
    // Only the platform host is kept, with or without a leading dot. Another host, or one that
    // merely starts with the same text, is dropped.
    for (const Case& c : {Case{"127.0.0.1", true}, Case{".127.0.0.1", true},
                          Case{"evil.test", false}, Case{"127.0.0.10", false}}) {
        view.cookies.clear();
        QNetworkCookie cookie("KuGoo", "KugooID=1&x");
        cookie.setDomain(QString::fromUtf8(c.domain));
        view.on_cookie_add(cookie);
        EXPECT_EQ(view.cookies.contains(QStringLiteral("KuGoo")), c.kept) << c.domain;
    }
    // A name or value that is not UTF-8 is skipped.
    view.cookies.clear();
    QNetworkCookie broken(QByteArray("KuGoo"), QByteArray("\xff\xfe"));
    broken.setDomain(QStringLiteral("127.0.0.1"));
    view.on_cookie_add(broken);
    EXPECT_TRUE(view.cookies.isEmpty());
}

}  // namespace
}  // namespace roomcore::test
