// The updater program as the core starts it: a process in a throw-away installation folder, against
// the fake update server, observed through its flags, its log and the launcher it starts again.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <chrono>
#include <thread>

#include <unistd.h>

#include "core/common/installation_lock.h"
#include "tests/support/child_report.h"
#include "tests/support/deep_json.h"
#include "tests/support/frozen_folder.h"
#include "tests/support/inheritable_descriptors.h"
#include "tests/support/left_locks.h"
#include "tests/support/test_env.h"
#include "tests/updater/installation.h"

namespace roomcore::test {
namespace {

namespace fs = std::filesystem;

class UpdaterProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        install.write("qrx-install.ini", "# the only key the updater reads\nupdate_host = " +
                                             server.base_url() + "\n");
        for (const char* client : {"QrxAssist", "Other"}) {
            install.write(client, "#!/bin/sh\n{ echo " + std::string(client) +
                                      "; pwd; } > started.part && mv started.part started.txt\n"
                                      "echo " +
                                      client + " >> starts.txt\n");
            fs::permissions(install.folder() / client, fs::perms(0755));
        }
        install.write("QrxUpdate", "the updater itself");
        install.write("lib/core.so", "core v1");
    }
    // Starts the updater in the installation (it inherits every descriptor of this process
    // without close-on-exec).
    void start_updater(QProcess& updater, const QStringList& arguments = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QRX_INSTALL_SETTINGS"));
        updater.setProcessEnvironment(env);
        updater.setWorkingDirectory(QString::fromStdString(install.folder().string()));
        updater.start(QStringLiteral(QRX_UPDATE_PATH), arguments);
    }
    // Runs the updater to its end; its exit status.
    int run_updater(const QStringList& arguments = {}) {
        QProcess updater;
        start_updater(updater, arguments);
        EXPECT_TRUE(updater.waitForFinished(60000));
        return updater.exitCode();
    }
    // Runs an updater while the process `holder` holds the installation lock: it leaves the
    // installation, the flags and the client's start to the holder, and says so in its log, naming
    // the holder.
    void expect_updater_leaves_everything_to_the_holder(qint64 holder) {
        const auto files_before = install.files();
        const std::size_t requests_before = server.requests().size();
        EXPECT_EQ(run_updater(), 0);
        EXPECT_EQ(install.files(), files_before);
        EXPECT_EQ(server.requests().size(), requests_before);
        EXPECT_FALSE(install.has("starts.txt")) << install.read("starts.txt");
        const std::string log = install.read("update.log");
        EXPECT_NE(log.find("|WARNING | 安装目录正由另一进程更新或还原，本次不更新，也不重启客户端！"
                           "\tthe installation is locked by another process (pid " +
                           std::to_string(holder) + "): "),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("开始重启客户端"), std::string::npos) << log;
    }
    // The client the updater started again, and the folder it ran in.
    std::vector<std::string> restarted() const {
        const fs::path note = install.folder() / "started.txt";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(note) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return read_lines(note);
    }
    std::string canonical_folder() const { return fs::canonical(install.folder()).string(); }
    // Runs the updater with an update on offer while an unfinished copy-over it cannot mend is
    // left: the run stops before the manifest, keeps "fail_", starts the launcher again and logs
    // `error` and its own failure.
    void expect_run_ends_before_the_manifest(const std::string& error) {
        server.publish("lib\\core.so", "files/core.so", "core v2");
        EXPECT_EQ(run_updater(), 0);
        EXPECT_TRUE(install.has("fail_"));
        EXPECT_EQ(server.count("/VersionInfo.json"), 0u);
        EXPECT_EQ(restarted(), (std::vector<std::string>{"QrxAssist", canonical_folder()}));
        const std::string log = install.read("update.log");
        EXPECT_NE(log.find("|ERROR | " + error), std::string::npos) << log;
        EXPECT_NE(log.find("|ERROR | 更新程序 失败！\t"), std::string::npos) << log;
    }

    FakeUpdateServer server;
    Installation install;
};

