// The main window against the fake backend with the real web engine.

#include <gtest/gtest.h>
#include <zlib.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <fstream>

#include "core/app/config.h"
#include "core/app/process.h"
#include "core/windows/main_window.h"
#include "core/windows/main_window_rules.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/window_fixture.h"

namespace roomcore::test {
namespace {

using MainWindowTest = WindowTest;

// The fixture's open_main_window loads the main page from the fake backend; the test checks the
// window's shape, the single page fetch and its fields, and the checksum stored in config and the
// log.
TEST_F(MainWindowTest, ShowsTheFetchedPageAndExposesTheBridge) {
    MainWindow& main = open_main_window();
    ASSERT_NE(main.webview, nullptr);

    const QString title = main.windowTitle();
    // The expected title is exactly 78 spaces followed by the name and version, so a change to
    // either the padding or the text fails here.
    EXPECT_EQ(title, QString(78, QLatin1Char(' ')) + QStringLiteral("Qrx直播助手 v2.1.01"));
    EXPECT_EQ(main.size(), QSize(800, 600));
    // Masking with the hint and comparing to it checks that stays-on-top is set, whatever other
    // flags the window has.
    EXPECT_EQ(main.windowFlags() & Qt::WindowStaysOnTopHint, Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(main.is_show_closed_remind);
    EXPECT_NE(main.tray_icon, nullptr);
    EXPECT_EQ(main.robot != nullptr, true);

    // The fetch carried the test-mode flag 0 and the version.
    const auto fetches = backend->requests_to("/api_2.0/gih");
    // Exactly one fetch is expected; a second request would mean the window asked for the page
    // again.
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].data.value("d", Json()), Json(0));
    EXPECT_EQ(fetches[0].data.value("v", Json()), Json("2.1.01"));

    // jv is the CRC-32 of the page's UTF-8 text, logged in plain text.
    const std::string html = demo_page_html();
    // crc32 seeded with 0L computes a fresh CRC-32 over the whole text. The cast to uint32_t keeps
    // the comparison to an unsigned 32-bit number, since zlib returns uLong, which can be wider.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(html.data()), static_cast<uInt>(html.size())));
    EXPECT_EQ(config().get("/jv"), Json(crc));
    EXPECT_TRUE(logged("i-" + std::to_string(crc)));
}

// The User-Agent in the process's base headers and the web engine's default profile must be one
// and the same string, with the QtWebEngine/ token gone.
TEST_F(MainWindowTest, UserAgentLosesTheEngineToken) {
    open_main_window(false);
    const std::string agent = process().base_headers["User-Agent"];
    EXPECT_EQ(agent.find("QtWebEngine/"), std::string::npos);
    EXPECT_EQ(QWebEngineProfile::defaultProfile()->httpUserAgent().toStdString(), agent);
}

// A token is removed only when whitespace follows it. The second case removes two tokens in one
// pass, while the third ends on the token and so comes back unchanged.
TEST(StripEngineToken, RemovesEveryTokenFollowedByWhitespace) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Mozilla/5.0 QtWebEngine/5.15.2 Chrome/83.0 Safari/537.36",
         "Mozilla/5.0 Chrome/83.0 Safari/537.36"},
        {"A QtWebEngine/1 B QtWebEngine/2 C", "A B C"},
        {"Mozilla/5.0 QtWebEngine/5.15.2", "Mozilla/5.0 QtWebEngine/5.15.2"},
        {"no token here", "no token here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_engine_token(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
    }
}

// The marker name is the answer without its last three characters, followed by "dev". For example,
// "abcxyz" gives "abcdev", "folderxyz" gives "folderdev", and "xyz" or "x" gives "dev". Counting
// is by character, so "直播😀a😀b" drops "a😀b" and gives "直播😀dev".
TEST(TestModeMarker, NeedsARegularFileNamedAfterTheVersionAnswer) {
    TempDir root;
    std::ofstream(root / "abcdev").put('x');
    std::ofstream(root / "dev").put('x');
    std::ofstream(root / u8"直播😀dev").put('x');
    // The folder has a marker-shaped name, so the "folderxyz" case can only fail because it is not
    // a regular file.
    std::filesystem::create_directory(root / "folderdev");
    const struct {
        const char* r;
        bool present;
    } cases[] = {
        {"", false},       // no answer: never test mode
        {"abcxyz", true},  // "abc" + "dev"
        {"xyz", true},     // three characters or fewer: "dev"
        {"x", true},
        {"folderxyz", false},  // a folder does not count
        {"otherxyz", false},
        {"直播😀a😀b", true},  // characters beyond the Basic Multilingual Plane count as one each
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test_mode_marker_present(root.path(), QString::fromUtf8(c.r)), c.present) << c.r;
    }
}

