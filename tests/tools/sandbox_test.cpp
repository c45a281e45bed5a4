// The sandbox as a newcomer runs it, with the real program: the page signs in, binds the room and
// runs the bot against the sandbox's backend and room; the backend keeps a changed bot setting; a
// kept work folder keeps the saved login and the bot settings, a stop signal ends the program
// cleanly, and the program does not outlive the sandbox.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/json.h"
#include "core/common/sqlite_db.h"
#include "tests/support/process_tree.h"
#include "tests/support/test_env.h"
#include "tools/sandbox/sandbox_backend.h"

namespace roomcore::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A page that signs in through the bridge as soon as it is ready. With `restore`, the account is
// the saved login's (none: "no-saved-login"); otherwise `account`, remembered.
std::string signing_in_page(bool restore, const std::string& account) {
    const std::string sign_in =
        restore ? R"(
      qt_obj.get_remember_user("", function (value) {
        var saved = JSON.parse(value).data || {};
        var name = saved.username || "no-saved-login";
        qt_obj.login_acc(JSON.stringify({username: name, password: saved.password || "x",
                                         remember: true}), function () {});
      });)"
                : R"(
      qt_obj.login_acc(JSON.stringify({username: ")" +
                      account + R"(", password: "pw-1", remember: true}), function () {});)";
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<meta name="qrx-room-feed" content="">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script></head><body><script>
window.addEventListener("load", function () {
  new QWebChannel(qt.webChannelTransport, function (ch) {
    var qt_obj = ch.objects._qt;)" +
           sign_in + R"(
  });
});
</script></body></html>)";
}

// The head of a page that tells the test what it saw: tell(what, value) writes one
// "path <what> <JSON value>" line on the console, read back with told().
constexpr const char* kTellingPageHead = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<meta name="qrx-room-feed" content="">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script></head><body><script>
"use strict";
// The value as JSON with every character beyond ASCII escaped, whatever the console's encoding.
function tell(what, value) {
  console.warn("path " + what + " " + JSON.stringify(value).replace(/[\u007f-\uffff]/g,
    function (c) { return "\\u" + ("000" + c.charCodeAt(0).toString(16)).slice(-4); }));
}
)";

// A page that takes the path a host takes, one bridge call after the other: sign in, bind room
// 10001, read the settings and the bot account, start the bot; once the page is told 运行中, the
// bot has welcomed a viewer who entered, has answered a viewer's chat (or a minute has passed
// without an answer) and the history holds three chats, it stops the bot. It tells every reply,
// every status push and what the bot said in the room, and "failed <what>" when a step fails.
std::string host_path_script() {
    return "var ai_answer = " + Json(sandbox::SandboxBackend::kAiAnswer).dump() + ";" + R"(
function failed(reply) {
  try { var answer = JSON.parse(reply); return answer.error !== 0; } catch (e) { return false; }
}
// What the test reads of a reply, kept short: a console line longer than the pipe's atomic write
// can be cut by the lines of the web engine's other processes.
function brief(reply) {
  var answer;
  try { answer = JSON.parse(reply); } catch (e) { return reply; }
  if (answer === null || typeof answer !== "object") return answer;
  var data = answer.data || {}, shown = {error: answer.error, msg: answer.msg};
  if (data.bindRoomInfo) shown.rid = (data.bindRoomInfo.data || {}).rid;
  if (data.isLogin !== undefined) shown.isLogin = data.isLogin;
  return shown;
}
var running = false, stopping = false, welcomed = false, answered = false, chats = 0;
var entered = {}, running_since = 0;
["updateRobotStatusCallback", "startRobotCallback", "stopRobotCallback",
 "getRememberedUserCallback"].forEach(function (name) {
  window[name] = function (payload) {
    tell(name, payload);
    if (name === "updateRobotStatusCallback" && payload && payload.msg === "运行中" && !running) {
      running = true;
      running_since = Date.now();
    }
    if (name === "startRobotCallback" && payload && payload.error !== 0) tell("failed", name);
  };
});
window.addEventListener("load", function () {
  new QWebChannel(qt.webChannelTransport, function (ch) {
    var q = ch.objects._qt;
    var feed = document.querySelector('meta[name="qrx-room-feed"]').content, after = 0;
    function step(method, args, next) {
      q[method].apply(q, args.concat([function (reply) {
        tell(method, brief(reply));
        if (failed(reply)) tell("failed", method); else next(reply);
      }]));
    }
    function watch() {
      fetch(feed + "?after=" + after).then(function (r) { return r.json(); }).then(function (a) {
        (a.events || []).forEach(function (e) {
          if (e.side === "room" && e.kind === "enter") entered[e.who] = true;
          if (e.side === "room" && e.kind === "chat") ++chats;
          if (e.side === "bot" && e.kind === "say") {
            tell("said", e.text);
            if (e.text.indexOf(ai_answer) >= 0) answered = true;
            Object.keys(entered).forEach(function (who) {
              if (e.text.indexOf("欢迎") >= 0 && e.text.indexOf("『 " + who + " 』") >= 0) {
                welcomed = true;
              }
            });
          }
        });
        after = a.next;
      }).catch(function () {}).then(function () {
        var waited_out = running && Date.now() - running_since > 60000;
        if (running && welcomed && (answered || waited_out) && chats >= 3) stored();
        else setTimeout(watch, 200);
      });
    }
    function stored() {
      q.query_chat_num(function (reply) {
        var answer = JSON.parse(reply);
        if (stopping) return;
        if (answer.error === 0 && answer.data.num >= 3) {
          stopping = true;
          tell("stored", answer.data.num);
          step("stop_robot", [""], function () {});
        } else {
          setTimeout(stored, 200);
        }
      });
    }
    step("login_acc", [JSON.stringify({username: "13800000000", password: "密码-1", remember: false})],
      function () { step("bind_room", ["10001"], function () {
        step("get_robot_settings", [""], function () {
          step("get_robot_fx_info", [""], function () {
            step("start_robot", [""], watch); }); }); }); });
  });
});
</script></body></html>)";
}

