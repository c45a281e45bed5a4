// The program as a user starts it: QrxAssist (and this test program acting as the launcher with an
// error trigger) in its own process under the X display, with its own home and runtime folders and
// the fake backend as its backend.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/startup/error_handler.h"
#include "core/windows/shared_profile.h"
#include "tests/fakes/fake_backend.h"
#include "tests/fakes/form_parsing.h"
#include "tests/startup/probe.h"
#include "tests/support/deep_json.h"
#include "tests/support/log_decode.h"
#include "tests/support/test_env.h"

namespace roomcore {
namespace {

namespace fs = std::filesystem;
using test::FakeBackend;

constexpr const char* kErrorReportPath = "/api_2.0/ce";
constexpr int kStartTimeoutMs = 20000;

// Waits, serving nothing, until `done` or `timeout_ms`.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

std::string run_xdotool(const QStringList& args) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), args);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(2000);
        return {};
    }
    return tool.readAllStandardOutput().toStdString();
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

std::vector<std::string> visible_windows_of(qint64 pid) {
    return words(run_xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}));
}

std::vector<std::string> visible_windows_named(const QString& title) {
    return words(run_xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}));
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

Rect geometry_of(const std::string& window) {
    std::map<std::string, int> values;
    std::istringstream in(
        run_xdotool({"getwindowgeometry", "--shell", QString::fromStdString(window)}));
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    }
    return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

// Closes a message box the way a user does: focus it and press Enter (a real key event through
// the X test extension) on its only button.
void press_enter_in(const std::string& window) {
    run_xdotool({"windowfocus", "--sync", QString::fromStdString(window), "key", "Return"});
}

class StartupProcess : public ::testing::Test {
protected:
    void SetUp() override {
        test::install_test_settings();
        settings_ = install_settings();
        settings_.api_host = backend_.base_url();
        settings_file_ = install_dir_ / "qrx-install.ini";
        test::write_install_settings_file(settings_file_, settings_);
        fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
        backend_.on(kErrorReportPath, FakeBackend::json(FakeBackend::raw_reply(0, "", "")));
    }

    void TearDown() override {
        for (auto& child : children_) {
            if (child->state() != QProcess::NotRunning) {
                child->kill();
                child->waitForFinished(5000);
            }
        }
    }

    QProcessEnvironment environment(const fs::path& home, const std::string& probe = "") const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home.string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.path().string()));
        env.remove("XDG_DATA_HOME");
        env.insert("QRX_INSTALL_SETTINGS", QString::fromStdString(settings_file_.string()));
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        if (probe.empty()) {
            env.remove(test::kProbeEnv);
        } else {
            env.insert(test::kProbeEnv, QString::fromStdString(probe));
        }
        return env;
    }

    QProcess* launch(const QString& program, const QProcessEnvironment& env) {
        children_.push_back(std::make_unique<QProcess>());
        QProcess* child = children_.back().get();
        if (discard_output_) {
            child->setStandardOutputFile(QProcess::nullDevice());
            child->setStandardErrorFile(QProcess::nullDevice());
        }
        child->setProcessEnvironment(env);
        child->setWorkingDirectory(QString::fromStdString(install_dir_.path().string()));
        child->start(program, QStringList());
        EXPECT_TRUE(child->waitForStarted(10000));
        return child;
    }

    QProcess* start_launcher(const fs::path& home) {
        return launch(QStringLiteral(QRX_ASSIST_PATH), environment(home));
    }

    QProcess* start_probe(const std::string& mode) {
        return launch(QCoreApplication::applicationFilePath(), environment(home_.path(), mode));
    }

    // The main window of `child` once it is shown.
    std::string wait_for_main_window(QProcess* child) {
        std::vector<std::string> windows;
        wait_until([&] { return !(windows = visible_windows_of(child->processId())).empty(); },
                   kStartTimeoutMs);
        return windows.empty() ? std::string() : windows.front();
    }

    std::string wait_for_box(const QString& title) {
        std::vector<std::string> boxes;
        wait_until([&] { return !(boxes = visible_windows_named(title)).empty(); },
                   kStartTimeoutMs);
        return boxes.empty() ? std::string() : boxes.front();
    }

    static bool wait_for_end(QProcess* child, int timeout_ms = 30000) {
        return child->waitForFinished(timeout_ms);
    }

    fs::path data_root(const fs::path& home) const {
        return home / ".local" / "share" / "QrxLiveAssist";
    }

    std::vector<fs::path> log_files() const {
        std::vector<fs::path> files;
        const fs::path folder = data_root(home_.path()) / "l0";
        if (!fs::is_directory(folder))
            return files;
        for (const auto& entry : fs::directory_iterator(folder))
            files.push_back(entry.path());
        return files;
    }

    std::vector<std::string> log_lines() const {
        const auto files = log_files();
        return files.size() == 1 ? test::read_lines(files[0]) : std::vector<std::string>{};
    }

    std::vector<std::string> critical_messages() const {
        std::vector<std::string> messages;
        for (const auto& line : log_lines()) {
            if (line.find(" CRITICAL ") == std::string::npos)
                continue;
            if (auto message = test::decode_log_line_message(line))
                messages.push_back(*message);
        }
        return messages;
    }

    test::TempDir home_;
    test::TempDir runtime_;
    test::TempDir install_dir_;
    InstallSettings settings_;
    fs::path settings_file_;
    FakeBackend backend_;
    std::vector<std::unique_ptr<QProcess>> children_;
    // The children's standard streams go nowhere (else a child that writes more than a pipe
    // holds waits for this test to read it).
    bool discard_output_ = false;
};

