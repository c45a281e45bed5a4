// The host's path through the demo page's own buttons, against the sandbox's backend (which
// refuses every call without the token of a sign-in of the run) and the fake platform: sign in,
// bind the room, read the settings and the bot account, start the bot, see it running and
// welcoming in the page's room feed, find the chat in the history table, stop it. And what the
// page shows along the way: the badge after a failed start, a second start and a stop during the
// wait before a reconnection, the bot account after its web login, a bridge record without
// secrets, masked as the log masks them, the answer to every button in words, and the values the
// program pushes where they belong.

#include <gtest/gtest.h>

#include <signal.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineView>

#include "core/bridge/custom_slot.h"
#include "core/capture/capture_folder.h"
#include "core/platform/desktop_opener.h"
#include "core/windows/live_room_window.h"
#include "core/windows/login_view.h"
#include "core/windows/login_window.h"
#include "core/windows/window_registry.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/common/secret_mask.h"
#include "core/messages/welcome_cache.h"
#include "core/room/bot_runner.h"
#include "core/room/fx_ws_client.h"
#include "core/windows/main_window.h"
#include "tests/fakes/room_feed.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/event_pump.h"
#include "tests/support/test_env.h"
#include "tests/windows/page_harness.h"
#include "tests/windows/secondary_fixture.h"
#include "tools/sandbox/room_simulation.h"
#include "tools/sandbox/sandbox_backend.h"

namespace roomcore::test {
namespace {

using namespace std::chrono_literals;
using sandbox::SandboxBackend;

constexpr std::int64_t kRoomId = 10001;

class SandboxPathTest : public SecondaryWindowTest {
protected:
    void SetUp() override {
        SecondaryWindowTest::SetUp();
        // Nobody is welcomed yet: the welcome cache is the process's, kept across tests.
        entry_user_info().clear();
        room_platform = std::make_unique<FakePlatformRoom>(*platform, room);
        // The sandbox's backend replaces the fixture's lenient one as the program's backend.
        sandbox =
            std::make_unique<SandboxBackend>(page_with_feed(demo_page_html(), feed.url()), "", "");
    }

    void TearDown() override {
        EXPECT_TRUE(end_bot_runs(10s)) << "threads of the run did not end";
        EXPECT_EQ(sandbox->refusals(), expected_refusals)
            << "the sandbox's backend refused a call of the page";
        room_platform.reset();
        SecondaryWindowTest::TearDown();
        sandbox.reset();
    }

    void sign_in(const QString& account = QStringLiteral("13800000000")) {
        type("username", account);
        type("password", QStringLiteral("密码-secret"));
        click("btn-login");
        ASSERT_TRUE(shows("account-note", QStringLiteral("登录成功")))
            << text_of("account-note").toStdString();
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
        run(QStringLiteral("document.getElementById('%1').value = %2")
                .arg(QString::fromUtf8(id), js_text(value)));
    }
    // The height of the element `selector`: what grows in it moves what comes after it.
    double height_of(const char* selector) {
        return run(QStringLiteral("document.querySelector('%1').getBoundingClientRect().height")
                       .arg(QString::fromUtf8(selector)))
            .toDouble();
    }
    QString field(const char* id) {
        return run(QStringLiteral("document.getElementById('%1').value").arg(QString::fromUtf8(id)))
            .toString();
    }
    bool shows(const char* id, const QString& text, std::chrono::milliseconds timeout = 15s) {
        return wait_until([&] { return text_of(id).contains(text); }, timeout);
    }
    // Signs in, binds the room, reads the bot account and starts the bot, all by the page's
    // buttons, until the badge says it runs.
    void start_bot() {
        sign_in();
        ASSERT_TRUE(shows("status", QStringLiteral("已登录"))) << text_of("status").toStdString();
        type("rid", QString::number(kRoomId));
        click("btn-bind");
        // Binding reads the settings, which the page shows as a form, and the bound room.
        ASSERT_TRUE(wait_until([&] {
            return run(QStringLiteral(
                           "!!(document.getElementById('setting-welcome') || {}).checked"))
                .toBool();
        })) << text_of("settings-form").toStdString();
        EXPECT_TRUE(shows("room-name", QString::number(kRoomId)))
            << text_of("room-name").toStdString();
        EXPECT_EQ(sandbox->room_id(), kRoomId);
        click("btn-robot");
        // The stored bot account is the one the fake platform tells about: the same level.
        EXPECT_TRUE(shows("robot-name", QStringLiteral("演示场控（等级 1）")))
            << text_of("robot-name").toStdString();
        click("btn-start");
        ASSERT_TRUE(shows("status", QStringLiteral("运行中"), 30s))
            << text_of("status").toStdString();
    }
    QString badge_class() {
        return run(QStringLiteral("document.getElementById('status').className")).toString();
    }
    int count_of(const QString& selector) {
        return run(QStringLiteral("document.querySelectorAll('%1').length").arg(selector)).toInt();
    }
    // Signs in and binds the room: the page reads the settings and shows them as a form.
    void show_settings() {
        sign_in();
        type("rid", QString::number(kRoomId));
        click("btn-bind");
        ASSERT_TRUE(wait_until([&] { return count_of(QStringLiteral("[id^=setting-]")) > 0; }))
            << text_of("settings-form").toStdString();
    }
    // Loads the page again: the renderer ends (killed: the program loads the page again) or the
    // page is reloaded. Returns once it has loaded and its bridge is connected: a script handed
    // to the page while its renderer is gone leaves the later ones of the page unanswered.
    void load_page_again(bool renderer_ends) {
        int loads = 0;
        const auto counting = QObject::connect(window->webview, &QWebEngineView::loadFinished,
                                               [&loads](bool ok) { loads += ok ? 1 : 0; });
        if (renderer_ends) {
            const qint64 renderer = window->webview->page()->renderProcessPid();
            ASSERT_GT(renderer, 0);
            ASSERT_EQ(::kill(static_cast<pid_t>(renderer), SIGKILL), 0);
        } else {
            window->webview->reload();
        }
        const bool loaded = wait_until([&] { return loads > 0; }, 30s);
        QObject::disconnect(counting);
        ASSERT_TRUE(loaded) << "the page was not loaded again";
        ASSERT_TRUE(wait_page_ready(window->webview->page()));
    }
    // Puts `value` into the input of setting `key` as a person does, who then leaves the input.
    void enter_setting(const std::string& key, const QString& value) {
        run(QStringLiteral("(function (input) { input.value = %2;"
                           " input.dispatchEvent(new Event('change')); })"
                           "(document.getElementById('setting-%1'))")
                .arg(QString::fromStdString(key), js_text(value)));
    }
    // The input `id` holds `value` and shows all of it.
    bool fits_whole(const char* id, const char* value) {
        const QString input = QStringLiteral("document.getElementById('%1')").arg(id);
        return run(input + QStringLiteral(".value")).toString() == QString::fromUtf8(value) &&
               run(input + QStringLiteral(".scrollWidth <= ") + input +
                   QStringLiteral(".clientWidth"))
                   .toBool();
    }
    // Clicks `button` and waits until the line `line` holds `words`; answers whether it did.
    bool answers(const char* button, const char* line, const QString& words) {
        run(QStringLiteral("document.getElementById('%1').textContent = ''").arg(line));
        click(button);
        return shows(line, words);
    }
    // The question in `id` (a room of the page that keeps its place) is asked.
    bool question_open(const char* id) {
        return run(QStringLiteral("!document.getElementById('%1').hidden")
                       .arg(QString::fromUtf8(id)))
            .toBool();
    }
    // 注销场控号 and, once it asks, 确定注销; true once the line under the panel holds `words`.
    bool sign_bot_account_out(const QString& words) {
        click("btn-logout-robot");
        return wait_until([&] { return question_open("windows-confirm"); }) &&
               answers("btn-logout-robot-yes", "windows-status", words);
    }
    static QString js_text(const QString& text) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    }
    // The rows of the history table and the page line under it, once the table is answered (a
    // query made before the history has its table answers with an error, and no count follows).
    std::pair<int, QString> history_after(const char* button) {
        run(QStringLiteral("document.getElementById('history-page').textContent = ''"));
        click(button);
        wait_until([&] {
            return text_of("history-page").contains(QStringLiteral("共")) ||
                   count_of(QStringLiteral("#history-rows td.error")) > 0;
        });
        return {count_of(QStringLiteral("#history-rows tr")), text_of("history-page")};
    }

    FakeRoomSocket room;
    RoomFeed feed{room};
    std::unique_ptr<FakePlatformRoom> room_platform;
    std::unique_ptr<SandboxBackend> sandbox;
    int expected_refusals = 0;  // calls of the page that a test has the backend refuse
};

namespace fs = std::filesystem;

// The entries directly inside `folder`, by name.
std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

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
    return viewer_chat_frame(kRoomId, uid, SandboxBackend::kHostUid, "演示主播", text);
}

