/*
 * Carries out one update of an installation folder. auto_update fetches the server manifest with
 * downloader, scans the folder into a local list and lets compare_json decide which files to add
 * and which to delete. download_progress then streams each listed file through download_one into
 * the staging folder, checking size, a user close and the digest. put_in_place moves the staged
 * files over the installation inside one file_replacement transaction that rolls back on any
 * throw. The server manifest replaces the local one only after that copy succeeded;
 * recover_installation is the separate step that clears what an interrupted run left.
 */
#include "updater/update_run.h"

#include <fmt/format.h>

#include <QString>

#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>

#include "core/common/failure.h"
#include "core/common/file_digest.h"
#include "core/common/file_replacement.h"
#include "core/common/http_client.h"
#include "core/common/json_text.h"
#include "updater/manifest.h"
#include "updater/progress_window.h"

namespace qrxupdate {

namespace fs = std::filesystem;
namespace file_replacement = roomcore::file_replacement;
using roomcore::Json;

namespace {

// How far a download may run beyond the size its manifest entry names.
constexpr std::int64_t kSizeSlackBytes = 65536;

// A failure of one download; its text is what the log shows.
class DownloadFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened gives an empty string here, not an exception, so the failure shows
// up only where the text is used.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

// A missing key raises a KeyError-style DownloadFailure, so the log names the key. A value that is
// not a string is turned into its JSON text: a numeric Hash 123 compares as "123".
std::string entry_text(const Json& entry, const char* key) {
    if (!entry.contains(key))
        throw DownloadFailure(fmt::format("KeyError('{}')", key));
    const Json& value = entry[key];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// FileSize may be a JSON integer or a string of digits only: "1024" gives 1024, while for "12kb"
// stoll stops after two characters, so used differs from the length. That string, and "-5", fall
// through to the failure below.
std::int64_t entry_size(const Json& entry) {
    if (!entry.contains("FileSize"))
        throw DownloadFailure("KeyError('FileSize')");
    const Json& value = entry["FileSize"];
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        std::size_t used = 0;
        try {
            const long long size = std::stoll(text, &used);
            if (used == text.size() && size >= 0)
                return size;
        } catch (const std::exception&) {
        }
    }
    throw DownloadFailure(fmt::format("FileSize 不是整数：{}", value.dump()));
}

// A fraction of 0.256 gives "25.6% " with a trailing space, kept after the label text.
std::string percent(double fraction) {
    return fmt::format("{:.1f}% ", fraction * 100.0);
}

// DownloadFailure texts are already written for the log and go out as they are; any other
// exception is described by roomcore::describe_failure.
std::string describe(const std::exception& error) {
    if (dynamic_cast<const DownloadFailure*>(&error))
        return error.what();
    return roomcore::describe_failure(error);
}

// A program (an ELF binary or a script) gets its run permission when it arrives new.
bool looks_like_program(const fs::path& file) {
    // Reads at most four bytes; gcount guards short files, so a one-byte file matches neither
    // test.
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    const auto got = in.gcount();
    return (got >= 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
           (got >= 2 && head[0] == '#' && head[1] == '!');
}

}  // namespace

// Routes file_replacement's messages into this log as info and error. When recovery reports
// something left, it returns false at once and the staging folder is not touched; otherwise
// staging is removed, that step is counted, and stray new files are removed with the staging path
// passed along.
bool recover_installation(const fs::path& folder, UpdateLog& log) {
    const file_replacement::Log replacement_log{
        [&log](const std::string& text) { log.info(text); },
        [&log](const std::string& text) { log.error(text); }};
    if (!file_replacement::recover(folder, replacement_log))
        return false;
    const fs::path staging = folder / kStagingFolderName;
    std::error_code error;
    if (fs::exists(staging, error)) {
        fs::remove_all(staging, error);
        file_replacement::count_file_step();
    }
    file_replacement::remove_stray_new_files(folder, {staging}, replacement_log);
    return true;
}

// QString counts UTF-16 units rather than bytes, so a name with Chinese characters is shortened by
// characters; a 30-character path shows as "..." plus its last 26.
std::string shown_name(const std::string& file_path) {
    const QString name = QString::fromStdString(file_path);
    if (name.size() > 26)
        return "..." + name.right(26).toStdString();
    return file_path;
}

UpdateRun::UpdateRun(fs::path folder, std::string scheme, UpdaterSettings settings, UpdateLog& log,
                     ProgressWindow* window, DownloadLimits limits)
    : folder_(std::move(folder)),
      staging_(folder_ / kStagingFolderName),
      scheme_(std::move(scheme)),
      settings_(std::move(settings)),
      log_(log),
      window_(window),
      limits_(limits) {}

std::string UpdateRun::url_for(const std::string& path_below_root) const {
    return fmt::format("{}://{}:{}/{}", scheme_, settings_.server_ip, settings_.server_port,
                       path_below_root);
}

void UpdateRun::catch_up() {
    if (window_)
        window_->catch_up();
}

// Labels 11, 12 and 13 pick their own labels; any other number sets message_label21. Nothing is
// set once the window is gone.
void UpdateRun::set_text(int label, const std::string& text) {
    if (!window_ || window_->gone())
        return;
    QLabel* target = label == 11   ? window_->message_label11
                     : label == 12 ? window_->message_label12
                     : label == 13 ? window_->message_label13
                                   : window_->message_label21;
    target->setText(QString::fromStdString(text));
}

// symlink_status looks at a link itself, so a dangling link still counts as present and is
// removed. A missing path is logged as a failure and returns false.
bool UpdateRun::delete_dir(const fs::path& path) {
    log_.info(fmt::format("Deleting dir: {}", path.string()));
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) {
        log_.error(fmt::format("文件：{} 删除失败,没有该文件", path.string()));
        return false;
    }
    fs::remove_all(path, error);
    if (error) {
        log_.error(fmt::format("文件：{} 删除失败：{}", path.string(), error.message()));
        return false;
    }
    return true;
}

// Takes the whole body into memory, then writes it. A status outside 2xx, a write error or a
// transport exception is logged and the partly written target removed, so auto_update tests
// whether the file exists.
bool UpdateRun::downloader(const std::string& url, const fs::path& target) {
    try {
        roomcore::http::Request request;
        request.url = url;
        request.follow_redirects = true;
        request.timeout_s = limits_.timeout_s;
        const roomcore::http::Response response = roomcore::http::perform(request);
        if (response.status < 200 || response.status > 299) {
            roomcore::raise_failure(roomcore::failure_kind::kHTTPError,
                                    fmt::format("{} Error for url: {}", response.status, url));
        }
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
        out.close();
        // close flushes, so testing the stream after it also catches a failed final write.
        if (!out)
            roomcore::raise_failure(roomcore::failure_kind::kOSError,
                                    "cannot write " + target.string());
        log_.info(fmt::format("文件已保存：{}", target.string()));
        return true;
    } catch (const std::exception& error) {
        log_.error(fmt::format("下载文件失败！url：{} location: {} Exception :{}", url,
                               target.string(), roomcore::describe_failure(error)));
        std::error_code ignored;
        fs::remove(target, ignored);
        return false;
    }
}

// Both the staged and installed paths must resolve inside their folders before anything is
// written. Backslashes in the server path become slashes for the URL. The body is written into the
// staged file chunk by chunk. Only a status of exactly 200 and a matching Hash let the file pass,
// and every failure is thrown for download_progress to handle.
void UpdateRun::download_one(const Json& entry, std::size_t index, std::size_t count) {
    const std::string file_path = entry_text(entry, "FilePath");
    const auto relative = relative_manifest_path(file_path);
    const auto staged = relative ? contained_path(staging_, *relative) : std::nullopt;
    const auto installed = relative ? contained_path(folder_, *relative) : std::nullopt;
    if (!staged || !installed)
        throw DownloadFailure(fmt::format("文件路径不在安装目录内:{}", file_path));
    std::string server_path = entry_text(entry, "FileRelativePath");
    for (char& c : server_path) {
        if (c == '\\')
            c = '/';
    }
    const std::int64_t size = entry_size(entry);
    fs::create_directories(staged->parent_path());

    std::ofstream out(*staged, std::ios::binary | std::ios::trunc);
    if (!out)
        throw DownloadFailure(fmt::format("文件无法写入:{}", file_path));
    std::int64_t written = 0;
    std::int64_t shown = 0;
    const std::string name = shown_name(file_path);
    // Also where a zero size and a window the user closed abort the download; it runs whenever a
    // byte has arrived. Bar 1 counts in thousandths: 3 MiB of 12 MiB gives 3145728 * 1000 /
    // 12582912 = 250.
    auto show_progress = [&] {
        if (size <= 0)
            throw DownloadFailure(fmt::format("文件大小不符:{}", file_path));
        if (window_ && window_->gone())
            throw DownloadFailure("用户主动关闭更新程序");
        set_text(11, fmt::format("下载文件：({}/{})", index, count));
        set_text(12,
                 "下载进度：" + percent(static_cast<double>(written) / static_cast<double>(size)));
        set_text(21, name);
        if (window_ && !window_->gone())
            window_->message_progress_bar1->setValue(static_cast<int>(written * 1000 / size));
        shown = written;
        catch_up();
    };

    roomcore::http::Request request;
    request.url = url_for(server_path);
    request.follow_redirects = true;
    request.timeout_s = limits_.timeout_s;
    // Empty chunks are ignored. With a FileSize of 1000 and the slack of 65536, the size failure
    // comes once more than 66536 bytes have been written.
    request.on_chunk = [&](std::string_view chunk, std::int64_t) {
        if (chunk.empty())
            return true;
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out)
            throw DownloadFailure(fmt::format("文件无法写入:{}", file_path));
        written += static_cast<std::int64_t>(chunk.size());
        // The manifest names the size: a body far beyond it is not taken (a server's short error
        // page still reaches the status check).
        if (written > size + kSizeSlackBytes)
            throw DownloadFailure(fmt::format("文件大小不符:{}", file_path));
        // Progress is shown once per kProgressStepBytes written, not on every chunk.
        if (written - shown >= static_cast<std::int64_t>(kProgressStepBytes))
            show_progress();
        return true;
    };
    // The status is checked only after the body arrived, so an error page already sits in the
    // staged file; download_progress then removes the staging folder.
    const roomcore::http::Response response = roomcore::http::perform(request);
    if (response.status != 200)
        throw DownloadFailure(fmt::format("文件下载失败:{}，code:{}", file_path, response.status));
    out.close();
    if (!out)
        throw DownloadFailure(fmt::format("文件无法写入:{}", file_path));
    // A last update for the remainder below one step, so the bar reaches its end.
    if (written > shown)
        show_progress();

