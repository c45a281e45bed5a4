// qrx_logread against log files written by the program's own logger: plain lines out, the newest
// file of the data root (or of a sandbox's work folder) found, a followed file read as it grows
// and across a rotation.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <string>
#include <thread>

#include "core/app/app_log.h"
#include "core/app/process.h"
#include "core/protect/log_transform.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

using namespace std::chrono_literals;

// A logger writing into <root>/QrxLiveAssist/l0, as the program's does.
class LogReadTest : public ::testing::Test {
protected:
    // The data path and adapter address are set before load_logger, so the logger's file lands in
    // this test's own folder (QrxLiveAssist/l0 under home) and the reader started with home as its
    // data home finds it.
    void SetUp() override {
        reset_test_config();
        process().app_data_path = home.path() / "QrxLiveAssist";
        process().mac = "a1b2c3d4e5f6";
        set_log_name_transform(&text_transform);
        load_logger();
    }
    // Unloading after each test lets the next SetUp load a fresh logger over a new folder.
    void TearDown() override { unload_logger_for_tests(); }

    // Runs the reader with `data_home` as XDG_DATA_HOME (default: the logger's).
    QProcess* start(const QStringList& args, const std::filesystem::path& data_home = {}) {
        // The caller owns the process and deletes it once done; every test here does so.
        auto* reader = new QProcess();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // XDG_DATA_HOME falls back to home, where SetUp placed the logger; passing another folder
        // points the reader elsewhere, as the --folder and no-log tests need.
        env.insert(QStringLiteral("XDG_DATA_HOME"),
                   QString::fromStdString((data_home.empty() ? home.path() : data_home).string()));
        reader->setProcessEnvironment(env);
        reader->start(QStringLiteral(QRX_LOGREAD_PATH), args);
        EXPECT_TRUE(reader->waitForStarted(5000));
        return reader;
    }

    std::string run(const QStringList& args) {
        QProcess* reader = start(args);
        // Standard output is read only after the reader exits, so the whole output is returned at
        // once.
        EXPECT_TRUE(reader->waitForFinished(10000));
        const std::string out = reader->readAllStandardOutput().toStdString();
        delete reader;
        return out;
    }

    TempDir home;
};

// Reads what `reader` printed until `text` shows up (bounded).
bool printed(QProcess& reader, std::string& out, const std::string& text) {
    // Output accumulates in `out` across calls, so text printed earlier still counts; each round
    // waits at most 200 ms, and the final check catches text that arrived in the last read before
    // the 10-second deadline.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        reader.waitForReadyRead(200);
        out += reader.readAllStandardOutput().toStdString();
    }
    return out.find(text) != std::string::npos;
}

