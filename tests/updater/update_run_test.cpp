// The update run over a throw-away installation against the fake update server: what it downloads,
// what it puts in place, and that a failed run leaves the installation as it was.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <QMessageBox>
#include <QTimer>

#include "core/common/trust_anchors.h"
#include "tests/support/shown_boxes.h"
#include "tests/updater/installation.h"
#include "updater/progress_window.h"
#include "updater/update_log.h"
#include "updater/update_run.h"

namespace roomcore::test {
namespace {

namespace fs = std::filesystem;
using roomcore::Json;

// The installation each test starts from. No manifest lists user.cfg, and VersionInfo.json holds
// text that is not JSON, which a failed run must leave as it was.
const std::map<std::string, std::string> kInstalled{
    {"QrxAssist", "#!/bin/sh\necho launcher v1\n"},
    {"QrxUpdate", "updater v1"},
    {"lib/core.so", "core v1"},
    {"data/page.html", "page v1"},
    {"user.cfg", "the user's own file"},
    {"VersionInfo.json", "the last record"},
};

class UpdateRunTest : public ::testing::Test {
protected:
    // QrxAssist gets mode 0750 so a test can check that a replaced file keeps its mode, and the
    // log is opened once the files exist.
    void SetUp() override {
        for (const auto& [path, content] : kInstalled)
            install.write(path, content);
        fs::permissions(install.folder() / "QrxAssist", fs::perms(0750));
        log = std::make_unique<qrxupdate::UpdateLog>(install.folder());
    }
    // The release: a changed launcher and library, an unchanged page, a new file in a new folder.
    void publish_release() { publish_release_on(server); }
    // Static so each failing-download case can publish the same release on its own server.
    // Manifest paths use backslashes, server paths slashes; page.html is published unchanged so it
    // must never be downloaded.
    static void publish_release_on(FakeUpdateServer& server) {
        server.publish("QrxAssist", "files/QrxAssist", "#!/bin/sh\necho launcher v2\n");
        server.publish("lib\\core.so", "files/lib/core.so", "core v2");
        server.publish("data\\page.html", "files/data/page.html", "page v1");
        server.publish("plugins\\new.so", "files/plugins/new.so", "new plugin");
    }
    bool run(qrxupdate::ProgressWindow* window = nullptr, int timeout_s = 30) {
        qrxupdate::UpdateRun update(
            install.folder(), "http",
            {"127.0.0.1", std::to_string(server.port()), "QrxAssist", "QrxUpdate"}, *log, window,
            qrxupdate::DownloadLimits{timeout_s});
        return update.auto_update();
    }
    // Every file as before the run; no staging, backup or temporary file is left.
    void expect_untouched(std::map<std::string, std::string> before) {
        auto now = install.files();
        // VersionInfoTemp.json is set aside on both sides, since a run that downloaded the
        // manifest may leave it.
        now.erase("VersionInfoTemp.json");
        before.erase("VersionInfoTemp.json");
        EXPECT_EQ(now, before);
        EXPECT_FALSE(install.has("TempFolder"));
        EXPECT_FALSE(install.has(".update-backup"));
    }
    std::string logged() const { return install.read("update.log"); }