TEST_F(SandboxPathTest, WholeSessionThroughThePageButtons) {
    open_main_window();
    ASSERT_NO_FATAL_FAILURE(start_bot());
    // The note under the start button follows the bot from its start to its run.
    EXPECT_EQ(text_of("robot-note").toStdString(), "运行中");

    // A second start is answered "已经在运行中。。。": the badge goes on telling the bot runs.
    click("btn-start");
    ASSERT_TRUE(shows("robot-note", QStringLiteral("已经在运行中")))
        << text_of("robot-note").toStdString();
    EXPECT_EQ(text_of("status"), QStringLiteral("运行中"));
    EXPECT_EQ(badge_class(), QStringLiteral("badge run"));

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

    // A viewer of the simulated room talks to the bot: the feed shows the bot's AI answer.
    sandbox::RoomSimulation simulation([] { return kRoomId; }, SandboxBackend::kHostUid,
                                       [&] { return sandbox->bot_account(); });
    room.push(simulation.chat_frame().dump());
    EXPECT_TRUE(shows("feed", QString::fromUtf8(SandboxBackend::kAiAnswer), 20s))
        << text_of("feed").toStdString();

    // The simulated room tells its audience number: the header shows what the program pushes.
    const Json audience = simulation.audience_frame();
    room.push(audience.dump());
    const auto viewers = audience["content"]["content"]["data"]["num"].get<std::int64_t>();
    EXPECT_TRUE(shows("viewers", QStringLiteral("观众 %1").arg(viewers)))
        << text_of("viewers").toStdString();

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
    // Nobody tells the audience of a stopped bot: its last number goes.
    EXPECT_EQ(text_of("viewers"), QStringLiteral("观众 -"));
}

// The page keeps its place while the room's feed and the history grow: each turn of the mouse
// wheel takes it further down, and it stays there, with the buttons a person aims at under the
// pointer.
TEST_F(SandboxPathTest, ThePageKeepsItsPlaceWhileTheFeedAndTheHistoryGrow) {
    open_main_window();
    ASSERT_NO_FATAL_FAILURE(start_bot());
    run(QStringLiteral("document.getElementById('page-size').value = '50'"));
    int said = 0;
    const auto talk = [&](int count) {
        for (int i = 0; i < count; ++i, ++said) {
            room.push(entry_frame(7000 + said, "路人" + std::to_string(said)));
            room.push(chat_frame(7000 + said, "第" + std::to_string(said) + "句"));
        }
    };
    talk(50);
    ASSERT_TRUE(wait_until([&] {
        history_after("btn-history");
        return count_of(QStringLiteral("#history-rows tr")) == 50;
    }));

    const auto place = [&] { return run(QStringLiteral("Math.round(window.scrollY)")).toInt(); };
    const auto button_top = [&] {
        return run(QStringLiteral("Math.round(document.getElementById('btn-logout-robot')"
                                  ".getBoundingClientRect().top)"))
            .toInt();
    };
    // The page's left margin, where the wheel turns the page itself, not a box in it.
    const QPoint pointer = window->webview->mapToGlobal(QPoint(3, 560));
    const std::string wheel = "xdotool mousemove " + std::to_string(pointer.x()) + " " +
                              std::to_string(pointer.y()) + " click 5";
    int last = place();
    for (int turn = 0; turn < 10; ++turn) {
        ASSERT_EQ(std::system(wheel.c_str()), 0);
        // The page scrolls smoothly: it has come to rest once three looks agree.
        std::vector<int> looks = {place()};
        wait_until([&] {
            talk(1);
            pump_for(100ms);
            looks.push_back(place());
            return looks.size() >= 3 && looks.back() == looks[looks.size() - 2] &&
                   looks.back() == looks[looks.size() - 3];
        });
        const int rest = looks.back();
        EXPECT_GT(rest, last) << "turn " << turn << ": " << ::testing::PrintToString(looks);
        const int top = button_top();
        std::vector<int> places;
        std::vector<int> tops;
        for (int tick = 0; tick < 15; ++tick) {
            talk(1);
            if (tick == 7)
                click("btn-history");
            pump_for(100ms);
            places.push_back(place());
            tops.push_back(button_top());
        }
        EXPECT_EQ(places, std::vector<int>(places.size(), rest)) << "turn " << turn;
        EXPECT_EQ(tops, std::vector<int>(tops.size(), top)) << "turn " << turn;
        last = rest;
    }
}

// A room number is bound as the backend takes it: digits only, a positive number that the page
// shows exactly; a refusal names its cause. One bound while the bot runs is named as kept, and
// the page says that the bot stays in its room until it starts again.
TEST_F(SandboxPathTest, ARoomIsBoundAsTheBackendTakesItAndTheBotStaysInItsRoom) {
    open_main_window();
    ASSERT_NO_FATAL_FAILURE(start_bot());
    const double panel = height_of("#panel-robot");
    const struct {
        const char* rid;
        const char* cause;
    } refused[] = {
        {"12abc", "含有“a”"},
        {"-1", "含有“-”"},
        {"0", "不能为 0"},
        {"", "没有填写房间号"},
        {" 12", "含有空格"},
        {" 1001 ", "含有空格"},
        {"１００１", "含有“１”"},
        {"9007199254740992", "大于 9007199254740991"},
        {"9223372036854775807", "大于 9007199254740991"},
        {"99999999999999999999", "大于 9007199254740991"},
    };
    for (const auto& c : refused) {
        type("rid", QString::fromUtf8(c.rid));
        ++expected_refusals;
        EXPECT_TRUE(answers("btn-bind", "robot-note",
                            QStringLiteral("绑定失败：房间号无效：") + QString::fromUtf8(c.cause)))
            << "\"" << c.rid << "\": " << text_of("robot-note").toStdString();
        EXPECT_EQ(sandbox->room_id(), kRoomId) << c.rid;
        // The note has a place of its own: the panels below stay where they are.
        EXPECT_EQ(height_of("#panel-robot"), panel) << c.rid;
    }

    // The largest number a page shows exactly is bound and shown with its own digits.
    type("rid", QStringLiteral("9007199254740991"));
    EXPECT_TRUE(answers("btn-bind", "robot-note", QStringLiteral("已绑定房间 9007199254740991。")))
        << text_of("robot-note").toStdString();
    EXPECT_EQ(sandbox->room_id(), 9007199254740991);
    EXPECT_TRUE(shows("room-name", QStringLiteral("房间 9007199254740991 ")))
        << text_of("room-name").toStdString();

    type("rid", QStringLiteral("00012"));
    EXPECT_TRUE(answers("btn-bind", "robot-note", QStringLiteral("已绑定房间 12。")))
        << text_of("robot-note").toStdString();
    EXPECT_TRUE(
        text_of("robot-note")
            .contains(QStringLiteral("场控仍在房间 %1，停止后重新启动才进入房间 12").arg(kRoomId)))
        << text_of("robot-note").toStdString();
    EXPECT_EQ(sandbox->room_id(), 12);
    EXPECT_TRUE(shows("room-name", QStringLiteral("房间 12 ")))
        << text_of("room-name").toStdString();
    EXPECT_EQ(height_of("#panel-robot"), panel);
}

// The backend keeps the bound room: the page of a new session names it at the sign-in, before
// the settings are asked for. A page loaded again while the program has no sign-in asks once and,
// refused, shows what it shows at the program's start.
TEST_F(SandboxPathTest, ASignInNamesTheRoomTheBackendKeeps) {
    open_main_window();
    ASSERT_TRUE(wait_until([&] { return run(QStringLiteral("window.__ready")).toBool(); }));
    ASSERT_NO_FATAL_FAILURE(show_settings());

    // A new session: the program holds no sign-in, the backend the room.
    config().set("/token", "");
    ++expected_refusals;
    ASSERT_NO_FATAL_FAILURE(load_page_again(false));
    // The page has the answer to its reading of the settings.
    ASSERT_TRUE(wait_until([&] {
        const Json events = page_events(window->webview->page());
        return std::any_of(events.begin(), events.end(), [](const Json& event) {
            return event.value("method", "") == "get_robot_settings";
        });
    }));
    EXPECT_EQ(text_of("room-name"), QStringLiteral("未绑定房间"));
    EXPECT_EQ(text_of("who").toStdString(), "未登录");
    EXPECT_EQ(text_of("status").toStdString(), "已连接");
    EXPECT_EQ(text_of("settings-form").toStdString(), "登录后读取。");
    ASSERT_NO_FATAL_FAILURE(sign_in());
    EXPECT_TRUE(shows("room-name", QStringLiteral("房间 %1 ").arg(kRoomId)))
        << text_of("room-name").toStdString();
    // The room field names it too, not the page's default: 绑定房间 binds no other room.
    EXPECT_TRUE(wait_until([&] { return field("rid") == QString::number(kRoomId); }))
        << field("rid").toStdString();
    click("btn-bind");
    EXPECT_TRUE(shows("robot-note", QStringLiteral("已绑定房间 %1").arg(kRoomId)))
        << text_of("robot-note").toStdString();
    EXPECT_EQ(sandbox->room_id(), kRoomId);
}