TEST_F(LogReadTest, PrintsTheNewestLogWithPlainMessages) {
    RC_LOG_INFO("Version 2.1.01");
    RC_LOG_WARNING(enc_log_transform("场控启动：房间 1001 \"quoted\" \\ end"));
    // A message that was never transformed must come out unchanged.
    RC_LOG_ERROR("not transformed: AAAA====");

    const std::string out = run({});
    EXPECT_NE(out.find(" INFO "), std::string::npos) << out;
    EXPECT_NE(out.find("Version 2.1.01\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" WARNING "), std::string::npos) << out;
    EXPECT_NE(out.find("场控启动：房间 1001 \"quoted\" \\ end\n"), std::string::npos) << out;
    EXPECT_NE(out.find("not transformed: AAAA====\n"), std::string::npos) << out;
    // The transformed form of the message must not appear anywhere in the output, only its plain
    // text.
    EXPECT_EQ(out.find(enc_log_transform("场控启动：房间 1001 \"quoted\" \\ end")),
              std::string::npos);
    // Naming the file gives the same.
    EXPECT_EQ(run({QString::fromStdString(log_file_path().string())}), out);
}

// The sandbox gives the program <work folder>/data as its data home: --folder reads its log
// whatever the reader's own data home.
TEST_F(LogReadTest, ReadsTheLogOfTheSandboxWithItsWorkFolder) {
    RC_LOG_WARNING(enc_log_transform("沙盒的日志"));
    TempDir sandbox;
    // The link makes <sandbox>/data the logger's data home, and the reader's own data home is an
    // unrelated empty folder, so only --folder can lead it to the log.
    std::filesystem::create_directory_symlink(home.path(), sandbox / "data");
    TempDir elsewhere;
    QProcess* reader = start({QStringLiteral("--folder"), QString::fromStdString(sandbox.path())},
                             elsewhere.path());
    EXPECT_TRUE(reader->waitForFinished(10000));
    EXPECT_EQ(reader->exitCode(), 0);
    const std::string out = reader->readAllStandardOutput().toStdString();
    EXPECT_NE(out.find("沙盒的日志\n"), std::string::npos) << out;
    delete reader;
}

TEST_F(LogReadTest, FollowsTheFileAsItGrowsAndAcrossARotation) {
    RC_LOG_INFO(enc_log_transform("第一行"));
    QProcess* reader = start({QStringLiteral("-f")});
    std::string out;
    EXPECT_TRUE(printed(*reader, out, "第一行\n")) << out;

    RC_LOG_INFO(enc_log_transform("第二行"));
    EXPECT_TRUE(printed(*reader, out, "第二行\n")) << out;

    // The file is renamed to a backup and a new one takes the name.
    set_log_rotation_limit_for_tests(200);
    // With the limit at 200 bytes, the four padded lines carry 160 bytes of x's alone plus their
    // prefixes, enough to rotate the file before the last line is written.
    for (int i = 0; i < 4; ++i)
        RC_LOG_INFO(enc_log_transform("填充" + std::string(40, 'x')));
    RC_LOG_INFO(enc_log_transform("轮换之后"));
    EXPECT_TRUE(printed(*reader, out, "轮换之后\n")) << out;

    // QProcess reports NormalExit only if the reader handles SIGTERM and exits by itself instead
    // of being ended by the signal.
    reader->terminate();
    EXPECT_TRUE(reader->waitForFinished(5000));
    EXPECT_EQ(reader->exitStatus(), QProcess::NormalExit);
    delete reader;
}

// Help exits 0 with usage on standard output and nothing on standard error; an unknown option,
// --folder without a value, or an extra argument after it exits 2 with usage on standard error
// only.
TEST_F(LogReadTest, HelpIsPrintedAndAWrongOptionIsAnError) {
    const struct {
        QStringList args;
        int status;
        bool usage_on_output;
    } cases[] = {
        {{QStringLiteral("--help")}, 0, true},
        {{QStringLiteral("-h")}, 0, true},
        {{QStringLiteral("--no-such-option")}, 2, false},
        {{QStringLiteral("--folder")}, 2, false},
        {{QStringLiteral("--folder"), QStringLiteral("/tmp"), QStringLiteral("l0/file")}, 2, false},
    };
    for (const auto& c : cases) {
        QProcess* reader = start(c.args);
        EXPECT_TRUE(reader->waitForFinished(5000));
        EXPECT_EQ(reader->exitCode(), c.status) << c.args.join(' ').toStdString();
        const std::string out = reader->readAllStandardOutput().toStdString();
        const std::string err = reader->readAllStandardError().toStdString();
        EXPECT_NE((c.usage_on_output ? out : err).find("usage: qrx_logread"), std::string::npos)
            << c.args.join(' ').toStdString();
        EXPECT_EQ((c.usage_on_output ? err : out), "") << c.args.join(' ').toStdString();
        delete reader;
    }
}

TEST_F(LogReadTest, NoLogFileIsAnError) {
    TempDir empty;
    // An empty folder as data home holds no log, so the reader exits with status 1 and says so on
    // standard error.
    QProcess* reader = start({}, empty.path());
    EXPECT_TRUE(reader->waitForFinished(5000));
    EXPECT_EQ(reader->exitCode(), 1);
    EXPECT_NE(reader->readAllStandardError().toStdString().find("no log file"), std::string::npos);
    delete reader;
}

}  // namespace
}  // namespace roomcore::test