    // The digest from roomcore::file_md5_upper must equal the manifest's Hash text exactly; both
    // are logged on a mismatch.
    const std::string expected = entry_text(entry, "Hash");
    const std::string computed = roomcore::file_md5_upper(*staged);
    if (computed != expected) {
        log_.error(fmt::format("文件校验失败：{},server_hash:{},local_hash:{}", file_path, expected,
                               computed));
        throw DownloadFailure(fmt::format("文件校验失败:{}", file_path));
    }
    // index counts from 1, so file 3 of 4 shows "75.0% " and sets bar 2 to 750.
    set_text(13, "总体进度：" + percent(static_cast<double>(index) / static_cast<double>(count)));
    if (window_ && !window_->gone())
        window_->message_progress_bar2->setValue(static_cast<int>(index * 1000 / count));
}

// Stops at the first failing file, so later entries are not tried. The cause goes to standard
// output and the log, and the whole staging folder is removed, including files already verified.
bool UpdateRun::download_progress(const std::vector<Json>& add_list) {
    try {
        for (std::size_t i = 0; i < add_list.size(); ++i)
            download_one(add_list[i], i + 1, add_list.size());
        log_.info("所有下载完成！");
        return true;
    } catch (const std::exception& error) {
        const std::string description = describe(error);
        std::cout << description << std::endl;
        log_.error(description);
        log_.error("更新已终止！");
        delete_dir(staging_);
        return false;
    }
}