TEST_F(StartupProcess, FirstStartMakesTheDataRootAndTheLogAndShowsTheMainWindow) {
    QProcess* first = start_launcher(home_.path());
    ASSERT_FALSE(wait_for_main_window(first).empty());

    EXPECT_TRUE(fs::is_directory(data_root(home_.path())));
    const auto files = log_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().rfind("FRL", 0), 0u);
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    // The version stays plain text although every other line is transformed.
    EXPECT_TRUE(lines[0].ends_with(" Version 2.1.01")) << lines[0];
    EXPECT_NE(lines[0].find(" INFO "), std::string::npos);

    // The data root and the log are the user's alone.
    const auto mode = [](const fs::path& path) {
        return fs::status(path).permissions() & fs::perms::all;
    };
    EXPECT_EQ(mode(data_root(home_.path())), fs::perms::owner_all);
    EXPECT_EQ(mode(data_root(home_.path()) / "l0"), fs::perms::owner_all);
    EXPECT_EQ(mode(files[0]), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StartupProcess, TheWebEngineKeepsWhatItStoresInsideThePrivateDataRoot) {
    backend_.on("/api_2.0/gih",
                FakeBackend::json(FakeBackend::page_reply(0, "", "<html><body></body></html>")));
    // The main page from a file, whose origin has a local storage (as the platform's pages
    // have, where the live-room window keeps the bot account's device id).
    {
        std::ofstream page(install_dir_ / "cfd47456351699c5.html", std::ios::binary);
        page << R"(<html><body><script>localStorage.device = "设备-1";</script></body></html>)";
    }
    QProcess* child = start_launcher(home_.path());
    ASSERT_FALSE(wait_for_main_window(child).empty());
    const fs::path root = data_root(home_.path());
    const auto local_storage_in = [](const fs::path& folder) {
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(folder, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->path().filename() == "Local Storage")
                return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_until([&] { return local_storage_in(home_.path()); }, kStartTimeoutMs));
    ::kill(static_cast<pid_t>(child->processId()), SIGTERM);
    ASSERT_TRUE(wait_for_end(child));

    // The profile's folder lies in the data root, which only the user may enter; nothing of the
    // engine's own folders is left beside it.
    EXPECT_TRUE(local_storage_in(root / kWebProfileFolder));
    std::vector<std::string> outside;
    for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
        const fs::path relative = fs::relative(entry.path(), root);
        if (!relative.empty() && *relative.begin() != "..")
            continue;
        if (entry.path().filename() == "QtWebEngine")
            outside.push_back(fs::relative(entry.path(), home_.path()).string());
    }
    EXPECT_TRUE(outside.empty()) << ::testing::PrintToString(outside);
    for (const auto& entry : fs::recursive_directory_iterator(root / kWebProfileFolder)) {
        const auto mode = entry.symlink_status().permissions() & fs::perms::all;
        if (entry.is_directory())
            EXPECT_EQ(mode, fs::perms::owner_all) << entry.path();
        else
            EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write) << entry.path();
    }
}

TEST_F(StartupProcess, AnExistingDataRootIsUsedAsItIs) {
    const fs::path root = data_root(home_.path());
    fs::create_directories(root / "ch");
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    test::write_install_settings_file(root / "kept.txt", settings_);
    QProcess* child = start_launcher(home_.path());
    ASSERT_FALSE(wait_for_main_window(child).empty());
    EXPECT_TRUE(fs::is_directory(root / "ch"));
    // A root that others could read is closed to them.
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_regular_file(root / "kept.txt"));
    EXPECT_EQ(log_files().size(), 1u);
}