TEST_F(UpdaterProgramTest, SuccessfulRunLeavesSuccessAndStartsTheLauncherAgain) {
    server.publish("lib\\core.so", "files/core.so", "core v2");
    EXPECT_EQ(run_updater(), 0);
    EXPECT_EQ(install.read("lib/core.so"), "core v2");
    EXPECT_TRUE(install.has("success_"));
    EXPECT_EQ(install.read("success_"), " ");
    EXPECT_FALSE(install.has("fail_"));
    EXPECT_EQ(restarted(), (std::vector<std::string>{"QrxAssist", canonical_folder()}));
    const std::string log = install.read("update.log");
    // No update.ini: the defaults come from the update host, after the error line.
    EXPECT_NE(log.find("|ERROR | 读取配置文件出错："), std::string::npos) << log;
    EXPECT_NE(log.find("server_ip:127.0.0.1 port:" + std::to_string(server.port())),
              std::string::npos);
    EXPECT_NE(log.find("|INFO | 写入fail_文件成功！"), std::string::npos);
    EXPECT_NE(log.find("Client restart.  res:0 "), std::string::npos);
}

TEST_F(UpdaterProgramTest, FailedRunKeepsFailAndStartsTheConfiguredClient) {
    install.write("update.ini",
                  "[server_info]\nHOST = 127.0.0.1\nPORT = " + std::to_string(server.port()) +
                      "\n[client_info]\nclient_name = Other\n"
                      "update_client_name = QrxUpdate\n");
    server.publish("lib\\core.so", "files/core.so", "core v2");
    server.fail_with_status("files/core.so", 404);
    EXPECT_EQ(run_updater(), 0);
    EXPECT_EQ(install.read("lib/core.so"), "core v1");
    EXPECT_TRUE(install.has("fail_"));
    EXPECT_FALSE(install.has("success_"));
    EXPECT_EQ(restarted(), (std::vector<std::string>{"Other", canonical_folder()}));
}

TEST_F(UpdaterProgramTest, BusyServerWritesNoFlagAndStartsTheLauncher) {
    install.write("update.ini",
                  "[server_info]\nHOST=127.0.0.1\nPORT=" + std::to_string(server.port()) +
                      "\n[client_info]\nclient_name=Other\nupdate_client_name=U\n");
    server.set_busy(true);
    EXPECT_EQ(run_updater(), 0);
    EXPECT_FALSE(install.has("fail_"));
    EXPECT_FALSE(install.has("success_"));
    EXPECT_EQ(server.count("/VersionInfo.json"), 0u);
    EXPECT_EQ(restarted(), (std::vector<std::string>{"QrxAssist", canonical_folder()}));
    EXPECT_NE(install.read("update.log").find("服务器繁忙状态，本次不更新！"), std::string::npos);
}

// A manifest that is no JSON, or one nested a million levels deep (refused as nested too deep,
// never walked), ends the run in its last resort.
TEST_F(UpdaterProgramTest, UnreadableManifestEndsInTheLastResortWithTheLauncher) {
    install.write("update.ini",
                  "[server_info]\nHOST=127.0.0.1\nPORT=" + std::to_string(server.port()) +
                      "\n[client_info]\nclient_name=Other\nupdate_client_name=U\n");
    const struct {
        std::string manifest;
        std::string failure;
    } cases[] = {
        {"not a manifest", "JSONDecodeError('"},
        {R"({"files": )" + peer_value() + "}",
         "JSONDecodeError('[json.exception.parse_error.101] parse error: JSON nested deeper than "
         "512 levels')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        fs::remove(install.folder() / "fail_");
        fs::remove(install.folder() / "started.txt");
        server.set_manifest_text(c.manifest);
        EXPECT_EQ(run_updater(), 0);
        EXPECT_TRUE(install.has("fail_"));
        EXPECT_EQ(restarted(), (std::vector<std::string>{"QrxAssist", canonical_folder()}));
        EXPECT_NE(install.read("update.log").find("|ERROR | 更新程序 失败！\t" + c.failure),
                  std::string::npos);
    }
}

TEST_F(UpdaterProgramTest, ACopyOverThatCannotBeRolledBackLeavesFailAndStartsTheLauncher) {
    // An original whose place is taken by a folder cannot return.
    fs::remove(install.folder() / "lib/core.so");
    install.write("lib/core.so/inside", "a folder now");
    install.write(".update-backup/lib/core.so", "core v1");
    expect_run_ends_before_the_manifest("文件：" + (install.folder() / "lib/core.so").string() +
                                        " 还原失败：");
    EXPECT_EQ(install.read(".update-backup/lib/core.so"), "core v1");
}

TEST_F(UpdaterProgramTest, ALeftoverThatCannotBeClearedLeavesTheInstallationAlone) {
    // A committed copy-over that added the library left its mark, and the mark cannot go.
    install.write(".update-added/lib/core.so", "");
    FrozenFolder frozen(install.folder() / ".update-added/lib");
    if (!frozen.frozen())
        GTEST_SKIP() << "no folder can be frozen here";
    expect_run_ends_before_the_manifest("文件：" + (install.folder() / ".update-added").string() +
                                        " 删除失败：");
    EXPECT_EQ(install.read("lib/core.so"), "core v1");
}

TEST_F(UpdaterProgramTest, AWorkingFolderThatWentAwayStillEndsNormally) {
    // The folder is removed before the updater starts in it: no log, no settings, no client.
    QProcess updater;
    updater.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && rm -rf \"$1\" && exec \"$2\""),
         QStringLiteral("sh"), QString::fromStdString(install.folder().string()),
         QStringLiteral(QRX_UPDATE_PATH)});
    ASSERT_TRUE(updater.waitForFinished(60000));
    EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(updater.exitCode(), 0) << updater.readAllStandardError().toStdString();
}