// The callbacks hold this, so the returned Log must not outlive the run.
file_replacement::Log UpdateRun::replacement_log() {
    return {[this](const std::string& text) { log_.info(text); },
            [this](const std::string& text) { log_.error(text); }};
}

// file_path holds the entry in progress so the failure message can name it. It is cleared before
// commit, so a commit failure names no file.
bool UpdateRun::put_in_place(const std::vector<Json>& add_list) {
    file_replacement::Replacement replacement(folder_, replacement_log());
    std::string file_path;
    try {
        replacement.begin();
        for (const Json& entry : add_list) {
            file_path = entry_text(entry, "FilePath");
            const auto relative = relative_manifest_path(file_path);
            if (!relative)
                continue;  // refused before its download
            if (relative->begin()->string() == settings_.update_client_name)
                continue;  // the updater never replaces itself
            const fs::path source = staging_ / *relative;
            log_.info(fmt::format("Copying dir: {}...", source.string()));
            // A program that arrives new gets its run permission; a replaced file keeps its own.
            if (!fs::exists(fs::symlink_status(folder_ / *relative)) &&
                looks_like_program(source)) {
                fs::permissions(
                    source, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
            }
            replacement.put(*relative, source);
        }
        file_path.clear();
        replacement.commit();
    } catch (const std::exception& error) {
        log_.error(fmt::format(
            "拷贝文件到主目录，并清空临时文件夹：{} -> {} 失败文件：{}，except:{}",
            staging_.string(), folder_.string(), file_path, roomcore::describe_failure(error)));
        // Any throw, whether from begin, a permission change, put or commit, rolls the whole
        // replacement back.
        replacement.roll_back();
        return false;
    }
    return true;
}

// Returns false when the manifest cannot be fetched, a download fails or the copy-over fails. A
// failed rename of the manifest is only logged and still counts as success.
bool UpdateRun::auto_update() {
    const fs::path server_manifest = folder_ / kServerManifestName;
    const fs::path local_manifest = folder_ / kLocalManifestName;
    const std::string manifest_url = url_for(kLocalManifestName);
    log_.info(
        fmt::format("download_url: {}  dest_file:{}", manifest_url, server_manifest.string()));
    std::error_code error;
    fs::remove(server_manifest, error);  // a leftover of an earlier run must not count
    // The returned flag is not used; the existence test below decides.
    downloader(manifest_url, server_manifest);
    if (!fs::exists(server_manifest)) {
        // "update.ini" names only a host and a port; the scheme is the installation's. Said only
        // where the file named them: the update host's own address needs no such note.
        if (scheme_ != "http" && settings_.address_from_update_ini) {
            log_.error(
                fmt::format("更新服务器 {}:{} 未能以 {} 应答（update.ini 只指定主机和端口，"
                            "协议取自安装设置 update_host）",
                            settings_.server_ip, settings_.server_port, scheme_));
        }
        log_.error("下载配置文件失败，更新失败重启客户端");
        return false;
    }
    const Json server = roomcore::parse_json(read_text(server_manifest));

    // Files staged by a run that ended half-way are not part of the installation.
    if (fs::exists(staging_))
        delete_dir(staging_);
    log_.warning("没有找到本地json文件，扫描文件夹");
    const auto scan_start = std::chrono::steady_clock::now();
    // The local list always comes from scanning the folder; VersionInfo.json is not read here.
    const Json local{{"files", get_file_list_cli(folder_)}};
    log_.info(fmt::format(
        "扫描文件耗时：{}",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - scan_start).count()));

    log_.info("开始比对文件信息！");
    const Comparison lists = compare_json(server, local, settings_.update_client_name);
    log_.info(fmt::format("共需要新下载{}个文件", lists.add_list.size()));
    // Download lists of 50 or more entries are only counted, to keep the log short; the delete
    // list is always written out.
    if (lists.add_list.size() < 50) {
        log_.info("下载文件列表：" + roomcore::json_text(Json(lists.add_list),
                                                         roomcore::JsonSeparators::Spaced, false));
    }
    log_.info(fmt::format("共需要删除{}个文件", lists.delete_list.size()));
    log_.info("删除文件列表：" + roomcore::json_text(Json(lists.delete_list),
                                                     roomcore::JsonSeparators::Spaced, false));

    if (lists.add_list.empty() && lists.delete_list.empty()) {
        // With nothing to do, the fetched manifest is dropped, so the local one stays as it was,
        // and the window closes without a message.
        fs::remove(server_manifest, error);
        log_.info("No file changed!");
        if (window_)
            window_->close_quietly();
        return true;
    }

    if (!download_progress(lists.add_list)) {
        log_.warning(fmt::format("下载失败，清理缓存目录完成：{}", staging_.string()));
        return false;
    }
    log_.info("download success!");
    log_.info(fmt::format("dest_dir:{}", folder_.string()));
    // Every outdated file is on the download list too: putting its new version in place removes
    // it, so nothing is deleted before the copy-over.
    log_.info("开始删除不要的文件!");
    const bool copied = put_in_place(lists.add_list);
    // Staging is removed whether or not the copy succeeded.
    delete_dir(staging_);
    file_replacement::count_file_step();
    if (!copied) {
        log_.error("文件自动升级失败，请查看详细日志内容！");
        return false;
    }
    log_.info("开始更新json文件!");
    // Only after a successful copy does the server manifest take the local manifest's name.
    fs::rename(server_manifest, local_manifest, error);
    file_replacement::count_file_step();
    if (error)
        log_.error(fmt::format("文件：{} 更新失败：{}", local_manifest.string(), error.message()));
    set_text(11, "更新完毕。");
    set_text(13, "总体进度：100.0%");
    catch_up();
    log_.info("文件自动升级完成");
    return true;
}

}  // namespace qrxupdate
