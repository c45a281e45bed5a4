// The sandbox as a newcomer runs it, with the real program: a kept work folder keeps the saved
// login, a stop signal ends the program cleanly, and the program does not outlive the sandbox.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/test_env.h"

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

class SandboxRun {
public:
    SandboxRun(const fs::path& folder, const fs::path& page) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(QRX_SANDBOX_PATH),
                       {QStringLiteral("--program"), QStringLiteral(QRX_ASSIST_PATH),
                        QStringLiteral("--folder"), QString::fromStdString(folder.string()),
                        QStringLiteral("--page"), QString::fromStdString(page.string())});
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

// True once process `pid` has ended (gone, or a zombie nobody reaps).
bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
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

}  // namespace
}  // namespace roomcore::test
