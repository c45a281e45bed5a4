/*
 * Manages the capture folder held in config "/jp/path" and its per-user record file. get_jp_path
 * restores the working value from that record, or falls back to the default folder.
 * choose_capture_folder asks a replaceable chooser, test-writes a capture, saves the record and
 * then updates config. open_capture_folder and clear_capture_folder act on whatever config
 * currently holds. The folder statistics are pushed through the hub backlog after a change.
 */
#include "core/capture/capture_folder.h"

#include <fmt/format.h>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/hub_backlog.h"
#include "core/capture/capture_common.h"
#include "core/capture/desktop_capture.h"
#include "core/common/failure.h"
#include "core/common/utf8_text.h"
#include "core/platform/desktop_opener.h"
#include "core/protect/cipher.h"
#include "core/protect/log_transform.h"

namespace roomcore::capture {
namespace fs = std::filesystem;

namespace {

// Guards only g_chooser, so tests can replace the chooser from any thread.
std::mutex g_chooser_mutex;
FolderChooser g_chooser;

QString toolkit_chooser(const QString& caption, const QString& start_folder) {
    return QFileDialog::getExistingDirectory(nullptr, caption, start_folder);
}

// The chooser is copied under the lock and called outside it, so a modal dialog never holds the
// mutex and a replacement made during the dialog counts from the next call.
QString choose_folder(const QString& caption, const QString& start_folder) {
    FolderChooser chooser;
    {
        std::lock_guard lock(g_chooser_mutex);
        chooser = g_chooser;
    }
    return chooser ? chooser(caption, start_folder) : toolkit_chooser(caption, start_folder);
}

// Reads the whole file as raw bytes; an open failure becomes an OSError Failure.
std::string read_file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        raise_failure(failure_kind::kOSError, "cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the whole record in one step: the old record stays when the write fails.
void write_record(const fs::path& file, const std::string& content) {
    // QSaveFile writes a temporary file and commit() replaces the record only when every byte was
    // written, so a failed write leaves the previous record in place.
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(content.data(), static_cast<qint64>(content.size())) !=
            static_cast<qint64>(content.size()) ||
        !out.commit()) {
        raise_failure(failure_kind::kOSError, "cannot write " + file.string());
    }
}

// Behind whatever the capture threads handed over before.
void push_folder_info_when_enabled() {
    if (folder_info_push_enabled()) {
        hub_backlog().put(&CustomSignal::update_screen_capture_folder_info_sig,
                          HubBacklog::Waiting::Kept);
    }
}

}  // namespace

std::string encode_folder_record(const std::string& folder) {
    return hex_encode(base64_encode(folder), true);
}

std::string decode_folder_record(const std::string& content) {
    // Undoes encode_folder_record step by step: hex to Base64 text, Base64 to bytes, then a UTF-8
    // check, so "59574A6A" gives back "abc".
    const std::string folder = base64_decode(hex_decode(content));
    if (!is_valid_utf8(folder))
        raise_failure(failure_kind::kUnicodeError, "the folder is not UTF-8 text");
    return folder;
}

std::string default_capture_folder() {
    const QString folder = QDir::homePath() + QStringLiteral("/Pictures/Qrx截图");
    return QDir::toNativeSeparators(folder).toStdString();
}

std::string get_jp_path() {
    // A value already in config wins; the record is consulted only while "/jp/path" is empty.
    const std::string current = config().value<std::string>("/jp/path", "");
    if (!current.empty())
        return current;

    // Before the first sign-in there is no per-user folder, so no record to read.
    const fs::path record_folder(config().value<std::string>("/jp/config_path", ""));
    const fs::path record = record_folder / kFolderRecordName;
    std::error_code ec;
    // With the error_code overload, an unreadable folder counts as having no record instead of
    // throwing.
    if (!record_folder.empty() && fs::exists(record, ec)) {
        std::string file_data;
        try {
            file_data = read_file_bytes(record);
            const std::string jp_path = decode_folder_record(file_data);
            // A restored folder is cached in config, so later calls return it without reading the
            // record again.
            if (fs::exists(fs::path(jp_path), ec)) {
                config().set("/jp/path", jp_path);
                return jp_path;
            }
            // A record naming a folder that no longer exists is deleted, so the default below is
            // used from now on.
            fs::remove(record, ec);
            RC_LOG_WARNING(enc_log(fmt::format("原截屏路径失效：{}", jp_path)));
        } catch (const std::exception& error) {
            // A record that cannot be read or decoded is also deleted; when the read itself
            // failed, file_data is still empty in the log line.
            fs::remove(record, ec);
            RC_LOG_ERROR(enc_log(
                fmt::format("截屏配置获取失败({})：{}", describe_failure(error), file_data)));
        }
    }

    // Stored in config, so the default sticks for the rest of the run without being created on
    // disk.
    const std::string fallback = default_capture_folder();
    config().set("/jp/path", fallback);
    return fallback;
}

void set_folder_chooser(FolderChooser chooser) {
    std::lock_guard lock(g_chooser_mutex);
    g_chooser = std::move(chooser);
}

Json choose_capture_folder() {
    const std::string current = config().value<std::string>("/jp/path", "");
    // The chooser opens on the parent of the current folder; the path is left as joined.
    const QString start = QString::fromStdString((fs::path(current) / "..").string());
    const std::string directory =
        choose_folder(QStringLiteral("选择文件夹"), start).toUtf8().toStdString();
    // An empty answer means cancel: error 1, and nothing changes.
    if (directory.empty())
        return capture_reply(1, "未选择文件夹");
    // Choosing the folder already in use answers success without a test write or a record.
    if (directory == current)
        return capture_reply(0, "");

    // The test is a real desktop capture saved under the write-test name, so a missing screen or
    // image writer also yields error 2, not only a folder without write access.
    if (!capture_desktop_to(fs::path(directory), kWriteTestImageName))
        return capture_reply(2, "当前位置没有权限，请重新选择文件夹");
    std::error_code ec;
    // remove answers false without an error when the file is already gone; only a real error is
    // logged, and the choice goes ahead either way.
    if (!fs::remove(fs::path(directory) / kWriteTestImageName, ec) && ec) {
        RC_LOG_ERROR(
            enc_log(fmt::format("删除截屏测试图片失败({})：{}",
                                describe_failure(fs::filesystem_error("remove", ec)), directory)));
    }

    try {
        const fs::path record_folder(config().value<std::string>("/jp/config_path", ""));
        // Before sign-in there is nowhere to keep the record, so the choice is refused with -1 and
        // "/jp/path" stays unchanged.
        if (record_folder.empty())
            raise_failure(failure_kind::kOSError, "no signed-in user folder");
        if (!fs::exists(record_folder))
            fs::create_directories(record_folder);
        write_record(record_folder / kFolderRecordName, encode_folder_record(directory));
    } catch (const std::exception& error) {
        RC_LOG_ERROR(
            enc_log(fmt::format("截屏路径保存失败({})：{}", describe_failure(error), directory)));
        return capture_reply(-1, "操作失败");
    }

    // The working value changes only after the record is saved, so config and record agree.
    config().set("/jp/path", directory);
    push_folder_info_when_enabled();
    return capture_reply(0, "");
}

std::string open_capture_folder() {
    const std::string folder = config().value<std::string>("/jp/path", "");
    // No folder is created from an empty value; the page gets "error".
    if (folder.empty())
        return "error";
    try {
        // The non-error_code overloads throw, and the catch turns that into "error".
        if (!fs::exists(fs::path(folder)))
            fs::create_directories(fs::path(folder));
    } catch (const std::exception& error) {
        RC_LOG_ERROR(
            enc_log(fmt::format("打开截屏文件夹失败({})：{}", describe_failure(error), folder)));
        return "error";
    }
    // The desktop's own opener for a local folder. Whether it then shows the folder is not known;
    // an opener that could not start at all is a failure.
    if (!platform::open_with_desktop(
            QUrl::fromLocalFile(QFileInfo(QString::fromStdString(folder)).absoluteFilePath()))) {
        // Only an opener that could not start is reported; ok does not mean the folder was shown.
        RC_LOG_ERROR(enc_log(fmt::format("打开截屏文件夹失败(系统未能打开地址)：{}", folder)));
        return "error";
    }
    return "ok";
}

std::string clear_capture_folder() {
    // A missing or empty folder skips deletion but still triggers the push and "ok".
    const fs::path folder(config().value<std::string>("/jp/path", ""));
    std::error_code ec;
    if (!folder.empty() && fs::exists(folder, ec)) {
        std::vector<fs::path> entries;
        try {
            // The listing is gathered first, so deleting entries never disturbs the iterator; when
            // listing fails midway, the entries gathered so far are still deleted.
            for (const fs::directory_entry& entry : fs::directory_iterator(folder))
                entries.push_back(entry.path());
        } catch (const std::exception& error) {
            RC_LOG_ERROR(enc_log(
                fmt::format("清空截屏缓存失败({})：{}", describe_failure(error), folder.string())));
        }
        // Each entry has its own try, so one failure does not stop the rest.
        for (const fs::path& entry : entries) {
            try {
                // A file, or a link to one, goes alone; anything else with its whole tree (a link
                // to a folder loses only the link).
                if (fs::is_regular_file(entry))
                    fs::remove(entry);
                else
                    fs::remove_all(entry);
            } catch (const std::exception& error) {
                RC_LOG_ERROR(
                    enc_log(fmt::format("清空截屏缓存图片部分出错({})：{}", describe_failure(error),
                                        entry.filename().string())));
            }
        }
    }
    // The statistics push follows even when nothing was deleted, so the page redraws the figures.
    push_folder_info_when_enabled();
    return "ok";
}

}  // namespace roomcore::capture
