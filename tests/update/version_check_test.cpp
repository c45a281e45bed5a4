// The start-up version check from the backend's answer to its end: go on, the box, the updater
// fetched, checked and started, and the update flags.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fstream>
#include <functional>

#include "core/app/config.h"
#include "core/common/installation_lock.h"
#include "core/common/program_names.h"
#include "core/update/version_check.h"
#include "tests/support/frozen_folder.h"
#include "tests/support/left_locks.h"
#include "tests/update/update_env.h"

namespace roomcore::test {
namespace {

namespace names = program_names;

// Records each warn call as a Box holding its text and whether it quits, and counts end_now calls,
// so a case can check what the check showed and whether it asked to end, without a real window or
// exit.
struct RecordingHost : update::VersionCheckHost {
    struct Box {
        std::string msg;
        bool is_quit;
    };
    void warn(const QString& msg, bool is_quit) override {
        boxes.push_back({msg.toStdString(), is_quit});
    }
    void end_now() override { ++ends; }
    std::vector<Box> boxes;
    int ends = 0;
};

// Builds on UpdateTest's installation folder, data root, fake backend and update server; each case
// sets the backend's answer, arranges files, then calls run() once.
class VersionCheckTest : public UpdateTest {
public:
    // The cases' set-up steps reach these.
    using UpdateTest::folder;
    using UpdateTest::server;
    using UpdateTest::write;

protected:
    // The site is the installed launcher (runs_as_own_program false) on a machine that can
    // self-update. The server serves this fixture's updater bytes at "QrxUpdate"; that program
    // writes to note when started, so a start shows as the note appearing.
    void SetUp() override {
        UpdateTest::SetUp();
        site.folder = folder();
        site.data_root = data_root->path();
        site.runs_as_own_program = false;
        site.self_update_available = true;
        note = folder() / "updater-started.txt";
        updater = stand_in_program(note);
        server->put_file("QrxUpdate", updater);
    }
    // The backend answers `changes` applied to the current-version answer.
    void answer(const Json& changes) {
        // A null value removes the key and any other value adds or replaces it, e.g. {"mv",
        // nullptr} drops the minimum version.
        Json answer = FakeBackend::current_version_answer();
        for (const auto& [key, value] : changes.items()) {
            if (value.is_null())
                answer.erase(key);
            else
                answer[key] = value;
        }
        // The whole object goes out as the data of a reply with error 0 and an empty message.
        backend->on("/api_2.0/ccv", FakeBackend::json(FakeBackend::service_reply(0, "", answer)));
    }
    // Offers 2.2.00 with the given code and minimum version, the digest of this fixture's updater
    // and its URL on the fake server, so a download matches unless a case changes h or the served
    // file.
    Json update_answer(int code, const std::string& mv) const {
        return Json{{"v", "2.2.00"},
                    {"mv", mv},
                    {"code", code},
                    {"r", "abcdef"},
                    {"h", FakeUpdateServer::digest(updater)},
                    {"dl", server->base_url() + "/QrxUpdate"}};
    }

public:
    // Writes the exact bytes the server serves, with owner read, write and execute, so the check
    // finds a matching updater it can start without a download.
    void install_updater() {
        write(names::updater(), updater);
        std::filesystem::permissions(folder() / names::updater(),
                                     std::filesystem::perms::owner_all);
    }

protected:
    // Reads host and site at call time, so changes a case makes to either before this call take
    // effect. Returns the answer's r, or an empty QString when the check fails.
    QString run() { return update::run_version_check(host, site); }

    update::UpdateSite site;
    RecordingHost host;
    std::filesystem::path note;
    std::string updater;
};

// The success flag is removed while the fail flag stays, both being logged with the fail line
// first, and a leftover download is deleted; the answer offers nothing newer, so nothing is
// fetched.
TEST_F(VersionCheckTest, CurrentVersionGoesOnAndConsumesTheSuccessFlag) {
    answer(Json{{"r", "xyz123"}});
    write(names::kSuccessFlag, " ");
    write(names::kFailFlag, " ");
    write(names::updater_download(), "left over");
    EXPECT_EQ(run(), QStringLiteral("xyz123"));
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(host.ends, 0);
    EXPECT_FALSE(has(names::kSuccessFlag));
    EXPECT_TRUE(has(names::kFailFlag));  // only logged
    EXPECT_FALSE(has(names::updater_download()));
    EXPECT_EQ(new_logged_lines(),
              (std::vector<LoggedLine>{plain_line("ERROR", "自动更新软件失败LAST"),
                                       plain_line("INFO", "自动更新软件成功LAST")}));
    EXPECT_EQ(server->requests().size(), 0u);
}

// A success flag that is a non-empty folder cannot be removed; the error follows the success line
// and the check still returns r.
TEST_F(VersionCheckTest, SuccessFlagThatCannotBeRemovedIsLoggedAndTheCheckGoesOn) {
    answer(Json{{"r", "xyz123"}});
    write(std::string(names::kSuccessFlag) + "/inside", "a folder that is not empty");
    EXPECT_EQ(run(), QStringLiteral("xyz123"));
    const auto lines = new_logged_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], plain_line("INFO", "自动更新软件成功LAST"));
    EXPECT_TRUE(starts_as(lines[1], transformed_line("ERROR", "删除上次自动更新成功标识失败：")))
        << lines[1];
}