// A page that signs in, makes each change of `changes` ({key: value}) through the bridge when
// `change` is true, then reads the bot settings and tells the values of those keys as "settings".
std::string settings_page(const Json& changes, bool change) {
    return std::string(kTellingPageHead) + "var changes = " + changes.dump() +
           ", change = " + (change ? "true" : "false") + R"(;
window.addEventListener("load", function () {
  new QWebChannel(qt.webChannelTransport, function (ch) {
    var q = ch.objects._qt, keys = Object.keys(changes);
    window.getRememberedUserCallback = function () {};
    function read() {
      q.get_robot_settings("", function (reply) {
        var switches = (JSON.parse(reply).data || {})["switch"] || {}, values = {};
        keys.forEach(function (key) { values[key] = switches[key]; });
        tell("settings", values);
      });
    }
    function make(i) {
      if (!change || i === keys.length) { read(); return; }
      q.update_settings(JSON.stringify({option: keys[i], value: changes[keys[i]]}),
                        function () { make(i + 1); });
    }
    q.login_acc(JSON.stringify({username: "13800000000", password: "pw-1", remember: false}),
                function () { make(0); });
  });
});
</script></body></html>)";
}

class SandboxRun {
public:
    SandboxRun(const fs::path& folder, const fs::path& page, const QStringList& more = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments = {
            QStringLiteral("--program"), QStringLiteral(QRX_ASSIST_PATH),
            QStringLiteral("--folder"),  QString::fromStdString(folder.string()),
            QStringLiteral("--page"),    QString::fromStdString(page.string())};
        process_.start(QStringLiteral(QRX_SANDBOX_PATH), arguments + more);
        EXPECT_TRUE(process_.waitForStarted(10000));
    }
    ~SandboxRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    // Waits until the output matches `pattern`; the first group of the match.
    std::optional<std::string> wait_for(const std::string& pattern,
                                        std::chrono::milliseconds timeout = 120s) {
        const std::regex re(pattern);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::smatch match;
        while (!std::regex_search(output_, match, re)) {
            if (std::chrono::steady_clock::now() > deadline ||
                process_.state() == QProcess::NotRunning) {
                output_ += process_.readAll().toStdString();
                if (std::regex_search(output_, match, re))
                    break;
                return std::nullopt;
            }
            process_.waitForReadyRead(200);
            output_ += process_.readAll().toStdString();
        }
        return match.size() > 1 ? match[1].str() : match[0].str();
    }

