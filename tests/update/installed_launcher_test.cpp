// The installed launcher as a desktop menu or a terminal starts it, from a working folder that is
// not its own: its start-up check rolls back what an interrupted update left in its folder, then
// fetches the updater into that folder, starts it there and ends.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>

#include "core/app/install_settings.h"
#include "tests/update/update_env.h"

namespace roomcore::test {
namespace {

namespace fs = std::filesystem;

using InstalledLauncherTest = UpdateTest;

TEST_F(InstalledLauncherTest, StartedFromAnotherFolderItUpdatesItsOwnFolder) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "the self-update needs an X display";
    const fs::path launcher = folder() / "QrxAssist";
    fs::copy_file(QRX_ASSIST_PATH, launcher);
    fs::permissions(launcher, fs::perms(0755));
    // A copy-over that an updater could not finish.
    write("lib/page.bin", "page v2");
    write(".update-backup/lib/page.bin", "page v1");

    TempDir elsewhere;  // the working folder
    TempDir home;
    TempDir runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path note = elsewhere / "updater-started.txt";
    const std::string updater = stand_in_program(note);
    server->put_file("QrxUpdate", updater);
    backend->on("/api_2.0/ccv", FakeBackend::json(FakeBackend::service_reply(
                                    0, "",
                                    Json{{"v", "2.2.00"},
                                         {"mv", "0"},
                                         {"code", 1},
                                         {"r", ""},
                                         {"h", FakeUpdateServer::digest(updater)},
                                         {"dl", server->base_url() + "/QrxUpdate"}})));
    const fs::path settings = home / "qrx-install.ini";
    write_install_settings_file(settings, install_settings());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.path().string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
    env.remove("XDG_DATA_HOME");
    env.insert("QRX_INSTALL_SETTINGS", QString::fromStdString(settings.string()));
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(elsewhere.path().string()));
    program.start(QString::fromStdString(launcher.string()), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    const qint64 pid = program.processId();

    const auto lines = wait_for_note(note);
    const bool ended = program.waitForFinished(20000);
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(program.exitCode(), 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "--after " + std::to_string(pid));
    EXPECT_EQ(fs::path(lines[1]), fs::canonical(folder()));
    EXPECT_EQ(read("QrxUpdate"), updater);
    EXPECT_EQ(read("lib/page.bin"), "page v1");
    EXPECT_FALSE(has(".update-backup"));
}

}  // namespace
}  // namespace roomcore::test
