#include "updater/updater_run.h"

#include <fmt/format.h>

#include <QCoreApplication>

#include <fstream>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <cerrno>
#endif

#include "core/common/detached_start.h"
#include "core/common/failure.h"
#include "core/common/file_replacement.h"
#include "core/common/http_client.h"
#include "core/common/installation_lock.h"
#include "core/common/program_names.h"
#include "updater/progress_window.h"
#include "updater/update_log.h"
#include "updater/update_run.h"
#include "updater/update_settings.h"

namespace qrxupdate {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyCheckTimeoutS = 20;

void write_flag(const fs::path& flag) {
    std::ofstream out(flag, std::ios::binary | std::ios::trunc);
    out << ' ';
    out.close();
    if (!out) {
        roomcore::raise_failure(roomcore::failure_kind::kOSError,
                                "cannot write " + flag.filename().string());
    }
}

bool check_server_is_busy(const UpdateHost& host) {
    roomcore::http::Request request;
    request.url = host.base_url + "/busy";
    request.follow_redirects = true;
    request.timeout_s = kBusyCheckTimeoutS;
    return roomcore::http::perform(request).status == 200;
}

void wait_for_client_end(const QStringList& arguments, UpdateLog& log) {
    const int at = arguments.indexOf(QStringLiteral("--after"));
    if (at < 0 || at + 1 >= arguments.size())
        return;
    bool ok = false;
    const qint64 pid = arguments.at(at + 1).toLongLong(&ok);
    if (!ok || pid <= 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + kClientEndWait;
    if (!process_alive(pid))
        return;
    log.info(fmt::format("等待客户端退出：{}", pid));
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            log.warning(fmt::format("客户端仍在运行：{}", pid));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Starts the client directly (absolute path in the installation folder, no shell) and logs the
// outcome; the exit status of the program. Never throws: it is every run's last step.
int restart_client(const fs::path& folder, const std::string& client_name,
                   UpdateLog& log) noexcept {
    try {
        log.info("开始重启客户端");
        fs::path program = folder / client_name;
        std::error_code error;
        if (const fs::path absolute = fs::absolute(program, error); !error)
            program = absolute;
        log.info(program.string());
        if (!program.is_absolute()) {
            // The working folder is gone: a bare name would be looked up on the search path.
            log.error(fmt::format("重启客户端失败：{}", error.message()));
            return 0;
        }
        const roomcore::DetachedStart start =
            roomcore::start_detached(QString::fromStdString(program.string()), QStringList(),
                                     QString::fromStdString(folder.string()));
        if (!start.started())
            log.error(fmt::format("重启客户端失败：{}", start.error));
        log.info(fmt::format("Client restart.  res:{} \n\n\n\n", start.started() ? 0 : 1));
    } catch (const std::exception& error) {
        log.error(fmt::format("重启客户端失败：{}", error.what()));
    } catch (...) {
        log.error("重启客户端失败");
    }
    return 0;
}

// Ends the progress window without its question (the run is over); a window that is gone already,
// or cannot close, is passed over.
void close_window(std::unique_ptr<ProgressWindow>& window) noexcept {
    try {
        if (window)
            window->close_quietly();
    } catch (...) {
    }
}

}  // namespace

bool process_alive(qint64 pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
#else
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // A process that has ended but whose parent has not collected it yet counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return !(close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
#endif
}

int run_updater(const fs::path& folder, const QStringList& arguments) {
    UpdateLog log(folder);
    std::unique_ptr<ProgressWindow> window;
    std::string client = roomcore::program_names::launcher();
    try {
        wait_for_client_end(arguments, log);
        // Nothing else changes the folder meanwhile, and what an interrupted run left is
        // finished before anything else (the update server may be gone for good).
        roomcore::InstallationLock lock(folder,
                                        [&log](const std::string& line) { log.warning(line); });
        const auto locked = lock.try_lock();
        if (locked == roomcore::InstallationLock::Outcome::HeldByAnother) {
            // The holder is another updater, which starts the client at its own end, or a client
            // recovering at its start, which runs already: a client started here would run while
            // the other replaces its files.
            log.warning(
                fmt::format("安装目录正由另一进程更新或还原，本次不更新，也不重启客户端！\t{}",
                            lock.describe(locked)));
            return 0;
        }
        if (locked != roomcore::InstallationLock::Outcome::Taken)
            roomcore::raise_failure(roomcore::failure_kind::kOSError, lock.describe(locked));
        // The lock made or rewrote its file in the folder.
        roomcore::file_replacement::count_file_step();
        if (!recover_installation(folder, log)) {
            // The flag makes the next start go on without starting the updater again, so that a
            // start and a failed run do not follow each other for ever.
            write_flag(folder / roomcore::program_names::kFailFlag);
            roomcore::raise_failure(
                roomcore::failure_kind::kOSError,
                "what an interrupted update left could not be rolled back or cleared");
        }
        std::string why;
        const auto host = read_update_host(folder, why);
        if (!host)
            roomcore::raise_failure(roomcore::failure_kind::kValueError, why);
        if (check_server_is_busy(*host)) {
            log.info("服务器繁忙状态，本次不更新！");
            return restart_client(folder, client, log);
        }
        const fs::path fail_flag = folder / roomcore::program_names::kFailFlag;
        write_flag(fail_flag);
        log.info("写入fail_文件成功！");

        window = std::make_unique<ProgressWindow>(
            [&log](const QString& text) { log.info(text.toStdString()); });
        window->show();
        window->catch_up();

        const UpdaterSettings settings =
            read_update_ini(folder / kUpdateIniName, default_settings(*host),
                            [&log](const std::string& text) { log.error(text); });
        log.info("\tAutoupdate Version:v1.0 \n\n");
        log.info(
            fmt::format("server_ip:{} port:{} \n\n", settings.server_ip, settings.server_port));

        UpdateRun run(folder, host->scheme, settings, log, window.get());
        const bool updated = run.auto_update();
        if (updated) {
            std::error_code error;
            if (fs::exists(fail_flag, error)) {
                fs::remove(fail_flag, error);
                roomcore::file_replacement::count_file_step();
                if (error)
                    log.error(fmt::format("fail_flag 文件删除失败：{}", error.message()));
            }
            write_flag(folder / roomcore::program_names::kSuccessFlag);
            roomcore::file_replacement::count_file_step();
            log.info("写入更新成功文件文件标识！");
            log.info("软件以完成更新，开始重启客户端!");
        } else {
            log.info("无需更新或更新失败，直接启动客户端");
        }
        close_window(window);
        client = settings.client_name;
    } catch (const std::exception& error) {
        log.error(fmt::format("更新程序 失败！\t{}", roomcore::describe_failure(error)));
        client = roomcore::program_names::launcher();
    } catch (...) {
        log.error(fmt::format("更新程序 失败！\t{}", roomcore::describe_current_failure()));
        client = roomcore::program_names::launcher();
    }
    close_window(window);
    return restart_client(folder, client, log);
}

}  // namespace qrxupdate