    QProcess& process() { return process_; }
    const std::string& output() const { return output_; }

private:
    QProcess process_;
    std::string output_;
};

// What the host-path page told, in order: (what, value) of each "path <what> <JSON>" line.
std::vector<std::pair<std::string, Json>> told(const std::string& output) {
    std::vector<std::pair<std::string, Json>> lines;
    const std::regex line(R"(path (\S+) (.*))");
    std::istringstream in(output);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch match;
        if (!std::regex_search(text, match, line))
            continue;
        const Json value = Json::parse(match[2].str(), nullptr, false);
        lines.emplace_back(match[1].str(), value.is_discarded() ? Json(match[2].str()) : value);
    }
    return lines;
}

// The values told as `what`, in order.
std::vector<Json> told_as(const std::vector<std::pair<std::string, Json>>& lines,
                          const std::string& what) {
    std::vector<Json> values;
    for (const auto& [name, value] : lines) {
        if (name == what)
            values.push_back(value);
    }
    return values;
}

// The chat history databases of the data root of `folder` (the default history name "xrq" in a
// user folder's "ch"; SQLite's journal beside it is left out).
std::vector<fs::path> history_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry :
         fs::recursive_directory_iterator(folder / "data" / "QrxLiveAssist", error)) {
        if (entry.is_regular_file() && entry.path().filename() == "xrq" &&
            entry.path().parent_path().filename() == "ch") {
            files.push_back(entry.path());
        }
    }
    return files;
}

// The path of the README's first command, with the real programs: every call the page makes is
// answered by the sandbox's backend, which refuses a call without the token of a sign-in of the
// run; the bot runs in the sandbox's room, its chats reach the history file and its welcome the
// room, and it stops.
TEST(Sandbox, HostSignsInBindsRunsAndStopsTheBotAgainstTheSandbox) {
    TempDir work;
    const fs::path folder = work / "path";
    const fs::path page = work / "path.html";
    std::ofstream(page) << kTellingPageHead << host_path_script();
    SandboxRun run(folder, page, {QStringLiteral("--rate"), QStringLiteral("8")});

    ASSERT_TRUE(run.wait_for(R"(path (stopRobotCallback|failed) .*)", 240s)) << run.output();
    // The stop's status push follows the stop callback.
    run.wait_for(R"(path updateRobotStatusCallback .*"\\u5df2\\u505c\\u6b62")", 20s);
    EXPECT_EQ(run.output().find("sandbox: refused"), std::string::npos) << run.output();
    const auto lines = told(run.output());
    EXPECT_TRUE(told_as(lines, "failed").empty()) << run.output();

    // Every step was answered with success.
    for (const char* step : {"login_acc", "bind_room", "get_robot_settings", "get_robot_fx_info"}) {
        const auto replies = told_as(lines, step);
        ASSERT_EQ(replies.size(), 1u) << step << "\n" << run.output();
        ASSERT_TRUE(replies[0].is_object()) << step << ": " << replies[0];
        EXPECT_EQ(replies[0].value("error", -1), 0) << step << ": " << replies[0];
    }
    EXPECT_EQ(told_as(lines, "get_robot_settings").at(0)["rid"], Json(10001));
    EXPECT_EQ(told_as(lines, "get_robot_fx_info").at(0)["isLogin"], Json(1));

    // The page was told 运行中 and later 已停止.
    std::vector<std::string> statuses;
    for (const Json& push : told_as(lines, "updateRobotStatusCallback"))
        statuses.push_back(push.value("msg", ""));
    EXPECT_THAT(statuses, ::testing::IsSupersetOf({"运行中", "已停止"}));
    const auto running = std::find(statuses.begin(), statuses.end(), "运行中");
    EXPECT_NE(std::find(running, statuses.end(), "已停止"), statuses.end())
        << ::testing::PrintToString(statuses);

    // The room saw the bot's welcome of a viewer who entered.
    bool welcomed = false;
    for (const Json& said : told_as(lines, "said")) {
        const std::string text = said.get<std::string>();
        welcomed = welcomed || (text.find("欢迎") != std::string::npos &&
                                text.find("『 ") != std::string::npos);
    }
    EXPECT_TRUE(welcomed) << run.output();
    // The viewers' chat goes to the bot account, and the bot answers it with the backend's AI
    // answer.
    bool answered = false;
    for (const Json& said : told_as(lines, "said"))
        answered = answered || said.get<std::string>().find(sandbox::SandboxBackend::kAiAnswer) !=
                                   std::string::npos;
    EXPECT_TRUE(answered) << run.output();

    ::kill(static_cast<pid_t>(run.process().processId()), SIGTERM);
    ASSERT_TRUE(run.process().waitForFinished(30000)) << run.output();
    run.wait_for("ended with status", 1s);
    EXPECT_NE(run.output().find("the program ended with status 0"), std::string::npos)
        << run.output();

    // The room's chats are rows of the history file, in the bound room.
    const auto files = history_files(folder);
    ASSERT_EQ(files.size(), 1u) << run.output();
    const auto db = SqliteDb::open(files[0]);
    const auto rows = db->query("SELECT COUNT(*) FROM CHAT WHERE RID = 10001 AND CHAT = ?",
                                {Json("主播好，今天唱什么？")});
    EXPECT_GE(rows.at(0).at(0).get<std::int64_t>(), 3);
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM CHAT WHERE RID <> 10001").at(0).at(0), Json(0));

    // The console reads plainly: the program's log lines as text, no sound library's diagnostics
    // (this machine has no sound card), and a version check that found the version current.
    const std::string& console = run.output();
    EXPECT_NE(console.find("INFO:root:Version 2.1.01"), std::string::npos) << console;
    EXPECT_FALSE(std::regex_search(console, std::regex(R"((^|\n)[A-Z]+:root:eJ)"))) << console;
    EXPECT_FALSE(
        std::regex_search(console, std::regex(R"((^|\n)[A-Z]+:root:[^\n]*\\u[0-9a-f]{4})")))
        << console;
    for (const char* noise :
         {"ALSA lib", "Cannot connect to server", "jack server", "JackShm", "版本号错误"}) {
        EXPECT_EQ(console.find(noise), std::string::npos) << noise << "\n" << console;
    }
}