// A page loaded again, by the program after its renderer ended or by a reload, asks for what it
// would hear of only at the next change: the account signed in, the room bound, the bot account
// and whether the bot runs. Nothing is pushed to it meanwhile.
TEST_F(SandboxPathTest, APageLoadedAgainShowsTheSignInTheRoomAndTheBot) {
    open_main_window();
    ASSERT_NO_FATAL_FAILURE(show_settings());
    click("btn-robot");
    ASSERT_TRUE(shows("robot-name", QStringLiteral("演示场控（等级 1）")));

    const struct {
        bool bot_runs;
        bool renderer_ends;  // otherwise the page is reloaded
        const char* badge;
        const char* badge_class;
        const char* note;  // under the start button
    } cases[] = {
        {false, false, "已登录", "badge", ""},
        {true, true, "运行中", "badge run", "运行中"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bot_runs ? "the bot runs" : "the bot is stopped");
        if (c.bot_runs) {
            click("btn-start");
            ASSERT_TRUE(shows("status", QStringLiteral("运行中"), 30s))
                << text_of("status").toStdString();
        }
        ASSERT_NO_FATAL_FAILURE(load_page_again(c.renderer_ends));
        if (c.renderer_ends) {
            EXPECT_EQ(log_count("主页面渲染进程已结束(被终止，退出码9)，重新加载主页面"), 1);
        }

        // The bot's state is the last answer the page asks for.
        EXPECT_TRUE(shows("status", QString::fromUtf8(c.badge))) << text_of("status").toStdString();
        EXPECT_EQ(badge_class().toStdString(), c.badge_class);
        EXPECT_EQ(text_of("robot-note").toStdString(), c.note);
        EXPECT_EQ(text_of("who").toStdString(), "已登录 13800000000");
        EXPECT_EQ(text_of("room-name").toStdString(), "房间 10001 演示主播");
        EXPECT_EQ(field("rid").toStdString(), "10001");
        EXPECT_EQ(text_of("robot-name").toStdString(), "场控账号：演示场控（等级 1）");
        EXPECT_GT(count_of(QStringLiteral("[id^=setting-]")), 0);
        EXPECT_EQ(config().value<int>("/status", -1), c.bot_runs ? 0 : 2);
        for (const Json& event : page_events(window->webview->page()))
            EXPECT_NE(event.value("kind", ""), "push") << event;
    }
    click("btn-stop");
    EXPECT_TRUE(shows("status", QStringLiteral("已停止"))) << text_of("status").toStdString();
}

// 清空 empties the capture folder whole, whatever it holds: the page names the folder, the
// program's captures with their size and the host's own files first, and empties nothing unless
// the person says so; nor a folder other than the one it named. The latest capture goes with it.
TEST_F(SandboxPathTest, ClearingTheCaptureFolderAsksFirst) {
    TempDir folder;
    TempDir other;
    // One capture of 150 KB in the program's day folder, beside the host's own files.
    fs::create_directories(folder / "20240501");
    fs::create_directories(folder / "notes");
    std::ofstream(folder / "20240501" / "1001-1.jpg") << std::string(150 * 1024, 'x');
    for (const char* file : {"20240501/readme.txt", "notes/a.txt", "report.docx"})
        std::ofstream(folder / file) << "x";
    std::ofstream(other / "keep.jpg") << "x";
    const std::vector<std::string> all = {"20240501", "notes", "report.docx"};
    config().set("/jp/path", folder.path().string());
    open_main_window();

    // 清空, by its words as a person finds it; true once the page asks.
    const auto clear = [&] {
        run(QStringLiteral(
            "Array.from(document.querySelectorAll('#capture-panel button'))"
            ".filter(function (b) { return b.textContent === '清空'; })[0].click()"));
        return wait_until([&] {
            return run(QStringLiteral("!document.getElementById('capture-confirm').hidden"))
                .toBool();
        });
    };
    // Said no: nothing goes.
    const bool asked = clear();
    EXPECT_EQ(entries_of(folder.path()), all);
    ASSERT_TRUE(asked) << text_of("capture-status").toStdString();
    const QString question = text_of("capture-confirm-text");
    EXPECT_TRUE(question.contains(QString::fromStdString(folder.path().string())))
        << question.toStdString();
    for (const QString& held :
         {QStringLiteral("1 张截屏（150 KB，在 1 个日期文件夹中）"),
          QStringLiteral("以及不是截屏的 20240501/readme.txt、notes/（1 个文件）、report.docx")}) {
        EXPECT_TRUE(question.contains(held)) << question.toStdString();
    }
    EXPECT_TRUE(answers("btn-capture-clear-no", "capture-status", QStringLiteral("未清空")))
        << text_of("capture-status").toStdString();
    EXPECT_EQ(entries_of(folder.path()), all);

    // The folder changed after the question: the one named stays, and so does the new one.
    ASSERT_TRUE(clear());
    config().set("/jp/path", other.path().string());
    EXPECT_TRUE(answers("btn-capture-clear-yes", "capture-status",
                        QStringLiteral("未清空：截屏文件夹已变为")))
        << text_of("capture-status").toStdString();
    EXPECT_EQ(entries_of(folder.path()), all);
    EXPECT_EQ(entries_of(other.path()), std::vector<std::string>{"keep.jpg"});

    // Said yes: all of it goes, the folder stays, and the latest capture is no more.
    config().set("/jp/path", folder.path().string());
    ASSERT_TRUE(answers("btn-capture", "capture-status", QStringLiteral("已截屏")))
        << text_of("capture-status").toStdString();
    EXPECT_TRUE(text_of("capture-last").contains(QStringLiteral(".jpg")))
        << text_of("capture-last").toStdString();
    ASSERT_TRUE(clear());
    EXPECT_TRUE(answers("btn-capture-clear-yes", "capture-status", QStringLiteral("已清空")))
        << text_of("capture-status").toStdString();
    EXPECT_TRUE(entries_of(folder.path()).empty());
    EXPECT_TRUE(fs::is_directory(folder.path()));
    EXPECT_EQ(text_of("capture-last").toStdString(), "—");
}

