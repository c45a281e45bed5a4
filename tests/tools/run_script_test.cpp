// The sandbox's script as a newcomer runs it: its help comes without installing or building, and
// Ctrl+C on a machine without a display (the program then runs under xvfb-run) ends everything
// cleanly with status 0, also while the virtual display is still starting, and also the program
// started again by the updater in update mode, whose console lines come through too.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/process_tree.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kScript = fs::path(ROOMCORE_SOURCE_DIR) / "tools" / "sandbox" / "run.sh";

// The script's environment: `build_dir` as its build folder, a few build jobs (the tests run
// beside others), and no display when `display` is false.
QProcessEnvironment script_environment(const fs::path& build_dir, bool display = true) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BUILD_DIR"), QString::fromStdString(build_dir.string()));
    env.insert(QStringLiteral("JOBS"), QStringLiteral("2"));
    if (!display) {
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    return env;
}

// The build folder of this build, whose programs are up to date (the tests depend on them).
fs::path this_build() {
    return fs::path(QRX_SANDBOX_PATH).parent_path().parent_path().parent_path();
}

// The script in a process group of its own, as a terminal runs a command: a signal to the group
// is what Ctrl+C sends.
class ScriptProcess : public QProcess {
public:
    // A test that failed half-way still ends the run it started.
    ~ScriptProcess() override {
        if (state() != QProcess::NotRunning) {
            press_ctrl_c();
            waitForFinished(60000);
        }
    }
    // Runs the script with this build, its work in `folder`, no display and its output merged,
    // and `more` arguments for the sandbox; true once it has started.
    bool start_without_display(const fs::path& folder, const QStringList& more = {}) {
        setProcessEnvironment(script_environment(this_build(), false));
        setProcessChannelMode(QProcess::MergedChannels);
        start(QStringLiteral("sh"),
              QStringList{QString::fromStdString(kScript.string()), QStringLiteral("--folder"),
                          QString::fromStdString(folder.string())} +
                  more);
        return waitForStarted(10000);
    }
    void press_ctrl_c() { ::kill(-static_cast<pid_t>(processId()), SIGINT); }

protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// Reads the script's output into `output` until it holds `text`, the script ends or `deadline`.
bool read_until(QProcess& script, std::string& output, const std::string& text,
                std::chrono::steady_clock::time_point deadline) {
    while (output.find(text) == std::string::npos && script.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < deadline) {
        script.waitForReadyRead(500);
        output += script.readAll().toStdString();
    }
    output += script.readAll().toStdString();
    return output.find(text) != std::string::npos;
}

// Presses Ctrl+C and waits for the script's end, its output going on `output`; false when it does
// not end. It ends normally with status 0.
bool ctrl_c_ends_cleanly(ScriptProcess& script, std::string& output) {
    script.press_ctrl_c();
    const bool finished = script.waitForFinished(60000);
    output += script.readAll().toStdString();
    if (finished) {
        EXPECT_EQ(script.exitStatus(), QProcess::NormalExit) << output;
        EXPECT_EQ(script.exitCode(), 0) << output;
    }
    return finished;
}

// The process id that follows `text` in `output`; 0 when `text` is not there.
pid_t pid_after(const std::string& output, const std::string& text) {
    const std::size_t at = output.find(text);
    return at == std::string::npos ? 0 : std::stoi(output.substr(at + text.size()));
}

// True when the process `pid` has ended within a few seconds.
bool ends_soon(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!process_ended(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    return process_ended(pid);
}

TEST(RunScript, HelpNeitherInstallsNorBuilds) {
    TempDir work;
    for (const char* option : {"--help", "-h"}) {
        QProcess script;
        script.setProcessEnvironment(script_environment(work / "build"));
        script.start(QStringLiteral("sh"),
                     {QString::fromStdString(kScript.string()), QStringLiteral("--rate"),
                      QStringLiteral("2"), QString::fromUtf8(option)});
        ASSERT_TRUE(script.waitForFinished(10000)) << option;
        EXPECT_EQ(script.exitCode(), 0) << option;
        const std::string out = script.readAllStandardOutput().toStdString();
        EXPECT_EQ(out.rfind("usage: tools/sandbox/run.sh", 0), 0u) << out;
        EXPECT_NE(out.find("--folder DIR"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(work / "build")) << option;
    }
}

// A main page with a box that scrolls (the web engine asks for a GPU to draw it) that tells on
// the console when it has been drawn.
constexpr const char* kDrawnPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body><div style="height: 40px; overflow-y: auto"><p>一</p><p>二</p><p>三</p><p>四</p></div><script>
requestAnimationFrame(function () {
  requestAnimationFrame(function () { console.warn("page drawn"); });
});
</script></body></html>)";

TEST(RunScript, CtrlCUnderAVirtualDisplayEndsTheProgramAndTheScriptCleanly) {
    TempDir work;
    std::ofstream(work / "page.html") << kDrawnPage;
    ScriptProcess script;
    ASSERT_TRUE(script.start_without_display(
        work / "w",
        {QStringLiteral("--page"), QString::fromStdString((work / "page.html").string())}));
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    ASSERT_TRUE(read_until(script, output, "sandbox: program started", deadline)) << output;
    // The program's window is up and its web engine has drawn the page.
    read_until(script, output, "page drawn", deadline);

    ASSERT_TRUE(ctrl_c_ends_cleanly(script, output)) << output;
    EXPECT_NE(output.find("the program ended with status 0"), std::string::npos) << output;
    EXPECT_EQ(output.find("XIO"), std::string::npos) << output;
    // The web engine draws without the GPU that the virtual display lacks.
    EXPECT_EQ(output.find("command_buffer_proxy_impl"), std::string::npos) << output;
}

// Ctrl+C while the virtual display starts, before the sandbox runs: the stop is not lost, the
// sandbox ends the program it starts, and the script ends with status 0.
TEST(RunScript, CtrlCBeforeTheSandboxRunsStillEndsEverythingCleanly) {
    TempDir work;
    ScriptProcess script;
    ASSERT_TRUE(script.start_without_display(work / "w"));
    std::string output;
    ASSERT_TRUE(
        read_until(script, output, "run.sh: no display", std::chrono::steady_clock::now() + 180s))
        << output;
    script.press_ctrl_c();

    const bool finished = script.waitForFinished(60000);
    output += script.readAll().toStdString();
    if (!finished) {
        // A stop that was lost: a second Ctrl+C ends the run, so nothing is left behind.
        script.press_ctrl_c();
        script.waitForFinished(60000);
    }
    ASSERT_TRUE(finished) << output;
    EXPECT_EQ(script.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(script.exitCode(), 0) << output;
    const std::size_t started = output.find("sandbox: program started, process ");
    if (started != std::string::npos) {
        const pid_t program = std::stoi(
            output.substr(started + std::string_view("sandbox: program started, process ").size()));
        EXPECT_TRUE(ends_soon(program)) << "the program " << program << " runs on\n" << output;
    }
}

// Update mode: the program updates a throw-away installation and the updater starts it again.
// The web engine's processes of the program that ended for the update end with it (the program
// started again holds nothing of it open), and Ctrl+C ends the program started again the same clean
// way as the first, with status 0 and nothing of the run left.
TEST(RunScript, UpdateModeLeavesNothingOfTheEndedProgramAndCtrlCEndsTheUpdatedOne) {
    const std::string web_engine = "QtWebEngineProcess";
    TempDir work;
    ScriptProcess script;
    ASSERT_TRUE(script.start_without_display(work / "w", {QStringLiteral("--update")}));
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    ASSERT_TRUE(read_until(script, output, "sandbox: program started, process ", deadline))
        << output;
    read_until(script, output, "\n", deadline);
    const pid_t first = pid_after(output, "sandbox: program started, process ");

    // The web engine's processes of the first program, gathered while it runs.
    std::set<pid_t> first_helpers;
    const std::string first_end = "sandbox: the program ended with status ";
    while (output.find(first_end) == std::string::npos && script.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < deadline) {
        const auto found = descendants_running(first, web_engine);
        first_helpers.insert(found.begin(), found.end());
        script.waitForReadyRead(100);
        output += script.readAll().toStdString();
    }
    ASSERT_NE(output.find(first_end), std::string::npos) << output;
    const auto first_ended = std::chrono::steady_clock::now();
    EXPECT_FALSE(first_helpers.empty()) << "the first program started no web engine\n" << output;
    ASSERT_TRUE(
        read_until(script, output, "sandbox: the program started again, process ", deadline))
        << output;
    read_until(script, output, "\n", deadline);
    const pid_t updated = pid_after(output, "sandbox: the program started again, process ");
    // Its console lines come through like the first program's, its log messages made plain.
    EXPECT_TRUE(read_until(script, output, "INFO:root:自动更新软件成功LAST",
                           std::min(deadline, std::chrono::steady_clock::now() + 60s)))
        << output;
    // It is up once its window has started the web engine.
    std::set<pid_t> updated_helpers;
    while (updated_helpers.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        updated_helpers = descendants_running(updated, web_engine);
    }
    ASSERT_FALSE(updated_helpers.empty()) << "the updated program shows no window\n" << output;

    std::this_thread::sleep_until(first_ended + 15s);
    for (const pid_t helper : first_helpers)
        EXPECT_TRUE(process_ended(helper)) << "the web engine's process " << helper << " runs on";

    const std::size_t before_stop = output.size();
    updated_helpers = descendants_running(updated, web_engine);
    ASSERT_TRUE(ctrl_c_ends_cleanly(script, output)) << output;
    const std::size_t asked = output.find("sandbox: asking the program to end", before_stop);
    EXPECT_NE(asked, std::string::npos) << output;
    EXPECT_NE(output.find("sandbox: the program ended with status 0", asked), std::string::npos)
        << output;
    EXPECT_TRUE(ends_soon(updated)) << "the updated program " << updated << " runs on";
    for (const pid_t helper : updated_helpers)
        EXPECT_TRUE(ends_soon(helper)) << "the web engine's process " << helper << " runs on";
}

}  // namespace
}  // namespace roomcore::test