// A bot setting that the host changes through the program is served by every later reading, and
// by the readings of a later run with the same work folder.
TEST(Sandbox, ChangedBotSettingsAreServedAgainAndKeptForTheNextRunOfTheFolder) {
    TempDir work;
    const fs::path folder = work / "kept";
    // A change of each form a setting's value takes; ai_chat is on in the sandbox at first.
    const Json changes = {{"auto_msg_freq", 17},
                          {"ai_chat", 0},
                          {"speech_list", Json::array({"欢迎光临"})},
                          {"no_thanks_gid_list", Json::array()},
                          {"auto_msg_list", Json::array({Json::array({1, "整点报时"}),
                                                         Json::array({0, "关注主播"})})}};
    const fs::path changing = work / "changing.html";
    const fs::path reading = work / "reading.html";
    std::ofstream(changing) << settings_page(changes, true);
    std::ofstream(reading) << settings_page(changes, false);

    for (const fs::path& page : {changing, reading}) {
        SandboxRun run(folder, page);
        ASSERT_TRUE(run.wait_for(R"(path settings .*)")) << run.output();
        const auto read = told_as(told(run.output()), "settings");
        ASSERT_EQ(read.size(), 1u) << run.output();
        EXPECT_EQ(read[0], changes) << page << "\n" << run.output();
        EXPECT_EQ(run.output().find("sandbox: refused"), std::string::npos) << run.output();
        ::kill(static_cast<pid_t>(run.process().processId()), SIGTERM);
        ASSERT_TRUE(run.process().waitForFinished(30000)) << run.output();
    }
    // The settings are a file of the work folder, the user's alone.
    EXPECT_EQ(fs::status(folder / "bot-settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Sandbox, KeptFolderRestoresTheSavedLoginAndStopSignalsEndTheProgramCleanly) {
    TempDir work;
    const fs::path folder = work / "kept";
    const fs::path first_page = work / "first.html";
    const fs::path second_page = work / "second.html";
    std::ofstream(first_page) << signing_in_page(false, "13911112222");
    std::ofstream(second_page) << signing_in_page(true, "");

    {
        SandboxRun run(folder, first_page);
        ASSERT_TRUE(run.wait_for(R"(sandbox: sign-in 13911112222)")) << run.output();
        // The saved login is written before the sign-in answers the page; give it a moment.
        std::this_thread::sleep_for(500ms);
        ::kill(static_cast<pid_t>(run.process().processId()), SIGTERM);
        ASSERT_TRUE(run.process().waitForFinished(30000)) << run.output();
        run.wait_for("ended with status", 1s);
        EXPECT_NE(run.output().find("the program ended with status 0"), std::string::npos)
            << run.output();
        EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    }
    // The data of the run is the user's alone.
    const fs::path root = folder / "data" / "QrxLiveAssist";
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto mode = entry.status().permissions() & fs::perms::all;
        if (entry.is_directory())
            EXPECT_EQ(mode, fs::perms::owner_all) << entry.path();
        else
            EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write) << entry.path();
    }

    SandboxRun second(folder, second_page);
    const auto signed_in = second.wait_for(R"(sandbox: sign-in (\S+))");
    ASSERT_TRUE(signed_in) << second.output();
    EXPECT_EQ(*signed_in, "13911112222") << second.output();

    // Killed without a chance to clean up, the sandbox still takes the program with it.
    const auto pid = second.wait_for(R"(program started, process (\d+))", 1s);
    ASSERT_TRUE(pid) << second.output();
    ::kill(static_cast<pid_t>(second.process().processId()), SIGKILL);
    second.process().waitForFinished(10000);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!process_ended(static_cast<pid_t>(std::stoi(*pid))) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(process_ended(static_cast<pid_t>(std::stoi(*pid))));
}