TEST_F(StartupProcess, StopSignalsEndTheProgramAsItsOwnQuitDoes) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        QProcess* child = start_launcher(home_.path());
        ASSERT_FALSE(wait_for_main_window(child).empty()) << signal_number;
        ::kill(static_cast<pid_t>(child->processId()), signal_number);
        ASSERT_TRUE(wait_for_end(child, 15000)) << signal_number;
        // Its own end with status 0, not a death by the signal.
        EXPECT_EQ(child->exitStatus(), QProcess::NormalExit) << signal_number;
        EXPECT_EQ(child->exitCode(), 0) << signal_number;
    }
}

// The version check runs while the main window is built, on the user-interface thread; a backend
// that answers it one byte a second holds that thread. A stop signal still ends the program
// within a few seconds, as its own end (the bot stopped, status 0).
TEST_F(StartupProcess, AStopSignalEndsTheProgramWhileItsVersionCheckTrickles) {
    httplib::Server trickler;
    trickler.set_keep_alive_max_count(1);
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool stopping = false;
    trickler.Post("/api_2.0/ccv", [&](const httplib::Request&, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            asked = true;
        }
        changed.notify_all();
        res.set_chunked_content_provider(
            "application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
                std::unique_lock lock(mutex);
                if (changed.wait_for(lock, std::chrono::seconds(1), [&] { return stopping; }))
                    return false;
                sink.write(" ", 1);
                return true;
            });
    });
    const int port = trickler.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { trickler.listen_after_bind(); });
    test::wait_until_listening(trickler);
    settings_.api_host = "http://127.0.0.1:" + std::to_string(port);
    test::write_install_settings_file(settings_file_, settings_);

    QProcess* child = start_launcher(home_.path());
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kStartTimeoutMs),
                                     [&] { return asked; }));
    }
    QThread::msleep(500);  // well inside the exchange
    ::kill(static_cast<pid_t>(child->processId()), SIGTERM);
    EXPECT_TRUE(wait_for_end(child, 8000)) << "still running after a stop signal";
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0);

    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    trickler.stop();
    serving.join();
}

TEST_F(StartupProcess, SecondStartEndsAtOnceCreatingNothingAndCentresTheFirstWindow) {
    QProcess* first = start_launcher(home_.path());
    const std::string window = wait_for_main_window(first);
    ASSERT_FALSE(window.empty());
    run_xdotool({"windowmove", "--sync", QString::fromStdString(window), "3", "5"});
    ASSERT_TRUE(wait_until([&] { return geometry_of(window).x == 3; }, 10000));

    test::TempDir second_home;
    QProcess* second = start_launcher(second_home.path());
    // In a sanitizer build the end includes the leak check at exit, which took 10 to 30 s on a
    // loaded machine. A second start that wrongly stayed would never end, so a long bound costs
    // nothing when the test passes.
    ASSERT_TRUE(wait_for_end(second, 60000)) << second->readAllStandardError().toStdString();
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(fs::is_empty(second_home.path()));

    const auto screen = words(run_xdotool({"getdisplaygeometry"}));
    ASSERT_EQ(screen.size(), 2u);
    const int screen_width = std::stoi(screen[0]);
    const int screen_height = std::stoi(screen[1]);
    const auto centred = [&] {
        const Rect r = geometry_of(window);
        return std::abs(r.x + r.width / 2 - screen_width / 2) <= 1 &&
               std::abs(r.y + r.height / 2 - screen_height / 2) <= 1;
    };
    EXPECT_TRUE(wait_until(centred, 10000));
    EXPECT_EQ(first->state(), QProcess::Running);
    // Still exactly one run in the log.
    int versions = 0;
    for (const auto& line : log_lines())
        versions += line.ends_with(" Version 2.1.01");
    EXPECT_EQ(versions, 1);
}

TEST_F(StartupProcess, StaleSocketOfAKilledRunDoesNotStopTheNextStart) {
    QProcess* crashed = start_launcher(home_.path());
    ASSERT_FALSE(wait_for_main_window(crashed).empty());
    ::kill(static_cast<pid_t>(crashed->processId()), SIGKILL);
    ASSERT_TRUE(wait_for_end(crashed));
    ASSERT_TRUE(fs::exists(runtime_.path() / "_LS_"));

    QProcess* next = start_launcher(home_.path());
    ASSERT_FALSE(wait_for_main_window(next).empty());
    EXPECT_EQ(next->state(), QProcess::Running);

    // And it guards again: a further start ends at once.
    test::TempDir other_home;
    QProcess* further = start_launcher(other_home.path());
    ASSERT_TRUE(wait_for_end(further, 10000));
    EXPECT_EQ(further->exitCode(), 0);
    EXPECT_EQ(next->state(), QProcess::Running);
}