// Of everything the updater holds open (what it inherited, its log), the client it starts again
// gets only the standard streams.
TEST_F(UpdaterProgramTest, TheClientStartedAgainHoldsOnlyTheStandardStreams) {
    const TempDir elsewhere;
    const InheritableDescriptors held(elsewhere.path());
    const StandInProgram client(install.folder() / "QrxAssist");
    server.publish("lib\\core.so", "files/core.so", "core v2");
    EXPECT_EQ(run_updater(), 0);
    const auto started = client.wait_for(1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].folder, canonical_folder());
    EXPECT_EQ(descriptors_beyond_standard_streams(started[0]), "");
}

// Two updaters on one installation: the second finds the first at work, and the first, once it
// has replaced the files, starts the client alone.
TEST_F(UpdaterProgramTest, AnUpdaterThatFindsAnotherAtWorkLeavesTheClientToIt) {
    server.publish("lib\\core.so", "files/core.so", "core v2");
    server.hold("files/core.so");
    QProcess first;
    start_updater(first);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.count("/files/core.so") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(server.count("/files/core.so"), 1u) << "the first updater never asked for the file";

    expect_updater_leaves_everything_to_the_holder(first.processId());

    server.release();
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(install.read("lib/core.so"), "core v2");
    EXPECT_TRUE(install.has("success_"));
    EXPECT_EQ(restarted(), (std::vector<std::string>{"QrxAssist", canonical_folder()}));
    EXPECT_EQ(read_lines(install.folder() / "starts.txt"), std::vector<std::string>{"QrxAssist"});
}

// The start-up of a client holds the lock while it mends an interrupted copy-over: that client
// runs already, so the updater starts none beside it and updates nothing under it.
TEST_F(UpdaterProgramTest, AnUpdaterThatFindsAClientRecoveringLeavesTheInstallationToIt) {
    server.publish("lib\\core.so", "files/core.so", "core v2");
    InstallationLock recovering_client(install.folder());
    ASSERT_EQ(recovering_client.try_lock(), InstallationLock::Outcome::Taken);
    expect_updater_leaves_everything_to_the_holder(QCoreApplication::applicationPid());
    EXPECT_EQ(install.read("lib/core.so"), "core v1");
}

class UpdaterAfterALeftLockTest : public UpdaterProgramTest,
                                  public ::testing::WithParamInterface<LeftLock> {
protected:
    TempDir outside;
};

// Whatever holds the lock's name while no live process holds the lock, the next updater updates,
// starts the client, lets go of the lock, and touches nothing outside the installation.
TEST_P(UpdaterAfterALeftLockTest, TheNextUpdaterUpdatesAndStartsTheClient) {
    const LockSite site{install.folder(), outside.path(),
                        QStringLiteral(QRX_UPDATE_STOP_AT_STEP_PATH)};
    GetParam().leave(site);
    ASSERT_FALSE(lock_name_is_free(install.folder()));
    server.publish("lib\\core.so", "files/core.so", "core v2");
    EXPECT_EQ(run_updater(), 0);
    EXPECT_EQ(install.read("lib/core.so"), "core v2");
    EXPECT_TRUE(install.has("success_"));
    EXPECT_EQ(restarted(), (std::vector<std::string>{"QrxAssist", canonical_folder()}));
    // The lock goes with the run that held it.
    EXPECT_TRUE(lock_name_is_free(install.folder()));
    GetParam().check(site);
    const std::string log = install.read("update.log");
    EXPECT_EQ(log.find("安装目录正由另一进程更新或还原"), std::string::npos) << log;
    if (GetParam().logged) {
        EXPECT_NE(log.find(std::string("|WARNING | ") + GetParam().logged), std::string::npos)
            << log;
    }
}