// The question names what the folder holds when it is asked. What it holds changes before the
// answer (a file of the host's made, one deeper in a folder of the host's, one written again, a
// capture added): 确定清空 empties nothing and asks again, naming what it holds now; said yes to
// that question, it empties the folder.
TEST_F(SandboxPathTest, AFolderThatChangedAfterTheQuestionIsAskedAboutAgain) {
    TempDir folder;
    config().set("/jp/path", folder.path().string());
    open_main_window();
    const auto ask = [&] {
        run(QStringLiteral("document.getElementById('btn-capture-clear').click()"));
        return wait_until([&] {
            return run(QStringLiteral("!document.getElementById('capture-confirm').hidden"))
                .toBool();
        });
    };
    const auto write_file = [&](const fs::path& name, const std::string& content) {
        fs::create_directories((folder / name).parent_path());
        std::ofstream(folder / name) << content;
    };
    const struct {
        const char* change;
        fs::path file;
        const char* named;  // in the question asked again
    } changes[] = {
        {"a file of the host's", "晚到的文件.txt", "、晚到的文件.txt"},
        {"a file deeper in a folder of the host's", "notes/更深/b.txt", "notes/（2 个文件）"},
        {"a file written again", "report.docx", "report.docx"},
        {"a capture", "20240501/1001-2.jpg", "2 张截屏"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        write_file("20240501/1001-1.jpg", std::string(150 * 1024, 'x'));
        write_file("notes/a.txt", "x");
        write_file("report.docx", "x");
        ASSERT_TRUE(ask()) << text_of("capture-status").toStdString();
        write_file(c.file, "made after the question");
        std::vector<std::string> held = entries_of(folder.path());

        EXPECT_TRUE(answers("btn-capture-clear-yes", "capture-status",
                            QStringLiteral("截屏文件夹的内容在询问之后有变化，请重新确认")))
            << text_of("capture-status").toStdString();
        EXPECT_EQ(entries_of(folder.path()), held);
        EXPECT_TRUE(fs::exists(folder / c.file));
        EXPECT_FALSE(
            run(QStringLiteral("document.getElementById('capture-confirm').hidden")).toBool());
        EXPECT_TRUE(text_of("capture-confirm-text").contains(QString::fromUtf8(c.named)))
            << text_of("capture-confirm-text").toStdString();

        EXPECT_TRUE(answers("btn-capture-clear-yes", "capture-status", QStringLiteral("已清空")))
            << text_of("capture-status").toStdString();
        EXPECT_TRUE(entries_of(folder.path()).empty());
    }
}

// A question asked while the folder's listing could not be read names no contents: 确定清空 then
// looks again. Readable now (the folder was made meanwhile, with a file of the host's), it asks
// again naming what the folder holds; still unreadable, it empties nothing and says why.
TEST_F(SandboxPathTest, AQuestionThatCouldNotNameWhatTheFolderHoldsIsAskedAgain) {
    TempDir parent;
    const fs::path folder = parent / "截屏";
    config().set("/jp/path", folder.string());
    open_main_window();
    for (const bool made : {true, false}) {
        SCOPED_TRACE(made ? "made meanwhile" : "still missing");
        fs::remove_all(folder);
        run(QStringLiteral("document.getElementById('btn-capture-clear').click()"));
        ASSERT_TRUE(wait_until([&] { return question_open("capture-confirm"); }))
            << text_of("capture-status").toStdString();
        if (made) {
            fs::create_directories(folder);
            std::ofstream(folder / "host.txt") << "the host's own";
            EXPECT_TRUE(answers("btn-capture-clear-yes", "capture-status",
                                QStringLiteral("已读取截屏文件夹的内容，请重新确认")))
                << text_of("capture-status").toStdString();
            EXPECT_TRUE(question_open("capture-confirm"));
            EXPECT_TRUE(text_of("capture-confirm-text").contains(QStringLiteral("host.txt")))
                << text_of("capture-confirm-text").toStdString();
            EXPECT_EQ(entries_of(folder), std::vector<std::string>{"host.txt"});
            EXPECT_TRUE(
                answers("btn-capture-clear-yes", "capture-status", QStringLiteral("已清空")))
                << text_of("capture-status").toStdString();
            EXPECT_TRUE(entries_of(folder).empty());
        } else {
            EXPECT_TRUE(answers("btn-capture-clear-yes", "capture-status",
                                QStringLiteral("未清空：无法读取截屏文件夹的内容")))
                << text_of("capture-status").toStdString();
            EXPECT_FALSE(question_open("capture-confirm"));
        }
    }
}

// A double click on 确定清空 answers once: the first click finds the folder changed and asks
// again in the same place, and the second click, which then lands on the new question's
// 确定清空, empties nothing; the person reads the new question first.
TEST_F(SandboxPathTest, TheSecondClickOfADoubleClickAnswersNoQuestion) {
    TempDir folder;
    std::ofstream(folder / "report.docx") << "x";
    config().set("/jp/path", folder.path().string());
    open_main_window();
    run(QStringLiteral("document.getElementById('btn-capture-clear').click()"));
    ASSERT_TRUE(wait_until([&] { return question_open("capture-confirm"); }));
    std::ofstream(folder / "晚到的文件.txt") << "made after the question";
    // The clicks of a double click, as the page gets them: the first counts 1, the second 2.
    const auto click_yes = [&](int count) {
        run(QStringLiteral("document.getElementById('btn-capture-clear-yes').dispatchEvent("
                           "new MouseEvent('click', {bubbles: true, detail: %1})); true")
                .arg(count));
    };
    click_yes(1);
    ASSERT_TRUE(shows("capture-status", QStringLiteral("请重新确认")))
        << text_of("capture-status").toStdString();
    ASSERT_TRUE(question_open("capture-confirm"));
    click_yes(2);  // an answer would close the question inside the click
    EXPECT_TRUE(question_open("capture-confirm"));
    EXPECT_EQ(entries_of(folder.path()),
              (std::vector<std::string>{"report.docx", "晚到的文件.txt"}));
    EXPECT_TRUE(answers("btn-capture-clear-yes", "capture-status", QStringLiteral("已清空")))
        << text_of("capture-status").toStdString();
    EXPECT_TRUE(entries_of(folder.path()).empty());
}

// A host who scrolled up the room feed keeps reading the same lines, in the same place, while new
// lines come and the oldest go. At the bottom, the feed follows the newest line and keeps 300.
TEST_F(SandboxPathTest, TheFeedStaysStillWhileTheHostReadsFurtherUp) {
    open_main_window();
    ASSERT_TRUE(wait_until([&] { return run(QStringLiteral("window.__ready")).toBool(); }));
    const auto add = [&](int from, int count) {
        run(QStringLiteral("for (var i = %1; i < %2; ++i) demo.feed('chat', '观众' + i, '第' + i + "
                           "'句，' + '很长的弹幕'.repeat(i % 7)); true")
                .arg(from)
                .arg(from + count));
    };
    // The first line of the view that shows, and where it stands in the view.
    const auto read = [&] {
        return run(QStringLiteral("(function () { var feed = document.getElementById('feed');"
                                  "  var top = feed.getBoundingClientRect().top + feed.clientTop;"
                                  "  var line = Array.from(feed.children).find(function (li) {"
                                  "    return li.getBoundingClientRect().bottom > top + 1; });"
                                  "  return [line.textContent,"
                                  "          line.getBoundingClientRect().top - top]; })()"))
            .toList();
    };
    const QString at_bottom = QStringLiteral(
        "(function (feed) { return feed.scrollTop + feed.clientHeight >= feed.scrollHeight - 4; })"
        "(document.getElementById('feed'))");

    add(0, 300);
    EXPECT_EQ(count_of(QStringLiteral("#feed li")), 300);
    EXPECT_TRUE(run(at_bottom).toBool());
    // Halfway up: more lines lie above the view than the new ones push out.
    run(
        QStringLiteral("(function (feed) { feed.scrollTop = feed.scrollHeight / 2; })"
                       "(document.getElementById('feed')); true"));
    const QVariantList before = read();
    ASSERT_EQ(before.size(), 2);
    for (int from = 300; from < 400; from += 10) {
        add(from, 10);
        const QVariantList now = read();
        ASSERT_EQ(now.size(), 2);
        ASSERT_EQ(now[0].toString().toStdString(), before[0].toString().toStdString()) << from;
        ASSERT_NEAR(now[1].toDouble(), before[1].toDouble(), 1.0) << from;
    }
    EXPECT_EQ(count_of(QStringLiteral("#feed li")), 300);

    run(QStringLiteral("document.getElementById('feed').scrollTop = 1e9; true"));
    add(400, 5);
    EXPECT_TRUE(run(at_bottom).toBool());
    EXPECT_EQ(count_of(QStringLiteral("#feed li")), 300);
    EXPECT_TRUE(text_of("feed").endsWith(QStringLiteral("观众404：第404句，") +
                                         QStringLiteral("很长的弹幕").repeated(404 % 7)))
        << text_of("feed").right(40).toStdString();
}

// The bridge record, opened, shows its newest lines, and follows them only while the host is at
// its bottom: one who scrolled up to read keeps the place while replies come.
TEST_F(SandboxPathTest, TheBridgeRecordStaysWhereTheHostReads) {
    open_main_window();
    ASSERT_TRUE(wait_until([&] { return run(QStringLiteral("window.__ready")).toBool(); }));
    const QString replies = QStringLiteral("document.getElementById('replies')");
    const auto lines = [&] {
        return run(replies + QStringLiteral(".textContent.split('\\n').length - 1")).toInt();
    };
    // `count` calls more, and their replies in the record.
    const auto call = [&](int count) {
        const int before = lines();
        run(QStringLiteral("for (var i = 0; i < %1; ++i) demo.call('get_screen_capture_path', []);"
                           " true")
                .arg(count));
        return wait_until([&] { return lines() >= before + count; });
    };
    const auto place = [&] { return run(replies + QStringLiteral(".scrollTop")).toDouble(); };
    const auto bottom = [&] {
        return run(replies + QStringLiteral(".scrollHeight - ") + replies +
                   QStringLiteral(".clientHeight"))
            .toDouble();
    };

    ASSERT_TRUE(call(40));
    run(QStringLiteral("document.querySelector('#panel-log details').open = true"));
    EXPECT_TRUE(wait_until([&] { return bottom() > 0 && std::abs(place() - bottom()) <= 1; }))
        << place() << " of " << bottom();
    run(replies + QStringLiteral(".scrollTop = 30; true"));
    const double reading = place();
    ASSERT_TRUE(call(10));
    EXPECT_EQ(place(), reading);

    run(replies + QStringLiteral(".scrollTop = 1e9; true"));
    ASSERT_TRUE(call(10));
    EXPECT_NEAR(place(), bottom(), 1.0);
}

// With no room kept, the room field is empty, as the header says, and tells so; it is wide
// enough for a room number of 16 digits.
TEST_F(SandboxPathTest, TheRoomFieldShowsNoRoomBeforeOneIsKeptAndFitsSixteenDigits) {
    open_main_window();
    ASSERT_TRUE(wait_until([&] { return run(QStringLiteral("window.__ready")).toBool(); }));
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_TRUE(wait_until([&] { return count_of(QStringLiteral("[id^=setting-]")) > 0; }))
        << text_of("settings-form").toStdString();
    EXPECT_EQ(text_of("room-name").toStdString(), "未绑定房间");
    EXPECT_EQ(field("rid").toStdString(), "");
    EXPECT_EQ(
        run(QStringLiteral("document.getElementById('rid').placeholder")).toString().toStdString(),
        "未绑定房间");

    type("rid", QStringLiteral("1234567890123456"));
    EXPECT_TRUE(fits_whole("rid", "1234567890123456"));
}

// Two clicks of 立即截屏 closer than the program's spacing: the program takes the first and
// ignores the second silently, and the page names the ignored one, although the first one's
// result comes after the second click.
TEST_F(SandboxPathTest, ADoubleClickedCaptureNamesTheIgnoredOne) {
    TempDir folder;
    config().set("/jp/path", folder.path().string());
    open_main_window();
    run(
        QStringLiteral("document.getElementById('btn-capture').click();"
                       "document.getElementById('btn-capture').click(); true"));
    EXPECT_TRUE(shows("capture-status", QStringLiteral("已忽略一次截屏"), 10s))
        << text_of("capture-status").toStdString();
    EXPECT_EQ(pushes_to(window->webview->page(), "screenCaptureCallback").size(), 1u);
}

// The history's next page stops at the last page that has rows, also when the rows fill the
// pages exactly.
TEST_F(SandboxPathTest, NextPageStopsAtTheLastPage) {
    open_main_window();
    ASSERT_NO_FATAL_FAILURE(start_bot());
    run(QStringLiteral("document.getElementById('page-size').value = '10'"));
    int said = 0;
    // `count` more chats; true once the first page shows the last of them (the query sees the
    // chats of past seconds only).
    const auto chat = [&](int count) {
        for (int i = 0; i < count; ++i, ++said)
            room.push(chat_frame(5000 + said, "第" + std::to_string(said) + "句"));
        const QString last = QStringLiteral("第%1句").arg(said - 1);
        return wait_until([&] {
            history_after("btn-history");
            return text_of("history-rows").contains(last) &&
                   text_of("history-page").contains(QStringLiteral("共 %1 条").arg(said));
        });
    };

    ASSERT_TRUE(chat(10)) << text_of("history-page").toStdString();
    EXPECT_EQ(count_of(QStringLiteral("#history-rows tr")), 10);
    for (int click = 0; click < 2; ++click) {
        const auto [rows, page] = history_after("btn-next");
        EXPECT_EQ(rows, 10) << click;
        EXPECT_TRUE(page.startsWith(QStringLiteral("第 1 页（最后一页）"))) << page.toStdString();
    }

    ASSERT_TRUE(chat(2)) << text_of("history-page").toStdString();
    EXPECT_EQ(history_after("btn-next").first, 2);
    for (int click = 0; click < 2; ++click) {
        const auto [rows, page] = history_after("btn-next");
        EXPECT_EQ(rows, 2) << click;
        EXPECT_TRUE(page.startsWith(QStringLiteral("第 2 页（最后一页）"))) << page.toStdString();
    }
    const auto [rows, page] = history_after("btn-prev");
    EXPECT_EQ(rows, 10);
    EXPECT_TRUE(page.startsWith(QStringLiteral("第 1 页，"))) << page.toStdString();
}

// Every setting the backend serves has its name and what it does, a minimum shows as a number
// whatever its value, a change is confirmed from what the backend then keeps (or told as not
// kept), and a value that cannot be saved is told and not sent.
TEST_F(SandboxPathTest, SettingsPanelNamesEachSettingAndConfirmsWhatWasSaved) {
    open_main_window();
    ASSERT_NO_FATAL_FAILURE(show_settings());

    // Every setting of the program is named (not only by its key) and said what it does.
    Json keys = Json::array();
    const Json defaults = default_config("test", "");
    for (const auto& [key, value] : defaults.at("switch").items())
        keys.push_back(key);
    const QString unnamed =
        run(QStringLiteral("%1.filter(function (key) {"
                           "  var input = document.getElementById('setting-' + key);"
                           "  var row = input && input.closest('.setting');"
                           "  var name = row && row.querySelector('b');"
                           "  return !name || name.textContent === key ||"
                           "    row.textContent.indexOf('本页未说明') >= 0; }).join(' ')")
                .arg(QString::fromStdString(keys.dump())))
            .toString();
    EXPECT_EQ(unnamed.toStdString(), "");

    // The two minimums are numbers (their values 0 and 1 are no on and off), the two random
    // texts are named after the box that makes the bot use them.
    const QString input_type = QStringLiteral("document.getElementById('setting-%1').type");
    EXPECT_EQ(run(input_type.arg(QStringLiteral("welcome_level"))).toString().toStdString(),
              "number");
    EXPECT_EQ(run(input_type.arg(QStringLiteral("welcome"))).toString().toStdString(), "checkbox");
    const QString label =
        QStringLiteral("document.getElementById('setting-%1').closest('.setting').textContent");
    const QString name = QStringLiteral(
        "document.getElementById('setting-%1').closest('.setting').querySelector('b')"
        ".textContent");
    const struct {
        const char* texts;
        const char* box;
    } random_texts[] = {{"speech_list", "welcome_random"}, {"thanks_list", "thanks_random"}};
    for (const auto& c : random_texts) {
        const QString box = run(name.arg(QString::fromUtf8(c.box))).toString();
        EXPECT_FALSE(box.isEmpty()) << c.box;
        EXPECT_TRUE(run(label.arg(QString::fromUtf8(c.texts))).toString().contains(box)) << c.texts;
    }

    enter_setting("thanks_coin", QStringLiteral("1"));
    EXPECT_TRUE(shows("settings-note", QStringLiteral("已保存“感谢的最低星币”")))
        << text_of("settings-note").toStdString();
    // Read again, the form shows what the backend keeps.
    run(QStringLiteral("document.getElementById('setting-thanks_coin').value = ''"));
    click("btn-settings");
    EXPECT_TRUE(wait_until([&] {
        return run(QStringLiteral("document.getElementById('setting-thanks_coin').value"))
                   .toString() == QStringLiteral("1");
    }));
    EXPECT_EQ(run(input_type.arg(QStringLiteral("thanks_coin"))).toString().toStdString(),
              "number");

    const std::size_t changes = sandbox->fake().count("/api_2.0/rc");
    const struct {
        const char* key;
        const char* value;
        const char* why;
    } refused[] = {
        {"welcome_level", "-1", "整数"},
        {"auto_msg_freq", "", "整数"},
        {"no_thanks_gid_list", "1657, 礼物", "整数"},
        {"auto_msg_list", R"([[1, "少一个括号"])", "JSON（内容不完整"},
        {"auto_msg_list", R"([[1, "a"] [0, "b"]])", "JSON（第 11 个字符处有误"},
        {"auto_msg_list", R"(["不是一对"])", "[1 或 0"},
        // Numbers that would lose their last digits on the way.
        {"thanks_coin", "99999999999999999999", "最大为 9007199254740991"},
        {"welcome_level", "9007199254740993", "最大为 9007199254740991"},
        {"no_thanks_gid_list", "1657, 99999999999999999999", "最大为 9007199254740991"},
    };
    for (const auto& c : refused) {
        enter_setting(c.key, QString::fromUtf8(c.value));
        const QString note = text_of("settings-note");
        EXPECT_TRUE(note.startsWith(QStringLiteral("未保存")) &&
                    note.contains(QString::fromUtf8(c.why)))
            << c.key << " " << c.value << ": " << note.toStdString();
    }
    EXPECT_EQ(sandbox->fake().count("/api_2.0/rc"), changes);
    // The refused number shows whole in its field.
    EXPECT_TRUE(fits_whole("setting-thanks_coin", "99999999999999999999"));

    // The largest number kept whole is saved, and shows whole.
    enter_setting("thanks_coin", QStringLiteral("9007199254740991"));
    EXPECT_TRUE(shows("settings-note", QStringLiteral("已保存“感谢的最低星币”")))
        << text_of("settings-note").toStdString();
    // It went to the backend as a whole number.
    const auto sent = sandbox->fake().requests_to("/api_2.0/rc");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().data.value("type", ""), "thanks_coin");
    EXPECT_TRUE(sent.back().data["data"].is_number_integer()) << sent.back().data.dump();
    EXPECT_EQ(sent.back().data["data"], 9007199254740991);
    EXPECT_TRUE(fits_whole("setting-thanks_coin", "9007199254740991"));

    // Leading zeros are no part of the number: the field shows it as kept.
    enter_setting("welcome_level", QStringLiteral("00012"));
    EXPECT_TRUE(shows("settings-note", QStringLiteral("已保存“欢迎的最低财富等级”")))
        << text_of("settings-note").toStdString();
    EXPECT_TRUE(wait_until([&] {
        return run(QStringLiteral("document.getElementById('setting-welcome_level').value"))
                   .toString() == QStringLiteral("12");
    }));

    // A change the backend does not keep is told, and the form shows the kept value again.
    sandbox->fake().on("/api_2.0/rc",
                       FakeBackend::json(FakeBackend::service_reply(1, "设置无法保存", "")));
    click("setting-welcome");
    EXPECT_TRUE(shows("settings-note", QStringLiteral("未保存“欢迎进场的观众”")))
        << text_of("settings-note").toStdString();
    EXPECT_TRUE(wait_until([&] {
        return run(QStringLiteral("document.getElementById('setting-welcome').checked")).toBool();
    }));
}