// The version check's answer nested a million levels deep, in the answer or in its deciphered
// data, as anyone on the path of a plain http address can send it at every start: the check fails
// as for any answer that cannot be read, with a line that says the answer was nested too deep, and
// the program warns and ends at the user's word.
TEST_F(StartupProcess, AVersionAnswerNestedTooDeepIsRefusedAndTheProgramWarns) {
    const std::string too_deep = "parse error: JSON nested deeper than 512 levels";
    const struct {
        const char* name;
        std::string answer;
        std::string line_head;
    } cases[] = {
        {"the answer", FakeBackend::raw_reply_text(0, "", test::peer_value()),
         "版本检测异常-9999："},
        {"its data", FakeBackend::raw_reply(0, "", FakeBackend::encipher_text(test::peer_value())),
         "数据解析失败("},
    };
    discard_output_ = true;  // the lines of a refused answer quote megabytes of it
    for (const auto& c : cases) {
        test::TempDir home;
        backend_.on("/api_2.0/ccv", FakeBackend::json(c.answer));
        QProcess* child = start_launcher(home.path());
        const std::string box = wait_for_box(QStringLiteral("提示"));
        ASSERT_FALSE(box.empty()) << c.name << ": " << child->exitCode();
        EXPECT_EQ(child->state(), QProcess::Running) << c.name;

        std::vector<std::string> refusals;
        for (const auto& file : fs::directory_iterator(data_root(home.path()) / "l0")) {
            for (const auto& line : test::read_lines(file.path())) {
                const std::string message = test::decode_log_line_message(line).value_or(line);
                if (message.starts_with(c.line_head))
                    refusals.push_back(message);
            }
        }
        ASSERT_FALSE(refusals.empty()) << c.name;
        EXPECT_NE(refusals[0].find(too_deep), std::string::npos) << refusals[0].substr(0, 300);

        press_enter_in(box);
        ASSERT_TRUE(wait_for_end(child)) << c.name;
        EXPECT_EQ(child->exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(child->exitCode(), 0) << c.name;
    }
}

TEST_F(StartupProcess, MissingInstallationSettingsEndWithAMessageNamingTheFile) {
    settings_file_ = install_dir_ / "nowhere.ini";
    QProcess* child = start_launcher(home_.path());
    const std::string box = wait_for_box(QStringLiteral("QrxAssist"));
    ASSERT_FALSE(box.empty());
    press_enter_in(box);
    ASSERT_TRUE(wait_for_end(child));
    EXPECT_EQ(child->exitCode(), 1);
    const std::string errors = child->readAllStandardError().toStdString();
    EXPECT_NE(errors.find("nowhere.ini"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(data_root(home_.path())));
}

struct ErrorCase {
    std::string probe;
    std::vector<std::string> answers;  // what the backend answers each report, in turn
    std::size_t reports;
    bool ok_line;
};

class UncaughtErrorProcess : public StartupProcess,
                             public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(UncaughtErrorProcess, LogsReportsWarnsAndEndsWithStatusOne) {
    const ErrorCase& c = GetParam();
    std::vector<test::ScriptedReply> replies;
    for (const auto& answer : c.answers)
        replies.push_back(FakeBackend::json(answer));
    backend_.on_sequence(kErrorReportPath, replies);

    QProcess* child = start_probe(c.probe);
    const std::string box = wait_for_box(QStringLiteral("警告"));
    ASSERT_FALSE(box.empty()) << child->readAllStandardError().toStdString();
    // The report is complete before the warning shows.
    EXPECT_EQ(backend_.count(kErrorReportPath), c.reports);
    const auto critical = critical_messages();
    ASSERT_EQ(critical.size(), 1u);
    EXPECT_EQ(critical[0].rfind("未知错误：Type:std::runtime_error|Value:probe failure ", 0), 0u)
        << critical[0];
    EXPECT_NE(critical[0].find("Line No:"), std::string::npos) << critical[0];

    press_enter_in(box);
    ASSERT_TRUE(wait_for_end(child));
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 1);
    const std::string out = child->readAllStandardOutput().toStdString();
    EXPECT_EQ(out.find("ok\n") != std::string::npos, c.ok_line) << out;

    const auto reports = backend_.requests_to(kErrorReportPath);
    ASSERT_EQ(reports.size(), c.reports);
    // The report carries the same (masked) text as the log line, and no secret anywhere.
    EXPECT_EQ(reports[0].data.at("error"), critical[0]);
    for (const std::string& text : {critical[0], reports[0].data.dump()}) {
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_EQ(text.find("tok-secret"), std::string::npos) << text;
        EXPECT_EQ(text.find("KugooID"), std::string::npos) << text;
        EXPECT_NE(text.find(kSecretMask), std::string::npos) << text;
    }
}

const std::string kAccepted = FakeBackend::raw_reply(0, "", "");
const std::string kRefused = FakeBackend::raw_reply(1, "refused", "");

INSTANTIATE_TEST_SUITE_P(Threads, UncaughtErrorProcess,
                         ::testing::Values(ErrorCase{"ui-error", {kAccepted}, 1, true},
                                           ErrorCase{"ui-error", {kRefused}, 3, false},
                                           ErrorCase{"worker-error", {kAccepted}, 1, true},
                                           ErrorCase{
                                               "worker-error", {kRefused, kAccepted}, 2, true},
                                           ErrorCase{"thread-terminate", {kAccepted}, 1, true}),
                         [](const auto& info) {
                             std::string name =
                                 info.param.probe + "_" + std::to_string(info.param.reports);
                             for (char& ch : name) {
                                 if (ch == '-')
                                     ch = '_';
                             }
                             return name;
                         });

// A thread that takes the errors of its own handlers (a lost connection) keeps the program
// running: no report, no warning, no end.
TEST_F(StartupProcess, AnErrorOnAThreadWithItsOwnRouteLeavesTheProgramRunning) {
    QProcess* child = start_probe("routed-error");
    ASSERT_FALSE(wait_for_main_window(child).empty());
    std::string out;
    ASSERT_TRUE(wait_until(
        [&] {
            child->waitForReadyRead(100);
            out += child->readAllStandardOutput().toStdString();
            return out.find("routed\n") != std::string::npos;
        },
        10000))
        << out;
    QThread::msleep(500);
    EXPECT_EQ(child->state(), QProcess::Running);
    EXPECT_TRUE(critical_messages().empty());
    EXPECT_TRUE(visible_windows_named(QStringLiteral("警告")).empty());
    EXPECT_EQ(backend_.count(kErrorReportPath), 0u);
}

TEST_F(StartupProcess, AnErrorWhileHandlingAnotherIsOnlyLogged) {
    QProcess* child = start_probe("ui-error-twice");
    const std::string box = wait_for_box(QStringLiteral("警告"));
    ASSERT_FALSE(box.empty());
    // The second error arrives inside the open warning's event loop.
    ASSERT_TRUE(wait_until([&] { return critical_messages().size() == 2; }, 10000));
    EXPECT_EQ(visible_windows_named(QStringLiteral("警告")).size(), 1u);
    EXPECT_EQ(backend_.count(kErrorReportPath), 1u);
    press_enter_in(box);
    ASSERT_TRUE(wait_for_end(child));
    EXPECT_EQ(child->exitCode(), 1);
    EXPECT_EQ(backend_.count(kErrorReportPath), 1u);
}

TEST_F(StartupProcess, AnErrorBeforeTheSettingsRecordExistsStillEndsWithStatusOne) {
    // The data root cannot be made: its parent is a file.
    QProcessEnvironment env = environment(home_.path(), "none");
    const fs::path blocker = home_ / "not-a-folder";
    test::write_install_settings_file(blocker, settings_);
    env.insert("XDG_DATA_HOME", QString::fromStdString(blocker.string()));
    QProcess* child = launch(QCoreApplication::applicationFilePath(), env);

    const std::string box = wait_for_box(QStringLiteral("警告"));
    ASSERT_FALSE(box.empty()) << child->readAllStandardError().toStdString();
    press_enter_in(box);
    ASSERT_TRUE(wait_for_end(child));
    EXPECT_EQ(child->exitCode(), 1);
    const std::string errors = child->readAllStandardError().toStdString();
    EXPECT_NE(errors.find("CRITICAL:root:未知错误：Type:"), std::string::npos) << errors;
    // Without the settings record there is no backend address to report to.
    EXPECT_EQ(backend_.count(kErrorReportPath), 0u);
}

}  // namespace
}  // namespace roomcore
