// The sandbox's script as a newcomer runs it: its help comes without installing or building, and
// Ctrl+C on a machine without a display (the program then runs under xvfb-run) ends everything
// cleanly with status 0.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kScript = fs::path(ROOMCORE_SOURCE_DIR) / "tools" / "sandbox" / "run.sh";

// The script in a process group of its own, as a terminal runs a command: a signal to the group
// is what Ctrl+C sends.
class ScriptProcess : public QProcess {
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

TEST(RunScript, HelpNeitherInstallsNorBuilds) {
    TempDir work;
    for (const char* option : {"--help", "-h"}) {
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BUILD_DIR"), QString::fromStdString((work / "build").string()));
        script.setProcessEnvironment(env);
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

TEST(RunScript, CtrlCUnderAVirtualDisplayEndsTheProgramAndTheScriptCleanly) {
    TempDir work;
    ScriptProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The programs of this build (up to date: the tests depend on them).
    env.insert(QStringLiteral("BUILD_DIR"),
               QString::fromStdString(
                   fs::path(QRX_SANDBOX_PATH).parent_path().parent_path().parent_path().string()));
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("sh"),
                 {QString::fromStdString(kScript.string()), QStringLiteral("--folder"),
                  QString::fromStdString((work / "w").string())});
    ASSERT_TRUE(script.waitForStarted(10000));
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (output.find("sandbox: program started") == std::string::npos &&
           script.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline) {
        script.waitForReadyRead(500);
        output += script.readAll().toStdString();
    }
    ASSERT_NE(output.find("sandbox: program started"), std::string::npos) << output;
    // The program's window is up once its first page has been asked for.
    while (output.find("INFO:root:i-") == std::string::npos &&
           script.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline) {
        script.waitForReadyRead(500);
        output += script.readAll().toStdString();
    }

    ::kill(-static_cast<pid_t>(script.processId()), SIGINT);
    const bool finished = script.waitForFinished(60000);
    output += script.readAll().toStdString();
    ASSERT_TRUE(finished) << output;
    EXPECT_EQ(script.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(script.exitCode(), 0) << output;
    EXPECT_NE(output.find("the program ended with status 0"), std::string::npos) << output;
    EXPECT_EQ(output.find("XIO"), std::string::npos) << output;
}

}  // namespace
}  // namespace roomcore::test