// .update-backup holds the old file, .update-added names the added plugin and the .new file is a
// partial write. The rollback restores "core v1", removes the added plugin with its now empty
// folder and all bookkeeping, logs first, and the fail flag is logged last.
TEST_F(VersionCheckTest, AnInterruptedCopyOverIsRolledBackFirst) {
    answer(Json{{"r", "xyz123"}});
    // An updater was killed after it had put the new library in place and added a plugin.
    write("lib/libroomcore.so", "core v2");
    write(".update-backup/lib/libroomcore.so", "core v1");
    write("lib/.libroomcore.so.new", "core v");
    write(".update-added/plugins/extra.so", "");
    write("plugins/extra.so", "extra v2");
    write(names::kFailFlag, " ");
    run();
    EXPECT_EQ(read("lib/libroomcore.so"), "core v1");
    for (const char* gone :
         {".update-backup", ".update-added", "lib/.libroomcore.so.new", "plugins"}) {
        EXPECT_FALSE(has(gone)) << gone;
    }
    const auto lines = new_logged_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(starts_as(lines[0], transformed_line("INFO", "发现未完成的文件替换，还原原文件：")))
        << lines[0];
    EXPECT_EQ(lines.back(), plain_line("ERROR", "自动更新软件失败LAST"));
}

// outside is a folder beyond the installation that a LeftLock may use; its check confirms nothing
// there was touched.
class VersionCheckAfterALeftLockTest : public VersionCheckTest,
                                       public ::testing::WithParamInterface<LeftLock> {
protected:
    TempDir outside;
};

