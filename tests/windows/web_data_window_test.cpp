// The web-data window: seeding the page's local storage with the page values, the re-seedings
// while the count is short, a new address for an open window, and its slot's refusals.

#include <gtest/gtest.h>

#include <QWebEnginePage>
#include <QWebEngineView>

#include "core/app/config.h"
#include "core/bridge/custom_slot.h"
#include "core/windows/web_data_window.h"
#include "core/windows/window_registry.h"
#include "tests/support/event_pump.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/secondary_fixture.h"

namespace roomcore::test {
namespace {

// A page that keeps what is stored, and one that forgets it at every load.
const std::string kKeepingPage =
    R"(<!DOCTYPE html><html><body><h3>数据</h3><pre id="ls"></pre><script>
document.getElementById("ls").textContent = JSON.stringify(localStorage);
</script></body></html>)";
// Clears local storage on every load, so the seeded values never survive a reload.
const std::string kForgettingPage =
    R"(<!DOCTYPE html><html><body><script>localStorage.clear();</script></body></html>)";

class WebDataWindowTest : public SecondaryWindowTest {
protected:
    void SetUp() override {
        SecondaryWindowTest::SetUp();
        // /web/other serves the same keeping page, so navigation to it can be checked by its path
        // alone.
        for (const auto& [path, page] :
             {std::pair{"/web/keep", kKeepingPage}, std::pair{"/web/other", kKeepingPage},
              std::pair{"/web/forget", kForgettingPage}}) {
            // Each handler outlives the loop, so each one captures its own copy of the body.
            const std::string body = page;
            backend->on(path, [body](const RecordedRequest&) {
                return ScriptedReply{200, body, "text/html; charset=utf-8", {}};
            });
        }
        // The note holds a double quote and a backslash, so the test shows that escaping brings
        // them into local storage unchanged.
        config().set("/web_ls", Json{{"token", "t-1"}, {"note", "say \"hi\" \\ bye"}});
    }
    QString url(const std::string& path) const {
        return QString::fromStdString(backend->base_url() + path);
    }
};

// The window starts hidden at 800x600 and appears once seeding is done; the page is fetched twice,
// once to seed and once to show it, and retry_num keeps its starting value of 3.
TEST_F(WebDataWindowTest, SeedsTheStorageThenShowsThePageLoadedAgain) {
    ASSERT_EQ(slot->open_qrx_web_data(url("/web/keep")), QStringLiteral("正在打开网页数据"));
    auto* window = qobject_cast<QrxWebWindow*>(qrx_web_win);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Qrx数据"));
    EXPECT_EQ(window->size(), QSize(800, 600));

    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    // The extra half second shows that no further fetch follows.
    pump_for(std::chrono::milliseconds(500));
    EXPECT_EQ(backend->count("/web/keep"), 2u);
    QWebEnginePage* page = window->browser->page();
    EXPECT_EQ(eval(page, QStringLiteral("localStorage.token")).toString(), QStringLiteral("t-1"));
    EXPECT_EQ(eval(page, QStringLiteral("localStorage.note")).toString(),
              QStringLiteral("say \"hi\" \\ bye"));
    EXPECT_EQ(window->retry_num, 3);
    EXPECT_FALSE(logged("参数加载失败"));
}

// A page that forgets its storage makes each check come up short; retry_num counts down from 3 to
// 0, logging once per value, and the fetches stop at five, with the window still shown.
TEST_F(WebDataWindowTest, AShortCountReseedsThreeTimesAtMost) {
    ASSERT_EQ(slot->open_qrx_web_data(url("/web/forget")), QStringLiteral("正在打开网页数据"));
    auto* window = qobject_cast<QrxWebWindow*>(qrx_web_win);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return window->retry_num == 0; }));
    ASSERT_TRUE(wait_until([&] { return backend->count("/web/forget") >= 5u; }));
    pump_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(backend->count("/web/forget"), 5u);
    EXPECT_TRUE(window->isVisible());
    for (const char* line : {"参数加载失败，等待重新加载(3)", "参数加载失败，等待重新加载(2)",
                             "参数加载失败，等待重新加载(1)"}) {
        EXPECT_EQ(log_count(line), 1) << line;
    }
}

