/*
 * Runs the start-up update sequence. It recovers a half-finished copy-over, drops a stale download
 * and asks the backend through check_lv. Then, from the answer's code and the update site, it
 * either goes on, warns, or puts the expected updater in place, starts it and ends the process
 * through the host. Code 0 asks for nothing and codes 1 and 2 ask for an update; with code 2 and a
 * running version below the minimum, a failed start becomes a quitting warning. Every path returns
 * the answer's r text, except a refused request, which returns an empty string after its quitting
 * warning.
 */
#include "core/update/version_check.h"

#include <fmt/format.h>

#include <QCoreApplication>

#include <cmath>
#include <system_error>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/backend/backend_call.h"
#include "core/common/failure.h"
#include "core/common/program_names.h"
#include "core/common/py_value.h"
#include "core/protect/log_transform.h"
#include "core/update/update_recovery.h"
#include "core/update/updater_fetch.h"
#include "core/update/updater_start.h"
#include "core/update/version_request.h"

namespace roomcore::update {

namespace {

namespace fs = std::filesystem;

// A text member of the answer; "" when absent or not a text.
std::string text_member(const Json& answer, const char* key) {
    const auto found = answer.find(key);
    if (found == answer.end() || !found->is_string())
        return "";
    return found->get<std::string>();
}

// "code": 0 when absent; a value that is not a whole number asks for nothing known (-1).
std::int64_t code_member(const Json& answer) {
    const auto found = answer.find("code");
    if (found == answer.end())
        return 0;
    if (found->is_number_integer() || found->is_boolean())
        return py_int(*found);
    // A float such as 2.0 gives 2. Values like 2.5, infinities, NaN and magnitudes of 1e15 or more
    // give -1, which passes the environment check as an update request and then lands in the
    // unknown-status branch.
    if (found->is_number_float()) {
        const double value = found->get<double>();
        if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
            return static_cast<std::int64_t>(value);
    }
    return -1;
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

void log_info_enc(const std::string& text) {
    RC_LOG_INFO(enc_log(text));
}

// The text with its characters (code points, not bytes) in reverse order.
std::string reversed_characters(const std::string& text) {
    std::string reversed;
    reversed.reserve(text.size());
    std::size_t end = text.size();
    // Walks back from the end of the text; a byte of the form 10xxxxxx is a continuation byte, so
    // start moves back to the lead byte and the whole character is copied. For example, "aé" (61
    // C3 A9) becomes "é" (C3 A9) followed by "a".
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        reversed.append(text, start, end - start);
        end = start;
    }
    return reversed;
}

QString to_q(const std::string& text) {
    return QString::fromStdString(text);
}

// Step 12 when the updater must be fetched: download, compare, put in place. The start status, or
// -1 when no start was made.
int fetch_and_start(const fs::path& folder, const Json& answer, const QStringList& arguments) {
    // The download replaces the updater only when its digest equals "h". Every other outcome
    // answers -1, which the check treats as no start, without a further box unless the running
    // version is below a code-2 minimum.
    log_info_enc("update程序已更新，即将进行下载。");
    const auto [downloaded, digest] = dlu(folder, text_member(answer, "dl"));
    if (!downloaded)
        return -1;
    log_info_enc("update程序下载成功");
    const fs::path download = folder / program_names::updater_download();
    if (digest == text_member(answer, "h")) {
        try {
            const fs::path updater = folder / program_names::updater();
            if (present(updater))
                fs::remove(updater);
            if (present(download)) {
                fs::rename(download, updater);
                // A downloaded program gets its run permission (a no-op on Windows).
                fs::permissions(
                    updater, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
            }
        } catch (const std::exception& failure) {
            backend::log_error(
                fmt::format("删除并重命名更新程序文件失败：{}", describe_failure(failure)));
            return -1;
        }
        // Only after the swap succeeded is the fresh updater started, with the same wait
        // arguments.
        return start_auto_update_exe(folder, arguments);
    }
    try {
        if (present(download))
            fs::remove(download);
    } catch (const std::exception& failure) {
        backend::log_error(fmt::format("删除temp_.exe文件失败：{}", describe_failure(failure)));
    }
    backend::log_error("下载的update程序md5值比对结果不一致");
    return -1;
}

}  // namespace

bool version_below(const std::string& running, const std::string& minimum) {
    // UTF-8 byte order is code-point order.
    return running < minimum;
}

QString run_version_check(VersionCheckHost& host, const UpdateSite& site) {
    const fs::path& folder = site.folder;
    // An updater that was interrupted may have left its copy-over half done.
    recover_interrupted_update(folder);
    // The fail flag is only logged here; start_auto_update_exe consumes it later if an update is
    // attempted.
    if (present(folder / program_names::kFailFlag))
        RC_LOG_ERROR("自动更新软件失败LAST");
    {
        std::error_code ignored;
        // A download left by an earlier run is removed first; a missing file is not an error.
        fs::remove(folder / program_names::updater_download(), ignored);
    }

    const Json reply = check_lv();
    // A reply without "error" reads as -9999 and fails this test. The warning ends the process
    // once it is closed.
    if (!py_equal(reply.value("error", Json(-9999)), Json(0))) {
        const Json msg = reply.value("msg", Json(""));
        host.warn(to_q(msg.is_string() ? msg.get<std::string>() : py_str(msg)), true);
        return QString();
    }

    // This line is reached only with error 0, and check_lv answers error 0 only after setting
    // "data" to an object, so at() finds it.
    const Json& answer = reply.at("data");
    const std::string r = text_member(answer, "r");
    const std::int64_t code = code_member(answer);
    const std::string new_version = text_member(answer, "v");
    const std::string minimum_version = text_member(answer, "mv");
    const std::string running_version = config().value<std::string>("/v", "");
    int update_exe_status = -1;

    const fs::path success_flag = folder / program_names::kSuccessFlag;
    // The success flag is removed here only when no update is asked for; with codes 1 and 2 it
    // stays for start_auto_update_exe to consume.
    if (code == 0 && present(success_flag)) {
        RC_LOG_INFO("自动更新软件成功LAST");
        std::error_code error;
        fs::remove(success_flag, error);
        if (error) {
            backend::log_error(
                fmt::format("删除上次自动更新成功标识失败：{}",
                            describe_failure(std::system_error(error, success_flag.string()))));
        }
    }

    // Missing version texts stop the check before any update, even when the code asks for one.
    if (new_version.empty() || minimum_version.empty()) {
        backend::log_error(fmt::format("版本号错误(v/mv)：{}", py_str(answer)));
        return to_q(r);
    }

    if (code != 0) {
        // The marker name is r with its characters reversed. A plain file of that name under the
        // data root turns automatic updating off; an empty r never does.
        const std::string marker = reversed_characters(r);
        std::error_code error;
        const bool updating_off =
            !marker.empty() && fs::is_regular_file(site.data_root / fs::u8path(marker), error);
        // Each of these conditions lets the process go on with the running version, logging only a
        // warning.
        if (site.runs_as_own_program || !site.self_update_available || updating_off) {
            RC_LOG_WARNING(fmt::format("发现新版本({})，当前版本({})，当前环境不支持自动更新。",
                                       new_version, running_version));
            return to_q(r);
        }
    }
    if (code == 0)
        return to_q(r);
    // Codes other than 0, 1 and 2, including the -1 of a malformed code, are logged and ignored.
    if (code != 1 && code != 2) {
        backend::log_error(fmt::format("未知状态：{}", py_str(answer)));
        return to_q(r);
    }

    RC_LOG_INFO(fmt::format("发现新版本，即将自动更新({} -> {})", running_version, new_version));
    // The updater receives the wait argument and this process id, so it waits for this process to
    // end.
    const QStringList arguments{QString::fromUtf8(kUpdaterWaitArgument),
                                QString::number(QCoreApplication::applicationPid())};
    // The existing updater is started only when its digest matches "h"; otherwise a fresh copy is
    // fetched first.
    if (!check_update_exe(folder, text_member(answer, "h"))) {
        update_exe_status = start_auto_update_exe(folder, arguments);
    } else {
        update_exe_status = fetch_and_start(folder, answer, arguments);
    }

    // With code 2 and the running version below the minimum, any outcome other than a start is
    // fatal. For example, running "1.2", minimum "1.3" and status 4 give a quitting warning that
    // names failure 4.
    if (update_exe_status != kUpdaterStarted && code == 2 &&
        version_below(running_version, minimum_version)) {
        const std::string err_msg = fmt::format(
            "自动升级版本{}失败{}，当前版本不可用！请稍候重试！", new_version, update_exe_status);
        RC_LOG_ERROR(err_msg);
        host.warn(to_q(err_msg), true);
        return to_q(r);
    }
    if (update_exe_status == kUpdaterStarted) {
        host.end_now();
        return to_q(r);
    }
    // These outcomes go on without a box.
    if (update_exe_status == -1 || update_exe_status == kFailFlagConsumed ||
        update_exe_status == kSuccessFlagConsumed) {
        return to_q(r);
    }
    // Statuses 3 and 5 (a refused or failing start) warn without ending the process.
    const std::string err_msg =
        fmt::format("自动升级版本{}失败{}，请稍候重试！", new_version, update_exe_status);
    RC_LOG_ERROR(err_msg);
    host.warn(to_q(err_msg), false);
    return to_q(r);
}

}  // namespace roomcore::update