INSTANTIATE_TEST_SUITE_P(LeftLocks, UpdaterAfterALeftLockTest, ::testing::ValuesIn(kLeftLocks),
                         [](const auto& info) { return std::string(info.param.name); });

// A lock file that this user may not open, in a folder this user owns: whether another user's
// process holds it cannot be known, so the updater names the file to remove and starts the client;
// once it is removed, the next run updates.
TEST_F(UpdaterProgramTest, ALockFileThisUserMayNotOpenIsNamedForRemoval) {
    const TempDir credentials;
    const fs::path lock = install.folder() / ".update-lock";
    install.write(".update-lock", "");
    fs::permissions(lock, fs::perms::none);
    QString program = QStringLiteral(QRX_UPDATE_PATH);
    QStringList arguments;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QRX_INSTALL_SETTINGS"));
    if (::geteuid() == 0) {
        // Root opens any file: the updater runs as "nobody", who owns the installation but not
        // the file, with a copy of the display's credentials that only "nobody" may read.
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty()) {
            GTEST_SKIP() << "no setpriv to run the updater as another user";
        }
        const uid_t nobody = 65534;
        ASSERT_EQ(::chown(install.folder().c_str(), nobody, nobody), 0);
        for (const auto& entry : fs::recursive_directory_iterator(install.folder())) {
            if (entry.path() != lock) {
                ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
            }
        }
        arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), program};
        program = setpriv;
        if (const QByteArray xauthority = qgetenv("XAUTHORITY"); !xauthority.isEmpty()) {
            const fs::path copy = credentials.path() / "Xauthority";
            fs::copy_file(xauthority.toStdString(), copy);
            ASSERT_EQ(::chown(credentials.path().c_str(), nobody, nobody), 0);
            ASSERT_EQ(::chown(copy.c_str(), nobody, nobody), 0);
            env.insert(QStringLiteral("XAUTHORITY"), QString::fromStdString(copy.string()));
        }
    }
    const auto run = [&] {
        QProcess updater;
        updater.setProcessEnvironment(env);
        updater.setWorkingDirectory(QString::fromStdString(install.folder().string()));
        updater.start(program, arguments);
        EXPECT_TRUE(updater.waitForFinished(60000));
        EXPECT_EQ(updater.exitCode(), 0) << updater.readAllStandardError().toStdString();
    };
    server.publish("lib\\core.so", "files/core.so", "core v2");
    run();
    EXPECT_EQ(install.read("lib/core.so"), "core v1");
    EXPECT_EQ(restarted(), (std::vector<std::string>{"QrxAssist", canonical_folder()}));
    const std::string log = install.read("update.log");
    EXPECT_NE(
        log.find("|WARNING | 安装锁文件无法打开（权限不足），请手动删除该文件：" + lock.string()),
        std::string::npos)
        << log;
    EXPECT_NE(
        log.find("the installation lock " + lock.string() + " cannot be opened: permission denied"),
        std::string::npos)
        << log;

    // Removed as the log says.
    fs::remove(lock);
    fs::remove(install.folder() / "started.txt");
    run();
    EXPECT_EQ(install.read("lib/core.so"), "core v2");
    EXPECT_TRUE(install.has("success_"));
    EXPECT_EQ(restarted(), (std::vector<std::string>{"QrxAssist", canonical_folder()}));
}

TEST_F(UpdaterProgramTest, WaitsForTheClientThatStartedIt) {
    server.publish("lib\\core.so", "files/core.so", "core v2");
    QProcess client;
    client.start(QStringLiteral("sleep"), {QStringLiteral("2")});
    ASSERT_TRUE(client.waitForStarted());
    const auto start = std::chrono::steady_clock::now();

    QProcess updater;
    updater.setWorkingDirectory(QString::fromStdString(install.folder().string()));
    updater.start(QStringLiteral(QRX_UPDATE_PATH),
                  {QStringLiteral("--after"), QString::number(client.processId())});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(install.has("fail_"));
    EXPECT_EQ(install.read("lib/core.so"), "core v1");

    ASSERT_TRUE(client.waitForFinished(10000));
    ASSERT_TRUE(updater.waitForFinished(60000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(install.read("lib/core.so"), "core v2");
    EXPECT_TRUE(install.has("success_"));
    EXPECT_NE(install.read("update.log").find("等待客户端退出："), std::string::npos);
}

}  // namespace
}  // namespace roomcore::test