// A setting changes by its own control or its name only: a click on what it does, on its key or
// anywhere else on its row changes nothing and saves nothing.
TEST_F(SandboxPathTest, OnlyASettingsControlOrItsNameChangesIt) {
    open_main_window();
    ASSERT_NO_FATAL_FAILURE(show_settings());
    const QString row =
        QStringLiteral("document.getElementById('setting-welcome_at').closest('.setting')");
    const auto checked = [&] {
        return run(QStringLiteral("document.getElementById('setting-welcome_at').checked"))
            .toBool();
    };
    const bool before = checked();
    const std::size_t changes = sandbox->fake().count("/api_2.0/rc");
    // A click changes a box at once, and a change is saved at once: nothing shows later.
    for (const char* part : {"small", "code", ".what"}) {
        run(row + QStringLiteral(".querySelector('%1').click()").arg(QString::fromUtf8(part)));
        EXPECT_EQ(checked(), before) << part;
        EXPECT_EQ(text_of("settings-note").toStdString(), "") << part;
    }
    run(row + QStringLiteral(".click()"));
    EXPECT_EQ(checked(), before);
    EXPECT_EQ(text_of("settings-note").toStdString(), "");

    // Its name is the label of its box.
    run(row + QStringLiteral(".querySelector('b').click()"));
    EXPECT_TRUE(shows("settings-note", QStringLiteral("已保存“欢迎时 @ 观众”")))
        << text_of("settings-note").toStdString();
    EXPECT_EQ(checked(), !before);
    EXPECT_EQ(sandbox->fake().count("/api_2.0/rc"), changes + 1);
}