// A second sandbox of a folder whose program still runs: the program it starts brings the running
// one to the front and ends, and the sandbox says so instead of ending silently.
TEST(Sandbox, ASecondStartInAFolderWhoseProgramRunsSaysSo) {
    TempDir work;
    const fs::path folder = work / "kept";
    const fs::path page = work / "page.html";
    std::ofstream(page) << signing_in_page(false, "13911112222");
    SandboxRun first(folder, page);
    ASSERT_TRUE(first.wait_for(R"(sandbox: sign-in 13911112222)")) << first.output();

    SandboxRun second(folder, page);
    ASSERT_TRUE(second.process().waitForFinished(60000)) << second.output();
    second.wait_for("ended with status", 1s);
    EXPECT_TRUE(
        second.wait_for("sandbox: another program of this folder is running: it was "
                        "brought to the front\nsandbox: the program ended with status 0",
                        1s))
        << second.output();
    EXPECT_EQ(second.process().exitCode(), 0) << second.output();
    EXPECT_EQ(first.process().state(), QProcess::Running) << first.output();

    // The program of a folder that runs no other is no hand-over.
    ::kill(static_cast<pid_t>(first.process().processId()), SIGTERM);
    ASSERT_TRUE(first.process().waitForFinished(30000)) << first.output();
    first.wait_for("ended with status", 1s);
    EXPECT_EQ(first.output().find("another program"), std::string::npos) << first.output();
}

// Update mode: the program that the updater starts again is the sandbox's child like the first,
// and the sandbox ends when it ends.
TEST(Sandbox, UpdateModeEndsWithTheProgramStartedAgain) {
    TempDir work;
    const fs::path page = work / "page.html";
    std::ofstream(page) << signing_in_page(false, "13955556666");
    SandboxRun run(
        work / "w", page,
        {QStringLiteral("--update"), QStringLiteral("--updater"), QStringLiteral(QRX_UPDATE_PATH)});
    const auto updated = run.wait_for(R"(the program started again, process (\d+))", 240s);
    ASSERT_TRUE(updated) << run.output();
    // Its page is up: the signal that follows is its confirmed quit.
    ASSERT_TRUE(run.wait_for(R"(sandbox: sign-in 13955556666)")) << run.output();

    ::kill(static_cast<pid_t>(std::stoi(*updated)), SIGTERM);
    ASSERT_TRUE(run.process().waitForFinished(30000)) << run.output();
    EXPECT_TRUE(run.wait_for(R"(started again[\s\S]*sandbox: the program ended with status 0)", 1s))
        << run.output();
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0) << run.output();
    EXPECT_TRUE(process_ended(static_cast<pid_t>(std::stoi(*updated))));
}

}  // namespace
}  // namespace roomcore::test