// The same address only answers "ok" and shows the window without a fetch; a new address moves the
// same registered window there and updates url_.
TEST_F(WebDataWindowTest, AnOpenWindowGoesToANewAddressOrIsOnlyShownAgain) {
    ASSERT_EQ(slot->open_qrx_web_data(url("/web/keep")), QStringLiteral("正在打开网页数据"));
    auto* window = qobject_cast<QrxWebWindow*>(qrx_web_win);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));

    EXPECT_EQ(slot->open_qrx_web_data(url("/web/keep")), QStringLiteral("ok"));
    pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(backend->count("/web/keep"), 2u);

    EXPECT_EQ(slot->open_qrx_web_data(url("/web/other")), QStringLiteral("ok"));
    EXPECT_EQ(window->url_, url("/web/other"));
    EXPECT_TRUE(wait_for_path(window->browser, QStringLiteral("/web/other")));
    EXPECT_EQ(qrx_web_win, window);
}

// Empty page values, as an empty string or an empty object, refuse silently; with values set, any
// address not starting with lower-case "http" (ftp, upper-case HTTP, none at all) refuses and logs
// the address once.
TEST_F(WebDataWindowTest, RefusesWithoutPageValuesOrWithoutAWebAddress) {
    struct Case {
        Json page_values;
        std::string url;
        bool logged;
    };
    const Json values = {{"token", "t"}};
    for (const Case& c :
         {Case{"", "http://127.0.0.1/x", false}, Case{Json::object(), "http://127.0.0.1/x", false},
          Case{values, "ftp://127.0.0.1/x", true}, Case{values, "HTTP://127.0.0.1/x", true},
          Case{values, "127.0.0.1/x", true}}) {
        config().set("/web_ls", c.page_values);
        // The count is taken before each call, so every case checks only its own increase.
        const int before = log_count("网页数据url不正确：" + c.url);
        EXPECT_EQ(slot->open_qrx_web_data(QString::fromStdString(c.url)), QStringLiteral("error"))
            << c.url;
        EXPECT_EQ(log_count("网页数据url不正确：" + c.url), before + (c.logged ? 1 : 0)) << c.url;
        EXPECT_EQ(qrx_web_win, nullptr);
    }
}

// An empty object or a non-object gives an empty script; otherwise each value gives one
// assignment, joined by ';' with none trailing. A string is written as a JSON string, so a quote
// cannot end the literal; numbers and booleans are turned into strings, true becoming "True"; a
// key that is not a plain name uses bracket form.
TEST(SeedingScript, WritesOneAssignmentPerValueThatNoValueCanLeave) {
    struct Case {
        Json values;
        std::string script;
    };
    for (const Case& c : {
             Case{Json::object(), ""},
             Case{"", ""},
             Case{Json{{"a", "1"}, {"b", "x"}}, R"(localStorage.a="1";localStorage.b="x")"},
             Case{Json{{"q", "\"};alert(1);//"}}, R"(localStorage.q="\"};alert(1);//")"},
             Case{Json{{"nl", "a\nb\\"}}, R"(localStorage.nl="a\nb\\")"},
             Case{Json{{"n", 5}, {"t", true}}, R"(localStorage.n="5";localStorage.t="True")"},
             Case{Json{{"x=1;y", "v"}}, R"(localStorage["x=1;y"]="v")"},
         }) {
        EXPECT_EQ(seeding_script(c.values).toStdString(), c.script) << c.values.dump();
    }
    // The address is escaped in the same way, so its quote stays inside the literal.
    EXPECT_EQ(navigation_script(QStringLiteral("http://h/\"x")).toStdString(),
              R"(location.href="http://h/\"x")");
}

}  // namespace
}  // namespace roomcore::test