// What an updater killed in its copy-over leaves beside whatever holds the lock's name while no
// live process holds the lock: the start rolls the copy-over back, lets go of the lock, and touches
// nothing outside the installation.
TEST_P(VersionCheckAfterALeftLockTest, ALeftLockDoesNotStopTheRollBack) {
    const LockSite site{folder(), outside.path(), QStringLiteral(QRX_UPDATE_STOP_AT_STEP_PATH)};
    answer(Json{{"r", "xyz123"}});
    write("lib/libroomcore.so", "core v2");
    write(".update-backup/lib/libroomcore.so", "core v1");
    write("lib/.libroomcore.so.new", "core v");
    GetParam().leave(site);
    // The lock's name is taken before the run, so the rollback is shown to go ahead despite it.
    ASSERT_FALSE(lock_name_is_free(folder()));
    run();
    EXPECT_EQ(read("lib/libroomcore.so"), "core v1");
    for (const char* gone : {".update-backup", "lib/.libroomcore.so.new"})
        EXPECT_FALSE(has(gone)) << gone;
    // After the run the name is free again.
    EXPECT_TRUE(lock_name_is_free(folder()));
    GetParam().check(site);
    auto lines = new_logged_lines();
    // Some left locks make the start log a warning first; it is dropped so the rollback line can
    // be checked as the next one.
    if (GetParam().logged) {
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(starts_as(lines[0], transformed_line("WARNING", GetParam().logged)))
            << lines[0];
        lines.erase(lines.begin());
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(starts_as(lines[0], transformed_line("INFO", "发现未完成的文件替换，还原原文件：")))
        << lines[0];
}

// One instance for each entry of kLeftLocks, named by its name field.
INSTANTIATE_TEST_SUITE_P(LeftLocks, VersionCheckAfterALeftLockTest, ::testing::ValuesIn(kLeftLocks),
                         [](const auto& info) { return std::string(info.param.name); });

// A lock this test holds acts as a running updater, so the start must leave "core v2" and the
// backup as they are.
TEST_F(VersionCheckTest, ACopyOverOfARunningUpdaterIsLeftAlone) {
    answer(Json{{"r", "xyz123"}});
    write("lib/libroomcore.so", "core v2");
    write(".update-backup/lib/libroomcore.so", "core v1");
    InstallationLock updater_at_work(folder());
    ASSERT_EQ(updater_at_work.try_lock(), InstallationLock::Outcome::Taken);
    run();
    EXPECT_EQ(read("lib/libroomcore.so"), "core v2");
    EXPECT_TRUE(has(".update-backup/lib/libroomcore.so"));
}

TEST_F(VersionCheckTest, ACopyOverThatCannotBeLockedIsLeftAloneAndLogged) {
    answer(Json{{"r", "xyz123"}});
    write("lib/libroomcore.so", "core v2");
    write(".update-backup/lib/libroomcore.so", "core v1");
    // No lock file can be made in the folder: no updater holds it, and nothing may change.
    FrozenFolder frozen(folder());
    if (!frozen.frozen())
        GTEST_SKIP() << "no folder can be frozen here";
    EXPECT_EQ(run(), QStringLiteral("xyz123"));
    // Thawed so the folder can be changed again for the rest of the test.
    frozen.thaw();
    EXPECT_EQ(read("lib/libroomcore.so"), "core v2");
    EXPECT_TRUE(has(".update-backup/lib/libroomcore.so"));
    const auto lines = new_logged_lines();
    ASSERT_FALSE(lines.empty());
    // The error names the lock file, folder/.update-lock, and the reason follows the colon.
    EXPECT_TRUE(starts_as(
        lines[0],
        transformed_line("ERROR", "未能还原未完成的文件替换：the installation lock " +
                                      (folder() / ".update-lock").string() + " cannot be made: ")))
        << lines[0];
}

// A refusal (error 7, its msg shown) and an unreadable reply (the fixed network message) each
// return an empty QString and show exactly one quitting box.
TEST_F(VersionCheckTest, FailedCheckShowsTheMessageAndEnds) {
    const struct {
        const char* name;
        ScriptedReply reply;
        const char* msg;
    } cases[] = {
        {"refused", FakeBackend::json(FakeBackend::raw_reply(7, "版本已停用", "")), "版本已停用"},
        {"unreadable", FakeBackend::json("not json"), "网络异常，请稍候重试！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The host is reset so boxes from an earlier case do not count.
        host = RecordingHost();
        backend->on("/api_2.0/ccv", c.reply);
        EXPECT_EQ(run(), QString());
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].msg, c.msg);
        EXPECT_TRUE(host.boxes[0].is_quit);
    }
}

