#pragma once
// The updater's own log "update.log" in the installation folder: plain UTF-8 text, one entry per
// call, "YYYY-MM-DD HH:mm:ss |LEVEL | message". A file that would grow beyond ten million bytes is
// set aside under a name with a time stamp; set-aside files older than ten days are deleted. A file
// that cannot be set aside is kept (never emptied) and takes no entry beyond the limit but the
// one line that says so.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace qrxupdate {

inline constexpr const char* kUpdateLogName = "update.log";
inline constexpr std::uint64_t kUpdateLogLimitBytes = 10'000'000;
inline constexpr int kUpdateLogRetentionDays = 10;

class UpdateLog {
public:
    // Opens (appends to) `folder`/update.log and removes set-aside files past their retention.
    // Never throws: a log that cannot be written drops its entries.
    explicit UpdateLog(std::filesystem::path folder,
                       std::uint64_t limit_bytes = kUpdateLogLimitBytes) noexcept;

    void info(std::string_view message) noexcept { write("INFO", message); }
    void warning(std::string_view message) noexcept { write("WARNING", message); }
    void error(std::string_view message) noexcept { write("ERROR", message); }

    const std::filesystem::path& path() const { return path_; }

private:
    void write(std::string_view level, std::string_view message) noexcept;
    // Renames the file to a time-stamped name and starts a new one; why it could not (empty when
    // it could).
    std::string set_aside();
    void append(const std::string& text);
    void remove_expired() const;

    std::filesystem::path folder_;
    std::filesystem::path path_;
    std::uint64_t limit_bytes_;
    std::uint64_t size_ = 0;
    std::ofstream out_;
    // Setting the file aside failed in this run: entries beyond the limit are dropped.
    bool kept_full_ = false;
};

}  // namespace qrxupdate
