// The real-time data window and its slots: the page fetch, the refusals, the opacity and its
// bounds, and the page's own use of the bridge.

#include <gtest/gtest.h>
#include <zlib.h>

#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/app/config.h"
#include "core/bridge/custom_slot.h"
#include "core/windows/realtime_window.h"
#include "core/windows/window_registry.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/secondary_fixture.h"

namespace roomcore::test {
namespace {

// The page asks the bridge for the opacity through the shared channel.
const std::string kRealtimePage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script></head><body><h3>实时数据</h3>
<script>
new QWebChannel(qt.webChannelTransport, function (ch) {
  ch.objects._qt.get_realtime_win_opacity(function (v) { window.__opacity = v; });
});
</script></body></html>)";

// zlib CRC-32 over the page's raw UTF-8 bytes, with initial value 0. It is the value the window
// stores under "/jv1" and logs as "r-" followed by its decimal digits.
std::uint32_t crc_of(const std::string& text) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

class RealtimeWindowTest : public SecondaryWindowTest {
protected:
    // The base SetUp runs first because it creates the backend. The page route and the token make
    // open_realtime_win fetch and succeed; tests that want a refusal change one of them.
    void SetUp() override {
        SecondaryWindowTest::SetUp();
        backend->on("/api_2.0/gihss",
                    FakeBackend::json(FakeBackend::page_reply(0, "", kRealtimePage)));
        config().set("/token", "tok");
    }
};

TEST_F(RealtimeWindowTest, OpensHiddenThenShowsThePageWhichReachesTheBridge) {
    open_main_window(false);  // it puts the bridge object on the shared channel
    config().set("/rt_win_opacity", 0.5);
    // The slot answers at once while the window is still hidden. The window becomes visible only
    // once the page has loaded, which the wait below observes.
    ASSERT_EQ(slot->open_realtime_win(QString()), QStringLiteral("正在打开实时窗口"));
    auto* window = qobject_cast<RealtimeWindow*>(realtime_win);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("实时数据"));
    EXPECT_EQ(window->size(), QSize(450, 650));
    EXPECT_NEAR(window->windowOpacity(), 0.5, 0.01);
    // The stored and logged checksum is that of the fetched page text, and exactly one fetch has
    // been made.
    EXPECT_EQ(config().get("/jv1"), crc_of(kRealtimePage));
    const auto lines = new_logged_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        plain_line("INFO", "r-" + std::to_string(crc_of(kRealtimePage)))),
              lines.end());
    EXPECT_EQ(backend->count("/api_2.0/gihss"), 1u);

    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    // The page's script asks the bridge for the opacity through QWebChannel. Reading back 0.5
    // shows that the bridge object put on the channel by open_main_window reaches this window's
    // page.
    EXPECT_TRUE(wait_until([&] {
        return eval(window->browser->page(), QStringLiteral("window.__opacity")).toDouble() == 0.5;
    }));

    // Again while it exists: shown, no second fetch, whatever the token.
    config().set("/token", "");
    EXPECT_EQ(slot->open_realtime_win(QString()), QStringLiteral("ok"));
    EXPECT_EQ(backend->count("/api_2.0/gihss"), 1u);

    // Closed, then opened again: a new window with a freshly fetched page.
    window->close();
    // The close is carried out through the event loop, and realtime_win is reset only after it has
    // been processed.
    settle_events();
    EXPECT_EQ(realtime_win, nullptr);
    config().set("/token", "tok");
    EXPECT_EQ(slot->open_realtime_win(QString()), QStringLiteral("正在打开实时窗口"));
    EXPECT_EQ(backend->count("/api_2.0/gihss"), 2u);
}

// Three refusals in turn. An empty token gives "请先登录" with no fetch. A reply with code 3 logs the
// backend's message. An HTTP 500 logs the generic network message. In every case no window
// remains.
TEST_F(RealtimeWindowTest, RefusalsLeaveNoWindow) {
    config().set("/token", "");
    EXPECT_EQ(slot->open_realtime_win(QString()), QStringLiteral("请先登录"));
    EXPECT_EQ(backend->count("/api_2.0/gihss"), 0u);

    config().set("/token", "tok");
    backend->on("/api_2.0/gihss", FakeBackend::json(FakeBackend::raw_reply(3, "页面下线", "")));
    EXPECT_EQ(slot->open_realtime_win(QString()), QStringLiteral("实时窗口加载失败"));
    EXPECT_TRUE(logged("实时数据窗口加载失败：页面下线"));

    backend->on("/api_2.0/gihss", ScriptedReply{500, "", "text/plain", {}});
    EXPECT_EQ(slot->open_realtime_win(QString()), QStringLiteral("实时窗口加载失败"));
    EXPECT_TRUE(logged("实时数据窗口加载失败：网络异常，程序加载失败！"));
    EXPECT_EQ(realtime_win, nullptr);
}