    Installation install;
    FakeUpdateServer server;
    // Created in SetUp, after install exists, because the log is written into the installation
    // folder.
    std::unique_ptr<qrxupdate::UpdateLog> log;
};

TEST_F(UpdateRunTest, IdenticalInstallationDownloadsNothing) {
    for (const auto& [path, content] : kInstalled) {
        if (path == "VersionInfo.json" || path == "user.cfg")
            continue;
        std::string file_path = path;
        // Manifest paths use backslashes, so "lib/core.so" is published as "lib\core.so".
        std::replace(file_path.begin(), file_path.end(), '/', '\\');
        server.publish(file_path, "files/" + path, content);
    }
    const auto before = install.files();
    EXPECT_TRUE(run());
    EXPECT_EQ(install.files(), before);
    EXPECT_EQ(server.requests().size(), 1u);  // the manifest only
    EXPECT_NE(logged().find("No file changed!"), std::string::npos);
}

TEST_F(UpdateRunTest, ChangedAndNewFilesArePutInPlace) {
    publish_release();
    // The updater has a new version too, but since it exists locally it is neither downloaded nor
    // replaced, as the checks below show.
    server.publish("QrxUpdate", "files/QrxUpdate", "updater v2");  // never replaces itself
    qrxupdate::ProgressWindow window(nullptr);
    window.show();
    EXPECT_TRUE(run(&window));

    EXPECT_EQ(install.read("QrxAssist"), "#!/bin/sh\necho launcher v2\n");
    // The replaced launcher keeps the 0750 mode SetUp gave it.
    EXPECT_EQ(fs::status(install.folder() / "QrxAssist").permissions(), fs::perms(0750));
    EXPECT_EQ(install.read("lib/core.so"), "core v2");
    EXPECT_EQ(install.read("plugins/new.so"), "new plugin");
    EXPECT_EQ(install.read("QrxUpdate"), "updater v1");
    EXPECT_EQ(install.read("user.cfg"), "the user's own file");
    EXPECT_EQ(server.count("/files/QrxUpdate"), 0u);
    EXPECT_EQ(server.count("/files/data/page.html"), 0u);
    EXPECT_EQ(Json::parse(install.read("VersionInfo.json")), server.manifest());
    EXPECT_FALSE(install.has("VersionInfoTemp.json"));
    EXPECT_FALSE(install.has("TempFolder"));
    EXPECT_FALSE(install.has(".update-backup"));

    // The window's final texts: done, both percentages at 100.0%, and in the file label the last
    // file added in manifest order.
    EXPECT_EQ(window.message_label11->text(), QStringLiteral("更新完毕。"));
    EXPECT_EQ(window.message_label12->text(), QStringLiteral("下载进度：100.0% "));
    EXPECT_EQ(window.message_label13->text(), QStringLiteral("总体进度：100.0%"));
    EXPECT_EQ(window.message_label21->text(), QStringLiteral("plugins\\new.so"));
    EXPECT_EQ(window.message_progress_bar2->value(), 1000);
    EXPECT_NE(logged().find("文件自动升级完成"), std::string::npos);
}

// The new file that starts with a #! line gets owner execute; the plain text file does not.
TEST_F(UpdateRunTest, NewProgramsGetTheirRunPermission) {
    server.publish("tools\\helper", "files/helper", "#!/bin/sh\nexit 0\n");
    server.publish("tools\\notes.txt", "files/notes.txt", "plain text");
    EXPECT_TRUE(run());
    const auto helper = fs::status(install.folder() / "tools/helper").permissions();
    const auto notes = fs::status(install.folder() / "tools/notes.txt").permissions();
    EXPECT_NE(helper & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(notes & fs::perms::owner_exec, fs::perms::none);
}

// Unlike the case where QrxUpdate exists, a missing updater is downloaded once, yet it is still
// not put in place.
TEST_F(UpdateRunTest, MissingUpdaterIsDownloadedButNotPutInPlace) {
    fs::remove(install.folder() / "QrxUpdate");
    server.publish("QrxUpdate", "files/QrxUpdate", "updater v2");
    EXPECT_TRUE(run());
    EXPECT_EQ(server.count("/files/QrxUpdate"), 1u);
    EXPECT_FALSE(install.has("QrxUpdate"));
}

// Each case gets its own installation, log and server with the usual release plus one fault, and a
// download limit of 2. The run must fail within 15 seconds, leave every file as before apart from
// VersionInfoTemp.json, leave no TempFolder and log both the case's line and "更新已终止！".
TEST_F(UpdateRunTest, FailedDownloadsLeaveTheInstallationAsItWas) {
    const struct Case {
        const char* name;
        std::function<void(FakeUpdateServer&)> script;
        const char* line;
    } cases[] = {
        {"another digest",
         [](FakeUpdateServer& s) {
             // The manifest digest is computed from "good" while the server sends "tampered".
             s.put_file("files/bad.so", "tampered");
             s.add_manifest_entry(
                 FakeUpdateServer::entry_for("lib\\bad.so", "files/bad.so", "good"));
         },
         "文件校验失败:lib\\bad.so"},
        {"404", [](FakeUpdateServer& s) { s.fail_with_status("files/lib/core.so", 404); },
         "文件下载失败:lib\\core.so，code:404"},
        {"a server that goes silent",
         [](FakeUpdateServer& s) { s.stall_after("files/lib/core.so", 3); }, "ReadTimeout"},
        {"size 0 with a body",
         [](FakeUpdateServer& s) {
             Json e = FakeUpdateServer::entry_for("zero.bin", "files/zero", "abc");
             // The declared size 0 is checked against the three-byte body rather than taken as an
             // empty file.
             e["FileSize"] = 0;
             s.put_file("files/zero", "abc");
             s.add_manifest_entry(e);
         },
         "文件大小不符:zero.bin"},
        {"a body far longer than its size",
         [](FakeUpdateServer& s) {
             const std::string body(100000, 'b');
             Json e = FakeUpdateServer::entry_for("big.bin", "files/big", body);
             // A 100000-byte body against a declared size of 3 must end in the size line.
             e["FileSize"] = 3;
             s.put_file("files/big", body);
             s.add_manifest_entry(e);
         },
         "文件大小不符:big.bin"},
        {"no server path",
         [](FakeUpdateServer& s) {
             Json e = FakeUpdateServer::entry_for("x.bin", "files/x", "x");
             // Without FileRelativePath the entry has no server path; the logged line is the
             // KeyError text.
             e.erase("FileRelativePath");
             s.add_manifest_entry(e);
         },
         "KeyError('FileRelativePath')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation case_install;
        for (const auto& [path, content] : kInstalled)
            case_install.write(path, content);
        qrxupdate::UpdateLog case_log(case_install.folder());
        FakeUpdateServer case_server;
        publish_release_on(case_server);
        c.script(case_server);
        const auto before = case_install.files();
        const auto start = std::chrono::steady_clock::now();
        qrxupdate::UpdateRun update(
            case_install.folder(), "http",
            {"127.0.0.1", std::to_string(case_server.port()), "QrxAssist", "QrxUpdate"}, case_log,
            nullptr, qrxupdate::DownloadLimits{2});
        EXPECT_FALSE(update.auto_update());
        // The time bound makes the silent-server case end through the limit of 2 instead of
        // waiting on the stall.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        auto now = case_install.files();
        now.erase("VersionInfoTemp.json");
        EXPECT_EQ(now, before);
        // Each fault comes after the manifest download, and VersionInfoTemp.json must remain.
        EXPECT_TRUE(case_install.has("VersionInfoTemp.json"));
        EXPECT_FALSE(case_install.has("TempFolder"));
        const std::string text = case_install.read("update.log");
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_NE(text.find("更新已终止！"), std::string::npos);
    }
}

// Each escaping path is published on its own server beside a changed library; the run must fail
// before downloading the escaping file, change nothing, the library included, and write nothing
// outside, whether the path climbs up, is rooted, has a drive letter or goes through the "link"
// symlink.
TEST_F(UpdateRunTest, PathsOutsideTheInstallationFailTheRun) {
    TempDir outside;
    fs::create_directory_symlink(outside.path(), install.folder() / "link");
    const std::string escapes[] = {"..\\evil.so", "\\abs.so", "C:\\evil.so", "lib\\..\\..\\evil.so",
                                   "link\\evil.so"};
    for (const std::string& path : escapes) {
        SCOPED_TRACE(path);
        FakeUpdateServer server_for_case;
        server_for_case.publish("lib\\core.so", "files/core.so", "core v2");
        server_for_case.publish(path, "files/evil.so", "evil");
        qrxupdate::UpdateRun update(
            install.folder(), "http",
            {"127.0.0.1", std::to_string(server_for_case.port()), "QrxAssist", "QrxUpdate"}, *log,
            nullptr);
        const auto before = install.files();
        EXPECT_FALSE(update.auto_update());
        expect_untouched(before);
        EXPECT_TRUE(fs::is_empty(outside.path()));
        EXPECT_FALSE(fs::exists(install.folder().parent_path() / "evil.so"));
        EXPECT_EQ(server_for_case.count("/files/evil.so"), 0u);
    }
}

// zz\blocked is published last while a folder with a file already stands at zz/blocked, so files
// before it are put in place first and must all be taken back: the new plugins folder goes and
// VersionInfo.json keeps its old text. With the folder removed, the next run succeeds and records
// the server manifest.
TEST_F(UpdateRunTest, CopyFailureHalfWayRestoresEverythingAndTheNextRunSucceeds) {
    publish_release();
    // A folder stands where the release puts a file, after some files were already put in place.
    server.publish("zz\\blocked", "files/blocked", "a file");
    install.write("zz/blocked/keep", "kept");
    const auto before = install.files();

    EXPECT_FALSE(run());
    expect_untouched(before);
    EXPECT_FALSE(install.has("plugins"));  // the new folder went again
    EXPECT_EQ(install.read("VersionInfo.json"), "the last record");
    EXPECT_NE(logged().find("文件自动升级失败，请查看详细日志内容！"), std::string::npos);
    EXPECT_NE(logged().find("失败文件：zz\\blocked"), std::string::npos);

    fs::remove_all(install.folder() / "zz");
    EXPECT_TRUE(run());
    EXPECT_EQ(install.read("lib/core.so"), "core v2");
    EXPECT_EQ(install.read("zz/blocked"), "a file");
    EXPECT_EQ(Json::parse(install.read("VersionInfo.json")), server.manifest());
}

TEST_F(UpdateRunTest, AnUpdateIniAddressIsReachedWithTheInstallationsScheme) {
    TempDir certificates;
    TestCertificateAuthority authority(certificates.path());
    // The test authority is trusted for this test and cleared at its end.
    tls::add_trust_anchors(authority.authority_pem());
    FakeUpdateServer secure(authority.issue(LeafKind::Good));
    publish_release_on(secure);
    // The installation names its https update host; "update.ini" names a host and a port.
    const auto host = qrxupdate::parse_update_host("https://update-host.invalid");
    ASSERT_TRUE(host);
    auto settings_naming = [&](int port) {
        install.write("update.ini",
                      "[server_info]\nHOST = 127.0.0.1\nPORT = " + std::to_string(port) +
                          "\n[client_info]\nclient_name = QrxAssist\n"
                          "update_client_name = QrxUpdate\n");
        // The ini is complete, so any error line from reading it fails the test.
        return qrxupdate::read_update_ini(install.folder() / "update.ini",
                                          qrxupdate::default_settings(*host),
                                          [](const std::string& text) { ADD_FAILURE() << text; });
    };

    // A plain HTTP server there fails the run with a line that says why.
    publish_release();
    // First the plain HTTP server's port: https fails there, and the log line must explain that
    // update.ini only gives host and port.
    const auto plain_server = settings_naming(server.port());
    const auto before = install.files();
    EXPECT_FALSE(qrxupdate::UpdateRun(install.folder(), host->scheme, plain_server, *log, nullptr,
                                      qrxupdate::DownloadLimits{2})
                     .auto_update());
    expect_untouched(before);
    EXPECT_NE(logged().find("|ERROR | 更新服务器 127.0.0.1:" + std::to_string(server.port()) +
                            " 未能以 https 应答（update.ini 只指定主机和端口，"
                            "协议取自安装设置 update_host）\n"),
              std::string::npos)
        << logged();

    // An https server there is updated from.
    EXPECT_TRUE(qrxupdate::UpdateRun(install.folder(), host->scheme, settings_naming(secure.port()),
                                     *log, nullptr)
                    .auto_update());
    EXPECT_EQ(install.read("lib/core.so"), "core v2");
    EXPECT_EQ(secure.count("/files/lib/core.so"), 1u);
    // Removes the test authority so later tests in this process do not trust it.
    tls::clear_trust_anchors();
}

TEST_F(UpdateRunTest, TheUpdateHostsOwnAddressFailsWithoutANoteOnUpdateIni) {
    // No update.ini: the address is the update host's own, where a plain HTTP server answers.
    publish_release();
    const auto host =
        qrxupdate::parse_update_host("https://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(host);
    // Without update.ini the defaults from the update host apply, so the address does not count as
    // coming from update.ini and the failure line carries no note about it.
    const auto settings =
        qrxupdate::read_update_ini(install.folder() / "update.ini",
                                   qrxupdate::default_settings(*host), [](const std::string&) {});
    const auto before = install.files();
    EXPECT_FALSE(qrxupdate::UpdateRun(install.folder(), host->scheme, settings, *log, nullptr,
                                      qrxupdate::DownloadLimits{2})
                     .auto_update());
    expect_untouched(before);
    EXPECT_NE(logged().find("|ERROR | 下载配置文件失败，更新失败重启客户端\n"), std::string::npos)
        << logged();
    EXPECT_EQ(logged().find("未能以 https 应答"), std::string::npos) << logged();
}

TEST_F(UpdateRunTest, MissingManifestFailsTheRun) {
    server.remove_manifest();
    const auto before = install.files();
    EXPECT_FALSE(run());
    expect_untouched(before);
    // Without a manifest nothing is downloaded, so not even VersionInfoTemp.json appears.
    EXPECT_FALSE(install.has("VersionInfoTemp.json"));
    EXPECT_NE(logged().find("下载配置文件失败，更新失败重启客户端"), std::string::npos);
}

TEST_F(UpdateRunTest, TheCloseButtonAsksAndOnlyOkEndsTheRun) {
    // A 3 MiB file keeps the download going long enough for the queued close to arrive during the
    // run.
    server.publish("lib\\core.so", "files/core.so", std::string(3 * 1048576, 'c'));
    const auto before = install.files();
    // Each round answers the confirmation box with one button: Ok ends the run as a failure,
    // Cancel lets it finish and succeed.
    for (const auto button : {QMessageBox::Ok, QMessageBox::Cancel}) {
        const bool confirmed = button == QMessageBox::Ok;
        SCOPED_TRACE(confirmed ? "OK" : "Cancel");
        qrxupdate::ProgressWindow window(
            [this](const QString& text) { log->info(text.toStdString()); });
        window.show();
        // The user presses the close button while the first file downloads.
        QTimer::singleShot(0, &window, [&window] { window.close(); });
        const ShownBoxes answerer(button);
        // Only log lines written after this mark belong to this round.
        const auto mark = logged().size();
        EXPECT_EQ(run(&window), !confirmed);
        const std::string lines = logged().substr(mark);
        ASSERT_EQ(answerer.count(), 1);
        EXPECT_EQ(answerer.boxes()[0].title, QStringLiteral("Quit"));
        EXPECT_EQ(answerer.boxes()[0].text, QStringLiteral("你要退出Qrx更新程序么?"));
        if (confirmed) {
            // The run ends as a failed download: nothing was put in place.
            EXPECT_TRUE(window.gone());
            EXPECT_FALSE(window.isVisible());
            EXPECT_NE(lines.find("|INFO | 用户主动关闭更新程序\n"), std::string::npos) << lines;
            EXPECT_NE(lines.find("更新已终止！"), std::string::npos);
            expect_untouched(before);
        } else {
            EXPECT_FALSE(window.gone());
            EXPECT_TRUE(window.isVisible());
            EXPECT_EQ(lines.find("用户主动关闭更新程序"), std::string::npos) << lines;
            EXPECT_EQ(install.read("lib/core.so"), std::string(3 * 1048576, 'c'));
        }
    }
}

// A manifest that is not JSON is not turned into a failed run; the exception leaves auto_update.
TEST_F(UpdateRunTest, UnreadableManifestIsThrownToTheProgram) {
    server.set_manifest_text("{ not json");
    EXPECT_ANY_THROW(run());
}

}  // namespace
}  // namespace roomcore::test