// A very long account name stays on the header's line and on the saved-account line, cut with an
// ellipsis; the whole name is the line's title.
TEST_F(SandboxPathTest, LongAccountNamesAreCutOnTheirLine) {
    open_main_window();
    ASSERT_TRUE(wait_until([&] { return run(QStringLiteral("window.__ready")).toBool(); }));
    const double header = height_of("header");
    const double note = height_of("#account-note");
    const QString account = QStringLiteral("很长的账号名") + QString(200, QLatin1Char('8'));
    ASSERT_NO_FATAL_FAILURE(sign_in(account));
    run(QStringLiteral("document.getElementById('btn-saved-login').click()"));
    ASSERT_TRUE(shows("account-note", QStringLiteral("已读取保存的账号")));

    EXPECT_EQ(height_of("header"), header);
    EXPECT_EQ(height_of("#account-note"), note);
    for (const char* id : {"who", "account-note"}) {
        const QString element = QStringLiteral("document.getElementById('%1')").arg(id);
        EXPECT_TRUE(run(element + QStringLiteral(".scrollWidth > ") + element +
                        QStringLiteral(".clientWidth"))
                        .toBool())
            << id << " is not cut";
        EXPECT_TRUE(run(element + QStringLiteral(".title")).toString().endsWith(account)) << id;
    }
}

// Every button whose call the program refuses, or answers only with "ok", "error" or nothing,
// tells the person in words what became of it: before the sign-in, where nothing can be played,
// captured or opened, and after it, where a second bot account cannot sign in beside the stored
// one.
TEST_F(SandboxPathTest, EveryAnswerToAButtonShowsOnThePage) {
    open_main_window();
    ASSERT_TRUE(wait_until([&] { return run(QStringLiteral("window.__ready")).toBool(); }));
    const struct {
        const char* button;
        const char* line;
        const char* words;
    } before_sign_in[] = {
        {"btn-audition", "sound-status", "试听失败：还没有选择声卡"},
        {"btn-play-sound", "sound-status", "播放失败：请先登录"},
        {"btn-stop-sound", "sound-status", "已停止播放"},
        {"btn-sound-device", "sound-status", "没有可选的声卡"},
        {"btn-bind-key", "sound-status", "热键 ctrl+shift+F6"},
        {"btn-unbind-key", "sound-status", "已解除热键 ctrl+shift+F6"},
        {"btn-capture-open", "capture-status", "无法打开截屏文件夹"},
        {"btn-live-room", "windows-status", "无法打开直播间：请先登录场控号"},
        {"btn-realtime", "windows-status", "无法打开实时数据窗口：请先登录"},
        {"btn-web-data", "windows-status", "无法打开网页数据：请先登录"},
        {"btn-saved-login", "account-note", "没有保存的账号"},
    };
    for (const auto& c : before_sign_in)
        EXPECT_TRUE(answers(c.button, c.line, QString::fromUtf8(c.words)))
            << c.button << ": " << text_of(c.line).toStdString();

    type("rt-opacity", QStringLiteral("1.5"));
    EXPECT_TRUE(answers("btn-rt-opacity", "windows-status", QStringLiteral("0.1 到 1 之间")))
        << text_of("windows-status").toStdString();
    // What holds no number is refused on the page, not sent as nothing.
    for (const char* opacity : {"", "abc", "1e400"}) {
        type("rt-opacity", QString::fromUtf8(opacity));
        EXPECT_TRUE(
            answers("btn-rt-opacity", "windows-status", QStringLiteral("应为 0.1 到 1 之间的数字")))
            << opacity << ": " << text_of("windows-status").toStdString();
    }
    EXPECT_EQ(run(QStringLiteral("window.__events.filter(function (e) {"
                                 "  return e.method === 'set_realtime_win_opacity'; }).length"))
                  .toInt(),
              1);
    // A hot key the program cannot take is named with its cause: the page tells what it can see
    // in the text, the program's refusal names the key it does not know.
    const struct {
        const char* key;
        const char* words;
    } keys[] = {
        {"hyper+F6", "热键 hyper+F6 没有绑定：“hyper”不是修饰键"},
        {"ctrl+F25", "热键 ctrl+F25 没有绑定：没有 F25 键"},
        {"", "请填写热键"},
        {"ctrl+shift+nope", "热键 ctrl+shift+nope 没有绑定：程序不认得按键“nope”（4113）"},
    };
    for (const auto& c : keys) {
        type("sound-hot-key", QString::fromUtf8(c.key));
        EXPECT_TRUE(answers("btn-bind-key", "sound-status", QString::fromUtf8(c.words)))
            << c.key << ": " << text_of("sound-status").toStdString();
    }
    type("rt-opacity", QStringLiteral("0.5"));
    EXPECT_TRUE(answers("btn-rt-opacity", "windows-status", QStringLiteral("已设为 0.5")))
        << text_of("windows-status").toStdString();

    // The device list: without devices the page says so and keeps its volume (the answer's 0 is
    // no setting); with devices it tells how many.
    ASSERT_TRUE(answers("btn-sound-devices", "sound-status", QStringLiteral("声卡")))
        << text_of("sound-status").toStdString();
    if (count_of(QStringLiteral("#sound-device option")) == 0) {
        EXPECT_TRUE(text_of("sound-status").contains(QStringLiteral("没有发现声卡设备")))
            << text_of("sound-status").toStdString();
        EXPECT_EQ(run(QStringLiteral("document.getElementById('sound-volume').value")).toString(),
                  QStringLiteral("0.8"));
        EXPECT_TRUE(answers("btn-sound-device", "sound-status", QStringLiteral("本机没有声卡设备")))
            << text_of("sound-status").toStdString();
    } else {
        EXPECT_TRUE(text_of("sound-status").contains(QStringLiteral("找到")))
            << text_of("sound-status").toStdString();
    }
    // A volume that is no number is named as such, with or without a device.
    for (const char* volume : {"abc", "", "1e400", "0x1"}) {
        type("sound-volume", QString::fromUtf8(volume));
        EXPECT_TRUE(answers("btn-sound-volume", "sound-status",
                            QStringLiteral("“%1”不是数字").arg(QString::fromUtf8(volume))))
            << volume << ": " << text_of("sound-status").toStdString();
    }

    // An address the program does not hand to the browser is named with its cause; so is one the
    // system could not open.
    type("web-data-url", QStringLiteral("ftp://127.0.0.1/"));
    EXPECT_TRUE(answers("btn-web-browser", "windows-status",
                        QStringLiteral("无法在浏览器中打开 ftp://127.0.0.1/：不是网页地址")))
        << text_of("windows-status").toStdString();
    platform::set_desktop_opener([](const QUrl&) { return false; });
    type("web-data-url", QStringLiteral("http://127.0.0.1/页面"));
    EXPECT_TRUE(answers(
        "btn-web-browser", "windows-status",
        QStringLiteral("无法在浏览器中打开 http://127.0.0.1/页面：系统没有能打开网页的程序")))
        << text_of("windows-status").toStdString();
    platform::set_desktop_opener(nullptr);

    // With the stored bot account read, its web login is refused: the page says to sign it out.
    sign_in();
    click("btn-robot");
    ASSERT_TRUE(shows("robot-name", QStringLiteral("演示场控")))
        << text_of("robot-name").toStdString();
    EXPECT_TRUE(answers("btn-login-robot", "windows-status", QStringLiteral("请先点“注销场控号”")))
        << text_of("windows-status").toStdString();
    EXPECT_EQ(login_win, nullptr);

    // Signed in, only the address can keep the web data away.
    type("web-data-url", QStringLiteral("ftp://127.0.0.1/"));
    EXPECT_TRUE(answers("btn-web-data", "windows-status",
                        QStringLiteral("无法打开网页数据：地址须以 http:// 或 https:// 开头")))
        << text_of("windows-status").toStdString();

    // Signed in, the folder is there: a failure to open it names the opener, not the sign-in.
    platform::set_desktop_opener([](const QUrl&) { return false; });
    EXPECT_TRUE(answers("btn-capture-open", "capture-status",
                        QStringLiteral("无法打开截屏文件夹 %1：系统没有能打开文件夹的程序")
                            .arg(slot->get_screen_capture_path())))
        << text_of("capture-status").toStdString();
    platform::set_desktop_opener(nullptr);

    // A cancelled folder chooser changes nothing, and says so.
    capture::set_folder_chooser([](const QString&, const QString&) { return QString(); });
    EXPECT_TRUE(answers("btn-capture-choose", "capture-status", QStringLiteral("已取消选择")))
        << text_of("capture-status").toStdString();
    capture::set_folder_chooser(nullptr);

    // The signed-out bot account is gone from the backend too; no bot ran to be stopped.
    EXPECT_TRUE(sign_bot_account_out(QStringLiteral("场控号已注销")))
        << text_of("windows-status").toStdString();
    EXPECT_FALSE(text_of("windows-status").contains(QStringLiteral("停止")))
        << text_of("windows-status").toStdString();
    EXPECT_TRUE(answers("btn-robot", "robot-name", QStringLiteral("没有保存的场控账号")))
        << text_of("robot-name").toStdString();
}