TEST_F(RealtimeWindowTest, LargePageIsShownWholeAndReachesTheBridge) {
    open_main_window(false);
    // Well past the 2 MB that an in-memory page may have; non-ASCII text in the filler.
    std::string page = kRealtimePage;
    // The filler goes into a comment just before </body>, so the heading and the script still come
    // first. About 2.3 million bytes are added in total.
    page.insert(page.find("</body>"), "<!-- " + std::string(800'000, 'x') + " 数据 " +
                                          std::string(1'500'000, 'y') + " -->");
    backend->on("/api_2.0/gihss", FakeBackend::json(FakeBackend::page_reply(0, "", page)));
    config().set("/rt_win_opacity", 0.5);

    ASSERT_EQ(slot->open_realtime_win(QString()), QStringLiteral("正在打开实时窗口"));
    auto* window = qobject_cast<RealtimeWindow*>(realtime_win);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(config().get("/jv1"), crc_of(page));
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    // On failure, the first 200 characters of the loaded document show what the view actually
    // holds.
    EXPECT_TRUE(wait_until([&] {
        return eval(window->browser->page(), QStringLiteral("window.__opacity")).toDouble() == 0.5;
    })) << "the page is not there: "
        << eval(window->browser->page(), QStringLiteral("document.documentElement.outerHTML"))
               .toString()
               .left(200)
               .toStdString();
    EXPECT_EQ(
        eval(window->browser->page(), QStringLiteral("document.querySelector('h3').textContent"))
            .toString(),
        QStringLiteral("实时数据"));
}

TEST_F(RealtimeWindowTest, LocalOverrideFileTakesThePlaceOfTheFetchedPage) {
    // The override file is written before the window is opened, so the window shows its content
    // instead of the fetched page.
    QFile file(QString::fromUtf8(kRealtimePageOverrideFile));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html><body><p id='local'>local</p></body></html>");
    file.close();
    ASSERT_EQ(slot->open_realtime_win(QString()), QStringLiteral("正在打开实时窗口"));
    auto* window = qobject_cast<RealtimeWindow*>(realtime_win);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    EXPECT_EQ(
        eval(window->browser->page(), QStringLiteral("document.getElementById('local') !== null"))
            .toBool(),
        true);
    // With the local page in use, no fetched page's checksum is recorded, so "/jv1" stays empty.
    EXPECT_EQ(config().get("/jv1"), "");
}

TEST_F(RealtimeWindowTest, OpacityKeepsItsBoundsAndReachesAnOpenWindow) {
    struct Case {
        double value;
        const char* answer;
        double stored_after;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The bounds 0.1 and 1.0 are inclusive. A refused value (0.09, 1.01 or NaN) answers "error"
    // and leaves the last stored 1.0 unchanged. Setting 0.4 twice shows that a repeated value is
    // still answered "ok".
    for (const Case& c : {Case{0.1, "ok", 0.1}, Case{1.0, "ok", 1.0}, Case{0.09, "error", 1.0},
                          Case{1.01, "error", 1.0}, Case{nan, "error", 1.0}, Case{0.4, "ok", 0.4},
                          Case{0.4, "ok", 0.4}}) {
        EXPECT_EQ(slot->set_realtime_win_opacity(c.value), QString::fromUtf8(c.answer)) << c.value;
        EXPECT_DOUBLE_EQ(slot->get_realtime_win_opacity(), c.stored_after) << c.value;
    }

    ASSERT_EQ(slot->open_realtime_win(QString()), QStringLiteral("正在打开实时窗口"));
    // A newly opened window takes the stored 0.4. A later set reaches the open window at once, not
    // only the config.
    QMainWindow* window = realtime_win;
    EXPECT_NEAR(window->windowOpacity(), 0.4, 0.01);
    EXPECT_EQ(slot->set_realtime_win_opacity(0.7), QStringLiteral("ok"));
    EXPECT_NEAR(window->windowOpacity(), 0.7, 0.01);
}

}  // namespace
}  // namespace roomcore::test
