// The updater killed (SIGKILL, nothing cleaned up) right after each file operation of its
// copy-over, then started again while its update server cannot be reached, and again while it can:
// after every run the installation is one whole version, nothing of the copy-over is left behind,
// and the launcher starts.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/support/test_env.h"
#include "tests/updater/installation.h"

namespace roomcore::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr const char* kUnreachableHost = "http://127.0.0.1:1";
// Installations updated at the same time (each run is mostly the program's start).
constexpr int kAtOnce = 6;

// A launcher that notes its version beside its installation folder when it runs (in that folder).
std::string launcher(const std::string& version) {
    return "#!/bin/sh\necho " + version + " >> \"../$(basename \"$(pwd -P)\").started\"\n";
}

Files version(int number) {
    if (number == 1) {
        return {{"QrxAssist", launcher("v1")},
                {"QrxUpdate", "the updater"},
                {"data/page.html", "page"},
                {"lib/libroomcore.so", "core v1"}};
    }
    return {{"QrxAssist", launcher("v2")},
            {"QrxUpdate", "the updater"},
            {"data/page.html", "page"},
            {"lib/libroomcore.so", "core v2"},
            {"plugins/extra.so", "extra v2"}};
}

// One installation at version 1 whose updater is killed after file operation `step`.
struct Case {
    Case(const fs::path& root, int step_number)
        : step(step_number), folder(root / ("case-" + std::to_string(step_number))) {
        for (const auto& [path, content] : version(1)) {
            fs::create_directories((folder / path).parent_path());
            std::ofstream(folder / path, std::ios::binary) << content;
        }
        fs::permissions(folder / "QrxAssist", fs::perms(0755));
    }
    bool has(const std::string& path) const { return fs::exists(folder / path); }
    std::string read(const std::string& path) const {
        const auto files = snapshot(folder);
        const auto found = files.find(path);
        return found == files.end() ? std::string() : found->second;
    }
    // The installation's files, without the updater's log, records and flags.
    Files installed() const {
        Files files = snapshot(folder);
        for (const char* other :
             {"update.log", "fail_", "success_", "VersionInfo.json", "VersionInfoTemp.json"}) {
            files.erase(other);
        }
        return files;
    }
    // Which whole version the installation is (0: neither, or something of a copy-over is left).
    int whole_version() const {
        for (const char* leftover :
             {"TempFolder", ".update-backup", ".update-added", ".update-done"}) {
            if (has(leftover))
                return 0;
        }
        const Files files = installed();
        if (files == version(1) && !has("plugins"))
            return 1;
        return files == version(2) ? 2 : 0;
    }
    // The versions of the launchers started so far, waiting (bounded) for `count` of them.
    std::vector<std::string> launchers_started(std::size_t count) const {
        const fs::path note = folder.parent_path() / (folder.filename().string() + ".started");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (read_lines(note).size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return read_lines(note);
    }

    int step;
    fs::path folder;
    bool killed = false;
};

class InterruptedUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.publish("QrxAssist", "v2/QrxAssist", launcher("v2"));
        server.publish("lib\\libroomcore.so", "v2/lib/libroomcore.so", "core v2");
        server.publish("data\\page.html", "v2/data/page.html", "page");
        server.publish("plugins\\extra.so", "v2/plugins/extra.so", "extra v2");
    }

    // Runs `program` in every case's installation at once against `update_host`, each killing
    // itself after its case's step when `stopping`; notes which ones were killed.
    void run_all(std::vector<Case>& cases, const char* program, const std::string& update_host,
                 bool stopping) {
        const fs::path settings = root.path() / "qrx-install.ini";
        std::ofstream(settings, std::ios::trunc) << "update_host = " << update_host << "\n";
        std::vector<std::unique_ptr<QProcess>> running;
        for (const Case& c : cases) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QRX_INSTALL_SETTINGS"),
                       QString::fromStdString(settings.string()));
            env.insert(QStringLiteral("QRX_STOP_AFTER_STEP"),
                       QString::number(stopping ? c.step : 0));
            // The leak check at each of the many ends adds nothing the other program tests do not.
            env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
            running.push_back(std::make_unique<QProcess>());
            running.back()->setProcessEnvironment(env);
            running.back()->setWorkingDirectory(QString::fromStdString(c.folder.string()));
            running.back()->start(QString::fromUtf8(program), QStringList());
        }
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_TRUE(running[i]->waitForFinished(60000));
            cases[i].killed = running[i]->exitStatus() != QProcess::NormalExit;
        }
    }

    FakeUpdateServer server;
    TempDir root;
};

TEST_F(InterruptedUpdateTest, KilledAfterAnyStepOfTheCopyOverTheInstallationStaysWhole) {
    int kills = 0;
    bool ran_to_its_end = false;
    for (int first = 1; !ran_to_its_end && first <= 60; first += kAtOnce) {
        std::vector<Case> cases;
        for (int step = first; step < first + kAtOnce; ++step)
            cases.emplace_back(root.path(), step);
        run_all(cases, QRX_UPDATE_STOP_AT_STEP_PATH, server.base_url(), true);
        // A run that was not killed had fewer steps than its case: there are no more.
        ran_to_its_end =
            std::any_of(cases.begin(), cases.end(), [](const Case& c) { return !c.killed; });
        cases.erase(
            std::remove_if(cases.begin(), cases.end(), [](const Case& c) { return !c.killed; }),
            cases.end());
        for (const Case& c : cases) {
            ++kills;
            SCOPED_TRACE("killed after file operation " + std::to_string(c.step));
            // At the kill: no file missing, each one old or new.
            const Files old_files = version(1);
            for (const auto& [path, content] : version(2)) {
                const auto old_file = old_files.find(path);
                const bool added = old_file == old_files.end();
                if (!c.has(path)) {
                    EXPECT_TRUE(added) << path << " is missing";
                    continue;
                }
                const std::string now = c.read(path);
                EXPECT_TRUE(now == content || (!added && now == old_file->second))
                    << path << " holds " << now;
            }
        }

        run_all(cases, QRX_UPDATE_PATH, kUnreachableHost, false);
        for (const Case& c : cases) {
            SCOPED_TRACE("killed after file operation " + std::to_string(c.step));
            const int whole = c.whole_version();
            EXPECT_NE(whole, 0) << ::testing::PrintToString(c.installed());
            EXPECT_EQ(c.launchers_started(1), (std::vector<std::string>{whole == 2 ? "v2" : "v1"}));
        }

        run_all(cases, QRX_UPDATE_PATH, server.base_url(), false);
        for (const Case& c : cases) {
            SCOPED_TRACE("killed after file operation " + std::to_string(c.step));
            EXPECT_EQ(c.whole_version(), 2) << ::testing::PrintToString(c.installed());
            EXPECT_TRUE(c.has("success_"));
            const auto started = c.launchers_started(2);
            EXPECT_EQ(started.size(), 2u);
            EXPECT_EQ(started.empty() ? "" : started.back(), "v2");
        }
    }
    EXPECT_TRUE(ran_to_its_end);
    // Three files, each kept, written beside and renamed into place, at the least.
    EXPECT_GE(kills, 9);
}

}  // namespace
}  // namespace roomcore::test