// The values that the program pushes show where they belong: the audience number in the header,
// a capture burst beside the statistics, where it hides no answer to a button, and its end as
// the latest capture.
TEST_F(SandboxPathTest, PushedValuesShowWhereTheyBelong) {
    TempDir folder;
    config().set("/jp/path", folder.path().string());
    open_main_window();
    ASSERT_TRUE(wait_until([&] { return run(QStringLiteral("window.__ready")).toBool(); }));
    const double panel = height_of("#capture-panel");
    FxWsClient::send_signal(6, Json{{"code", 0}, {"msg", ""}, {"data", {{"num", 135}}}});
    EXPECT_TRUE(shows("viewers", QStringLiteral("观众 135"))) << text_of("viewers").toStdString();
    ASSERT_TRUE(answers("btn-capture", "capture-status", QStringLiteral("已截屏")))
        << text_of("capture-status").toStdString();
    const QString captured = text_of("capture-status");

    // A burst's start: the latest capture follows it, and the folder and its statistics are read
    // again (a burst cut short by a newer one tells no end). The manual capture's answer stays.
    slot->update_auto_screen_capture_status(QStringLiteral(
        R"({"error": 2103, "msg": "正在自动截屏", "data": {"id": 1700000000, "tag": "5200-跑车"}})"));
    EXPECT_TRUE(shows("capture-last", QStringLiteral("自动截屏 5200-跑车（")))
        << text_of("capture-last").toStdString();
    EXPECT_TRUE(shows("capture-info", QStringLiteral("个文件夹")))
        << text_of("capture-info").toStdString();
    EXPECT_TRUE(shows("capture-folder", QString::fromStdString(folder.path().string())))
        << text_of("capture-folder").toStdString();
    EXPECT_TRUE(shows("capture-burst", QStringLiteral("正在自动截屏 5200-跑车")))
        << text_of("capture-burst").toStdString();
    EXPECT_EQ(text_of("capture-status").toStdString(), captured.toStdString());
    // Longer texts take no more lines: the panels below stay where they are.
    EXPECT_EQ(height_of("#capture-panel"), panel);

    slot->update_auto_screen_capture_status(QStringLiteral(
        R"({"error": 2104, "msg": "自动截屏完成", "data": {"id": 1700000000, "tag": "5200-跑车"}})"));
    EXPECT_TRUE(shows("capture-last", QStringLiteral("自动截屏 5200-跑车")))
        << text_of("capture-last").toStdString();
}

// Signing the bot account out removes it and stops a running bot: the page asks first, naming
// the account and the stop. Refused, the bot runs on with its account; confirmed, the page says
// the bot stopped.
TEST_F(SandboxPathTest, SigningTheRunningBotsAccountOutAsksFirstAndSaysTheBotStopped) {
    open_main_window();
    ASSERT_NO_FATAL_FAILURE(start_bot());
    ASSERT_TRUE(answers("btn-logout-robot", "windows-status", QStringLiteral("等待确认注销场控号")))
        << text_of("windows-status").toStdString();
    ASSERT_TRUE(question_open("windows-confirm"));
    const QString question = text_of("windows-confirm-text");
    EXPECT_TRUE(question.contains(QStringLiteral("注销场控号 演示场控（等级 1）？")))
        << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("正在运行的场控随之停止")))
        << question.toStdString();

    EXPECT_TRUE(answers("btn-logout-robot-no", "windows-status", QStringLiteral("未注销场控号")))
        << text_of("windows-status").toStdString();
    EXPECT_FALSE(question_open("windows-confirm"));
    EXPECT_TRUE(answers("btn-robot", "robot-name", QStringLiteral("演示场控（等级 1）")))
        << text_of("robot-name").toStdString();
    EXPECT_EQ(text_of("status"), QStringLiteral("运行中"));

    EXPECT_TRUE(sign_bot_account_out(QStringLiteral("场控号已注销，正在运行的场控随之停止")))
        << text_of("windows-status").toStdString();
    EXPECT_TRUE(shows("status", QStringLiteral("已停止"))) << text_of("status").toStdString();
    EXPECT_TRUE(answers("btn-robot", "robot-name", QStringLiteral("没有保存的场控账号")))
        << text_of("robot-name").toStdString();
}

// A person who double-clicks 取消 of 清空's question: the first click closes it, and the second
// lands where 取消 was. The question keeps its room, so nothing has moved there: no other button
// is pressed (注销场控号 below once slid up under the pointer and signed the running bot's account
// out), and every button of the page stays where it was while the question was open.
TEST_F(SandboxPathTest, ADoubleClickOnTheQuestionsCancelPressesNothingElse) {
    TempDir folder;
    std::ofstream(folder / "report.docx") << "x";
    config().set("/jp/path", folder.path().string());
    open_main_window();
    ASSERT_NO_FATAL_FAILURE(start_bot());
    const QString status_before = text_of("windows-status");
    click("btn-capture-clear");
    ASSERT_TRUE(wait_until([&] { return question_open("capture-confirm"); }));
    run(
        QStringLiteral("document.getElementById('btn-capture-clear-no')"
                       ".scrollIntoView({block: 'center'}); true"));
    // Where every button is, in the window, and the clicks that reach the page from now on.
    const auto buttons = [&] {
        return run(QStringLiteral(
                       "Array.from(document.querySelectorAll('button')).map(function (b) {"
                       "  var r = b.getBoundingClientRect();"
                       "  return b.id + '@' + Math.round(r.left) + ',' + Math.round(r.top); })"
                       ".join(' ')"))
            .toString()
            .toStdString();
    };
    const std::string open_question = buttons();
    run(
        QStringLiteral("window.__clicks = []; document.addEventListener('click', function (e) {"
                       "  window.__clicks.push(e.target.closest('button') ? e.target.id : '-');"
                       "}, true); true"));
    const QPoint cancel(
        run(QStringLiteral("(function (r) { return Math.round(r.left + r.width / 2); })("
                           "document.getElementById('btn-capture-clear-no')"
                           ".getBoundingClientRect())"))
            .toInt(),
        run(QStringLiteral("(function (r) { return Math.round(r.top + r.height / 2); })("
                           "document.getElementById('btn-capture-clear-no')"
                           ".getBoundingClientRect())"))
            .toInt());
    const QPoint pointer = window->webview->mapToGlobal(cancel);
    const std::string double_click = "xdotool mousemove " + std::to_string(pointer.x()) + " " +
                                     std::to_string(pointer.y()) + " click --repeat 2 --delay 80 1";
    ASSERT_EQ(std::system(double_click.c_str()), 0);

    ASSERT_TRUE(wait_until([&] {
        return run(QStringLiteral("window.__clicks.length")).toInt() >= 2;
    })) << run(QStringLiteral("window.__clicks.join(' ')")).toString().toStdString();
    // A button's answer begins inside its click: the second click pressed nothing.
    EXPECT_EQ(run(QStringLiteral("window.__clicks.join(' ')")).toString(),
              QStringLiteral("btn-capture-clear-no -"));
    EXPECT_EQ(buttons(), open_question);
    EXPECT_FALSE(question_open("capture-confirm"));
    EXPECT_TRUE(text_of("capture-status").contains(QStringLiteral("未清空")))
        << text_of("capture-status").toStdString();
    EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"report.docx"});
    EXPECT_EQ(text_of("windows-status"), status_before);
    EXPECT_FALSE(question_open("windows-confirm"));
    EXPECT_EQ(text_of("status"), QStringLiteral("运行中"));
}