// A reply with code 7 and a message turns the window into a 400×60 notice. It shows that message
// in a word-wrapped label and has no web view, tray icon or robot.
TEST_F(MainWindowTest, RefusedPageTurnsTheWindowIntoANotice) {
    backend->on("/api_2.0/gih",
                FakeBackend::json(FakeBackend::raw_reply(7, "版本过旧，请下载新版", "")));
    MainWindow& main = open_main_window(false);
    EXPECT_EQ(main.webview, nullptr);
    EXPECT_EQ(main.tray_icon, nullptr);
    EXPECT_EQ(main.robot, nullptr);
    EXPECT_FALSE(main.is_show_closed_remind);
    EXPECT_EQ(main.windowTitle(), QStringLiteral("提示"));
    EXPECT_EQ(main.size(), QSize(400, 60));
    auto* label = main.findChild<QLabel*>(QStringLiteral("tips_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("版本过旧，请下载新版"));
    EXPECT_TRUE(label->wordWrap());

    // Closing the notice ends the process at once, without a question.
    main.close();
    // A single recorded end with code 0 means the close ended the process exactly once.
    EXPECT_EQ(process_ends, std::vector<int>{0});
}

TEST_F(MainWindowTest, UnreachableBackendGivesTheNetworkNotice) {
    // An HTTP 500 with a plain-text body stands in for an unreachable backend. The notice then
    // shows fixed network text, unlike the refused case, which shows the backend's message.
    backend->on("/api_2.0/gih", ScriptedReply{500, "oops", "text/plain", {}});
    MainWindow& main = open_main_window(false);
    auto* label = main.findChild<QLabel*>(QStringLiteral("tips_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("网络异常，程序加载失败！"));
}

TEST_F(MainWindowTest, OverrideFileIsShownInsteadAndKeepsJvEmpty) {
    {
        // With this file in the work folder, the view loads the file instead, /jv stays an empty
        // string and "local加载" plus the version is logged; the backend is still asked once.
        std::ofstream out(work_dir->path() / kMainPageOverrideFile, std::ios::binary);
        out << demo_page_html();
    }
    MainWindow& main = open_main_window();
    EXPECT_EQ(main.webview->url().fileName(), QString::fromUtf8(kMainPageOverrideFile));
    EXPECT_EQ(config().get("/jv"), Json(""));
    EXPECT_TRUE(logged("local加载2.1.01"));
    EXPECT_EQ(backend->count("/api_2.0/gih"), 1u);
}

TEST_F(MainWindowTest, LargePageStillShows) {
    // Well past the 2 MB that an in-memory page may have.
    std::string html = demo_page_html();
    // The filler is an HTML comment of three million characters placed just before </body>, so the
    // page stays valid and renders as before.
    const std::string filler = "<!-- " + std::string(3'000'000, 'x') + " -->";
    html.insert(html.find("</body>"), filler);
    serve_main_page(html);
    MainWindow& main = open_main_window();
    // A fetch that failed leaves the notice window without a web view.
    ASSERT_NE(main.webview, nullptr);
    // An answered page call shows that the page loaded and its bridge connected, not only that a
    // view exists.
    const PageReply reply = page_call(main.webview->page(), "popup_warning", Json::array({"x"}));
    EXPECT_TRUE(reply.done);
}

}  // namespace
}  // namespace roomcore::test

namespace roomcore::test {
namespace {

TEST_F(MainWindowTest, InspectorIsShownAfterTheFirstSuccessfulLoad) {
    // Set before the window opens, so the window reads it while it builds and creates the
    // inspector.
    config().set("/is_open_insp", 1);
    MainWindow& main = open_main_window(false);
    ASSERT_NE(main.inspector, nullptr);
    EXPECT_EQ(main.inspector->windowTitle(), QStringLiteral("Web Inspector"));
    EXPECT_EQ(main.inspector->size(), QSize(1000, 800));
    // The variable is read after the window opens, so this checks the address that the window
    // itself set.
    EXPECT_EQ(qgetenv("QTWEBENGINE_REMOTE_DEBUGGING"), QByteArray("127.0.0.1:10101"));
    ASSERT_TRUE(wait_page_ready(main.webview->page()));
    // Visibility is awaited only after the page reports ready, since the inspector is shown after
    // the first successful load.
    EXPECT_TRUE(wait_until([&] { return main.inspector->isVisible(); }));
    EXPECT_EQ(main.webview->page()->devToolsPage(), main.inspector->page());
}

}  // namespace
}  // namespace roomcore::test
