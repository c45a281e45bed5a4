#include "updater/update_log.h"

#include <QDateTime>

#include <chrono>
#include <regex>

namespace qrxupdate {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSetAsidePrefix = "update.";
constexpr std::string_view kSetAsideSuffix = ".log";

// Only the names set_aside() gives: "update.yyyy-MM-dd_HH-mm-ss_zzz[_n].log"; any other file of
// the installation folder is left alone, however old.
bool is_set_aside_name(const std::string& name) {
    static const std::regex set_aside(
        R"(update\.\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}_\d{3}(_\d+)?\.log)");
    return std::regex_match(name, set_aside);
}

}  // namespace

UpdateLog::UpdateLog(fs::path folder, std::uint64_t limit_bytes) noexcept
    : limit_bytes_(limit_bytes) {
    // A log that cannot be opened or cleaned up writes less, but never stops the run.
    try {
        folder_ = std::move(folder);
        path_ = folder_ / kUpdateLogName;
        std::error_code error;
        const auto existing = fs::file_size(path_, error);
        size_ = error ? 0 : existing;
        out_.open(path_, std::ios::binary | std::ios::app);
        remove_expired();
    } catch (...) {
    }
}

void UpdateLog::write(std::string_view level, std::string_view message) noexcept {
    try {
        const std::string stamp = QDateTime::currentDateTime()
                                      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                      .toStdString();
        auto line = [&stamp](std::string_view line_level, std::string_view text) {
            return stamp + " |" + std::string(line_level) + " | " + std::string(text) + "\n";
        };
        const std::string entry = line(level, message);
        if (size_ > 0 && size_ + entry.size() > limit_bytes_) {
            if (!kept_full_) {
                const std::string why = set_aside();
                // Said once, and only while the file is within its limit, so that runs that
                // fail again one after the other do not grow it by a line each.
                if (!why.empty() && size_ <= limit_bytes_)
                    append(line("ERROR", "日志文件 " + path_.string() + " 无法另存：" + why +
                                             "，超出大小的记录不再写入"));
            }
            if (kept_full_ && size_ + entry.size() > limit_bytes_)
                return;
        }
        append(entry);
    } catch (...) {
    }
}

void UpdateLog::append(const std::string& text) {
    if (!out_.is_open())
        return;
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    out_.flush();
    size_ += text.size();
}

std::string UpdateLog::set_aside() {
    out_.close();
    const std::string stamp = QDateTime::currentDateTime()
                                  .toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss_zzz"))
                                  .toStdString();
    // Two files set aside within one millisecond must not land on one name.
    fs::path aside =
        folder_ / (std::string(kSetAsidePrefix) + stamp + std::string(kSetAsideSuffix));
    std::error_code error;
    for (int n = 1; fs::exists(fs::symlink_status(aside, error)); ++n) {
        aside = folder_ / (std::string(kSetAsidePrefix) + stamp + "_" + std::to_string(n) +
                           std::string(kSetAsideSuffix));
    }
    fs::rename(path_, aside, error);
    // A file that cannot be set aside is kept and written on, never emptied.
    out_.open(path_, std::ios::binary | (error ? std::ios::app : std::ios::trunc));
    if (error) {
        kept_full_ = true;
        return error.message();
    }
    size_ = 0;
    return {};
}

void UpdateLog::remove_expired() const {
    const auto limit =
        fs::file_time_type::clock::now() - std::chrono::hours(24 * kUpdateLogRetentionDays);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        if (!is_set_aside_name(name) || !entry.is_regular_file(error))
            continue;
        if (entry.last_write_time(error) < limit)
            fs::remove(entry.path(), error);
    }
}

}  // namespace qrxupdate