// The bot account signs in by QR code after the live room was opened with the stored account and
// that account was signed out: the shared cookie store still holds the old login cookie, and
// the scan's fresh one completes the login.
TEST_F(SandboxPathTest, AQrCodeLoginAfterTheLiveRoomAndASignOutSignsIn) {
    open_main_window();
    sign_in();
    type("rid", QString::number(kRoomId));
    click("btn-bind");
    ASSERT_TRUE(shows("room-name", QString::number(kRoomId))) << text_of("room-name").toStdString();
    click("btn-robot");
    ASSERT_TRUE(shows("robot-name", QStringLiteral("演示场控")))
        << text_of("robot-name").toStdString();
    ASSERT_TRUE(answers("btn-live-room", "windows-status", QStringLiteral("已打开直播间")))
        << text_of("windows-status").toStdString();
    auto* room_window = qobject_cast<LiveRoomWindow*>(live_room_win);
    ASSERT_NE(room_window, nullptr);
    ASSERT_TRUE(wait_for_path(room_window->browser, QStringLiteral("/%1").arg(kRoomId)));
    ASSERT_TRUE(answers("btn-close-windows", "windows-status", QStringLiteral("已关闭副窗口")));
    ASSERT_TRUE(wait_until([] { return live_room_win == nullptr; }));
    ASSERT_TRUE(sign_bot_account_out(QStringLiteral("场控号已注销")))
        << text_of("windows-status").toStdString();

    ASSERT_TRUE(answers("btn-login-robot", "windows-status", QStringLiteral("已打开登录窗口")))
        << text_of("windows-status").toStdString();
    auto* login = qobject_cast<LoginMainWindow*>(login_win);
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(wait_until([&] { return login->isVisible(); }));
    eval(login->browser->page(),
         QStringLiteral("document.getElementById('qrLogin').click(); true"));
    ASSERT_TRUE(wait_until([] { return sub_window_list.size() == 1; }));
    auto* popup = qobject_cast<QWebEngineView*>(sub_window_list.first()->centralWidget());
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(wait_for_path(popup, QStringLiteral("/qrcode")));
    ASSERT_TRUE(wait_until([&] {
        return eval(popup->page(), QStringLiteral("!!document.getElementById('qr-confirm')"))
            .toBool();
    }));
    eval(popup->page(), QStringLiteral("document.getElementById('qr-confirm').click(); true"));
    EXPECT_TRUE(wait_until([] { return login_win == nullptr && sub_window_list.isEmpty(); }, 20s));
    EXPECT_TRUE(shows("windows-status", QStringLiteral("场控号已登录：演示场控")))
        << text_of("windows-status").toStdString();
}

TEST_F(SandboxPathTest, AStopWhileWaitingToReconnectShowsStopped) {
    open_main_window();
    ASSERT_NO_FATAL_FAILURE(start_bot());

    // The room connection is lost: the bot waits a second before it connects again.
    room.abort();
    ASSERT_TRUE(wait_until([] { return bot_runner().reconnect_pending(); }, 10s));
    // A notice of the room that the bot handles after the loss (its frames are handled after the
    // end of the connection was seen) leaves the badge red.
    FxWsClient::send_signal(1, Json{{"code", 100802}, {"msg", "已被 房管(7) 禁言 60 秒"}});
    ASSERT_TRUE(shows("status", QStringLiteral("禁言"))) << text_of("status").toStdString();

    // Stopped during the wait, the bot has no connection to close: the page gets the stop push
    // alone, without a status. (A stop that comes after the wait finds the new connection, which
    // ends with the status 已停止.)
    click("btn-stop");
    EXPECT_TRUE(wait_until(
        [&] { return !pushes_to(window->webview->page(), "stopRobotCallback").empty(); }));
    EXPECT_TRUE(shows("status", QStringLiteral("已停止"))) << text_of("status").toStdString();
    EXPECT_EQ(badge_class(), QStringLiteral("badge"));
    EXPECT_EQ(config().get("/status"), Json(2));
}

TEST_F(SandboxPathTest, AStartWhileTheBotConnectsShowsItConnecting) {
    open_main_window();
    sign_in();
    // The bot is starting (its start sequence has marked it so): a start is answered
    // "正在连接。。。" and changes nothing.
    config().set("/status", 1);
    click("btn-start");
    EXPECT_TRUE(shows("robot-note", QStringLiteral("正在连接")))
        << text_of("robot-note").toStdString();
    EXPECT_EQ(text_of("status"), QStringLiteral("正在连接"));
    EXPECT_EQ(badge_class(), QStringLiteral("badge busy"));
    config().set("/status", 2);
}

TEST_F(SandboxPathTest, ASignInAfterAFailedStartShowsTheAccountNotTheFailure) {
    open_main_window();
    sign_in();
    // No room bound: the start fails.
    click("btn-start");
    ASSERT_TRUE(shows("status", QStringLiteral("启动失败"))) << text_of("status").toStdString();
    EXPECT_TRUE(text_of("robot-note").contains(QStringLiteral("请先绑定房间和登录场控账号")));

    click("btn-login");
    EXPECT_TRUE(shows("status", QStringLiteral("已登录"))) << text_of("status").toStdString();
}

TEST_F(SandboxPathTest, BotAccountWebLoginShowsTheAccountAndTheRecordHidesSecrets) {
    open_main_window();
    sign_in();
    click("btn-login-robot");
    auto* login = qobject_cast<LoginMainWindow*>(login_win);
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(wait_until([&] { return login->isVisible(); }));
    eval(login->browser->page(),
         QStringLiteral("document.getElementById('lg-user').value = '4242';"
                        "document.getElementById('lg-form').submit(); true"));
    ASSERT_TRUE(wait_until([] { return login_win == nullptr && sub_window_list.isEmpty(); }));

    // The label follows the web login without a new reading of the account, and so does the line
    // of the login, whose window closed itself.
    EXPECT_TRUE(shows("robot-name", QStringLiteral("演示场控（等级 1）")))
        << text_of("robot-name").toStdString();
    EXPECT_TRUE(shows("windows-status", QStringLiteral("场控号已登录：演示场控")))
        << text_of("windows-status").toStdString();
    EXPECT_EQ(sandbox->fake().count("/api_2.0/ri"), 1u);
    EXPECT_EQ(sandbox->fake().count("/api_2.0/gri"), 0u);

    // The record of the bridge holds the replies and pushes of the account steps, the saved login
    // among them, with every secret masked as the log masks it.
    run(QStringLiteral("demo.call('get_remember_user', [''])"));
    ASSERT_TRUE(shows("replies", QStringLiteral(R"("password":)"), 15s));
    const QString record = text_of("replies") + text_of("pushes");
    // (The saved login's user name is no secret to the log either.)
    for (const char* secret : {"密码-secret", R"("mobile":"13800000000")"})
        EXPECT_FALSE(record.contains(QString::fromUtf8(secret))) << secret;
    EXPECT_TRUE(record.contains(QStringLiteral(R"("password": "******")")));
    EXPECT_TRUE(record.contains(QStringLiteral(R"("mobile": "******0000")")));
    EXPECT_TRUE(record.contains(QStringLiteral("loginRobotCallback")));
}

// The bridge record shows texts masked as the log masks them: the page's masking against the
// log's on texts of every form the log knows, a secret inside a longer text among them.
TEST_F(SandboxPathTest, TheRecordMasksTextsAsTheLogDoes) {
    // The page keeps a copy of the log's secret names.
    const QRegularExpressionMatch names =
        QRegularExpression(QStringLiteral(R"re(var kSecretNames = "([^"]*)";)re"))
            .match(QString::fromStdString(demo_page_html()));
    ASSERT_TRUE(names.hasMatch());
    EXPECT_EQ(names.captured(1).toStdString(), kSecretNames);

    open_main_window();
    ASSERT_TRUE(wait_until([&] { return run(QStringLiteral("window.__ready")).toBool(); }));
    const char* texts[] = {
        R"(失败：{"token": "abc", "msg": "登录失败"})",
        R"(返回 {'password': 'x', 'user': '张三'} 结束)",
        R"({"data": "{\"Token\": \"t1\", \"cookies\": {\"a\": {\"b\": 1}}}", "ck": ["a", "b"]})",
        R"(\\"pwd\\": \\"双重转义\\", 'w': 5, "cd":"")",
        R"(表单 pwd=秘密&user=x; KuGoo=KugooID=1&t=abc; mobile=13800000000 SOCKET_TOKEN=z)",
        R"("mobile": 13800000000, 'mobile': '13912345678', "mobile": "123")",
        R"({"v_code": "unclosed, "cookie": {"open": 1, "soctoken": [1, [2])",
        R"("password": , "token":"\"quoted\" inside")",
        R"(没有秘密的文字 "passwords": "x" tokenizer=1)",
        R"({"ck": {"a": "}"}, "n": 1} "cookies": [["x"], "]"], 'pwd': '')",
        // Case beyond ASCII: the long s and the Kelvin sign fold to s and k, a dotted I not to i.
        "\"\u017Foctoken\": \"x\", \u212AuGoo=abc; \"cook\u0130e\": \"y\", 'TOKEN': 'z'",
        // Word characters before a name are ASCII ones.
        "中pwd=1 \u017Fpwd=2 _w=3 7token=4 étoken=5",
        // White space is ASCII white space: not a no-break or an ideographic space.
        "\"pwd\":\u00a0\"x\", \"w\": a\u3000b, cd=c\u00a0d, \"ck\":\v\f\"e\"",
        // A backslash takes the character after it along, unless that is a line feed.
        "{\"pwd\": \"a\\\nb\", \"w\": \"c\\\rd\", \"ck\": \"e\\\u2028f\"}",
        "\"password\"\n:\n\"x\"\n\"token\": \"\\\"",
        // Characters beyond 16 bits.
        "\"token\": \"\U0001F600\", \"mobile\": \"12\U0001F60034\", mobile=电话一二三四五",
        "",
    };
    for (const char* text : texts) {
        const QString source = QString::fromUtf8(text);
        const QString shown =
            run(QStringLiteral("demo.mask_secrets(%1)").arg(js_text(source))).toString();
        EXPECT_EQ(shown.toStdString(), mask_secrets(text)) << text;
    }
}

}  // namespace
}  // namespace roomcore::test