// Each answer here returns r and updates nothing: no mv, unknown code 5, the switch-off marker in
// the data root, no self-update on the machine, or not the installed launcher. Each writes one log
// line, sends no request to the server and writes no updater.
TEST_F(VersionCheckTest, AnswersThatGoOnWithoutAnUpdate) {
    const struct Case {
        const char* name;
        Json changes;
        std::function<void(update::UpdateSite&, VersionCheckTest&)> arrange;
        LoggedLine line;  // the one log line (its text's beginning)
    } cases[] = {
        {"no minimum version", Json{{"mv", nullptr}, {"r", "abcdef"}}, nullptr,
         transformed_line("ERROR", "版本号错误(v/mv)：")},
        {"unknown code", Json{{"code", 5}, {"r", "abcdef"}}, nullptr,
         transformed_line("ERROR", "未知状态：")},
        {"updating switched off", update_answer(1, "0"),
         [](update::UpdateSite& s, VersionCheckTest&) {
             // "fedcba" is the r value "abcdef" reversed, the marker name the check looks for.
             std::ofstream(s.data_root / "fedcba") << "x";
         },
         plain_line("WARNING", "发现新版本(2.2.00)，当前版本(2.1.01)，当前环境不支持自动更新。")},
        {"no self-update on this machine, even below the minimum", update_answer(2, "9"),
         [](update::UpdateSite& s, VersionCheckTest&) { s.self_update_available = false; },
         plain_line("WARNING", "发现新版本(2.2.00)，当前版本(2.1.01)，当前环境不支持自动更新。")},
        {"not the installed launcher", update_answer(1, "0"),
         [](update::UpdateSite& s, VersionCheckTest&) { s.runs_as_own_program = true; },
         plain_line("WARNING", "发现新版本(2.2.00)，当前版本(2.1.01)，当前环境不支持自动更新。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted first so only this case's lines are compared.
        const auto before = new_logged_lines().size();
        host = RecordingHost();
        // The site is saved and restored and the marker removed after the run, so one case's
        // arrangement does not leak into the next.
        const update::UpdateSite saved = site;
        if (c.arrange)
            c.arrange(site, *this);
        answer(c.changes);
        EXPECT_EQ(run(), QStringLiteral("abcdef"));
        site = saved;
        std::filesystem::remove(data_root->path() / "fedcba");
        EXPECT_TRUE(host.boxes.empty());
        EXPECT_EQ(host.ends, 0);
        const auto lines = new_logged_lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_TRUE(starts_as(lines.back(), c.line)) << lines.back();
        EXPECT_EQ(server->requests().size(), 0u);
        EXPECT_FALSE(has(names::updater()));
    }
}

TEST_F(VersionCheckTest, TheSwitchOffMarkerIsTheNameWithItsCharactersReversed) {
    Json changes = update_answer(1, "0");
    changes["r"] = "开关é1";
    answer(changes);
    // r "开关é1" reversed by character gives "1é关开", é and each Chinese character staying whole;
    // u8path makes that name from UTF-8 bytes.
    std::ofstream(data_root->path() / std::filesystem::u8path("1é关开")) << "x";
    EXPECT_EQ(run(), QStringLiteral("开关é1"));
    EXPECT_EQ(server->requests().size(), 0u);
    EXPECT_EQ(host.ends, 0);
    EXPECT_EQ(new_logged_lines(),
              (std::vector<LoggedLine>{plain_line(
                  "WARNING", "发现新版本(2.2.00)，当前版本(2.1.01)，当前环境不支持自动更新。")}));
}

// With r empty the check goes on and fetches the updater exactly once.
TEST_F(VersionCheckTest, AnEmptyMarkerNameNeverSwitchesUpdatingOff) {
    Json changes = update_answer(1, "0");
    changes["r"] = "";
    answer(changes);
    run();
    EXPECT_EQ(server->count("/QrxUpdate"), 1u);  // went on to fetch the updater
}

// Code 2 with mv equal to the current 2.1.01: the old updater is replaced by the download, no
// download file is left, and the host is asked to end once.
TEST_F(VersionCheckTest, FetchesChecksAndStartsTheUpdaterThenEnds) {
    answer(update_answer(2, "2.1.01"));
    write(names::updater(), "an old updater");
    EXPECT_EQ(run(), QStringLiteral("abcdef"));
    EXPECT_EQ(host.ends, 1);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(read(names::updater()), updater);
    EXPECT_FALSE(has(names::updater_download()));
    const auto lines = wait_for_note(note);
    ASSERT_EQ(lines.size(), 2u);
    // The started updater's first noted line is "--after" followed by this test process's id.
    EXPECT_EQ(lines[0], "--after " + std::to_string(QCoreApplication::applicationPid()));
    EXPECT_EQ(
        new_logged_lines(),
        (std::vector<LoggedLine>{plain_line("INFO", "发现新版本，即将自动更新(2.1.01 -> 2.2.00)"),
                                 transformed_line("INFO", "update程序已更新，即将进行下载。"),
                                 transformed_line("INFO", "update程序下载成功")}));
}

// A folder where the updater goes cannot be replaced: the error is the last line, nothing is
// started and the host is not asked to end.
TEST_F(VersionCheckTest, UpdaterThatCannotBeReplacedIsLoggedAndNotStarted) {
    answer(update_answer(1, "0"));
    write(names::updater() + "/inside", "a folder where the updater goes");
    EXPECT_EQ(run(), QStringLiteral("abcdef"));
    EXPECT_EQ(host.ends, 0);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_FALSE(has("updater-started.txt"));
    const auto lines = new_logged_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(
        starts_as(lines.back(), transformed_line("ERROR", "删除并重命名更新程序文件失败：")))
        << lines.back();
}

// The installed updater matches the digest, so no request at all reaches the server before it is
// started.
TEST_F(VersionCheckTest, MatchingUpdaterIsStartedWithoutADownload) {
    answer(update_answer(1, "0"));
    install_updater();
    run();
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(server->requests().size(), 0u);
    EXPECT_EQ(wait_for_note(note).size(), 2u);
}

// Versions compare as texts: "2.1.01" is below "2.2" and "2.1.1" (at the fifth character "0" sorts
// before "1") but not below "2.1.0". A 404 download gives a quitting box only below the minimum;
// an updater that is only readable cannot start and gives a non-quitting box with 3; a fail flag
// is consumed and stops the start, quitting only below the minimum.
TEST_F(VersionCheckTest, UpdaterStartOutcomesAndTheirBoxes) {
    const struct Case {
        const char* name;
        int code;
        const char* mv;
        std::function<void(VersionCheckTest&)> arrange;
        std::vector<std::pair<std::string, bool>> boxes;
    } cases[] = {
        {"download fails below the minimum",
         2,
         "2.2",
         [](VersionCheckTest& t) { t.server->fail_with_status("QrxUpdate", 404); },
         {{"自动升级版本2.2.00失败-1，当前版本不可用！请稍候重试！", true}}},
        {"download fails at the minimum",
         2,
         "2.1.01",
         [](VersionCheckTest& t) { t.server->fail_with_status("QrxUpdate", 404); },
         {}},
        {"versions compare as texts: 2.1.01 is not below 2.1.0",
         2,
         "2.1.0",
         [](VersionCheckTest& t) { t.server->fail_with_status("QrxUpdate", 404); },
         {}},
        {"start refused at the minimum",
         2,
         "2.1.01",
         [](VersionCheckTest& t) {
             t.install_updater();
             std::filesystem::permissions(t.folder() / names::updater(),
                                          std::filesystem::perms::owner_read);
         },
         {{"自动升级版本2.2.00失败3，请稍候重试！", false}}},
        {"fail_ flag consumed",
         1,
         "0",
         [](VersionCheckTest& t) {
             t.install_updater();
             t.write(names::kFailFlag, " ");
         },
         {}},
        {"fail_ flag consumed below the minimum (2.1.01 sorts below 2.1.1)",
         2,
         "2.1.1",
         [](VersionCheckTest& t) {
             t.install_updater();
             t.write(names::kFailFlag, " ");
         },
         {{"自动升级版本2.2.00失败1，当前版本不可用！请稍候重试！", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder, note, updater and server for each case, so files and requests from an
        // earlier case do not carry over.
        install_dir = std::make_unique<TempDir>();
        site.folder = folder();
        note = folder() / "updater-started.txt";
        updater = stand_in_program(note);
        server = std::make_unique<FakeUpdateServer>();
        server->put_file("QrxUpdate", updater);
        host = RecordingHost();
        answer(update_answer(c.code, c.mv));
        c.arrange(*this);
        EXPECT_EQ(run(), QStringLiteral("abcdef"));
        EXPECT_EQ(host.ends, 0);
        std::vector<std::pair<std::string, bool>> boxes;
        for (const auto& box : host.boxes)
            boxes.emplace_back(box.msg, box.is_quit);
        EXPECT_EQ(boxes, c.boxes);
        // A box's text is also the last log line, written as it is.
        if (!c.boxes.empty()) {
            EXPECT_EQ(new_logged_lines().back(), plain_line("ERROR", c.boxes.back().first));
        }
        // In every case the fail flag is gone afterwards and no updater was started.
        EXPECT_FALSE(has(names::kFailFlag));
        EXPECT_FALSE(has("updater-started.txt"));
    }
}

TEST_F(VersionCheckTest, DownloadWithAnotherDigestIsThrownAway) {
    // The first value is not the file's digest; the second is the real digest lower-cased, and
    // neither is accepted.
    for (const std::string& h : {std::string(32, 'A'), FakeUpdateServer::digest(updater)}) {
        Json changes = update_answer(1, "0");
        // A lower-case digest never matches either.
        changes["h"] =
            h == std::string(32, 'A') ? h : QString::fromStdString(h).toLower().toStdString();
        answer(changes);
        // The old updater is written each round so it can be shown to survive a rejected download.
        write(names::updater(), "the old updater");
        const auto before = new_logged_lines().size();
        run();
        EXPECT_EQ(host.ends, 0);
        EXPECT_TRUE(host.boxes.empty());
        EXPECT_FALSE(has(names::updater_download()));
        EXPECT_EQ(read(names::updater()), "the old updater");
        const auto lines = new_logged_lines();
        ASSERT_GT(lines.size(), before);
        EXPECT_EQ(lines.back(), transformed_line("ERROR", "下载的update程序md5值比对结果不一致"));
    }
}

}  // namespace
}  // namespace roomcore::test
