#include "core/app/app_log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/app/process.h"
#include "core/common/clock.h"
#include "core/common/text_head.h"
#include "core/platform/adapter_address.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace roomcore {

namespace {

constexpr std::uint64_t kMaxBytes = 10485760;
constexpr int kBackupCount = 30;
// The longest message a line carries; a longer one keeps its head and says how much was cut.
constexpr std::size_t kMostMessageBytes = 1 << 20;

#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Critical:
            return "CRITICAL";
    }
    return "INFO";
}

std::tm local_time(std::time_t seconds) {
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &seconds);
#else
    localtime_r(&seconds, &parts);
#endif
    return parts;
}

// "YYYY-MM-DD HH:MM:SS,mmm" in local time.
std::string time_text(double now_s) {
    const double whole = std::floor(now_s);
    int millis = static_cast<int>((now_s - whole) * 1000.0);
    millis = std::clamp(millis, 0, 999);
    const std::tm t = local_time(static_cast<std::time_t>(whole));
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02},{:03}", t.tm_year + 1900, t.tm_mon + 1,
                       t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis);
}

std::string date_text(double now_s) {
    const std::tm t = local_time(static_cast<std::time_t>(std::floor(now_s)));
    return fmt::format("{:04}{:02}{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// Unbuffered: each line goes to the system in one write, so what a failed write leaves behind is
// known (nothing is held back in a buffer to be written later, torn).
std::FILE* open_for_append(const std::filesystem::path& path) {
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"ab");
#else
    std::FILE* file = std::fopen(path.c_str(), "ab");
#endif
    if (file != nullptr)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

// The file's size on disk; 0 when it cannot be read.
std::uint64_t size_on_disk(std::FILE* file) {
#ifdef _WIN32
    const long long size = _filelengthi64(_fileno(file));
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
#else
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
#endif
}

void cut_to(std::FILE* file, std::uint64_t size) {
#ifdef _WIN32
    _chsize_s(_fileno(file), static_cast<long long>(size));
#else
    [[maybe_unused]] const int ignored = ::ftruncate(::fileno(file), static_cast<off_t>(size));
#endif
}

// Read and write for the user only.
void make_private(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, ignored);
}

std::filesystem::path backup_path(const std::filesystem::path& file, int number) {
    std::filesystem::path backup = file;
    backup += fmt::format(".{}", number);
    return backup;
}

// The log folder, made when missing; the log is the user's alone.
void make_log_folder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    if (!std::filesystem::is_directory(folder)) {
        throw std::runtime_error(fmt::format("log folder {} is not a folder", folder.string()));
    }
    std::error_code ignored;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);
}

// What became of the open log file, as seen from its path.
enum class FileAtPath { Same, Moved, Removed };

FileAtPath file_at_path(std::FILE* file, const std::filesystem::path& path) {
#ifdef _WIN32
    // An open file cannot be removed or moved there.
    (void)file;
    (void)path;
    return FileAtPath::Same;
#else
    struct stat open_file {};
    if (::fstat(::fileno(file), &open_file) != 0)
        return FileAtPath::Same;  // nothing known: go on writing
    if (open_file.st_nlink == 0)
        return FileAtPath::Removed;
    struct stat at_path {};
    if (::stat(path.c_str(), &at_path) != 0 || at_path.st_ino != open_file.st_ino ||
        at_path.st_dev != open_file.st_dev) {
        return FileAtPath::Moved;
    }
    return FileAtPath::Same;
#endif
}

// The file writer: one open file, its size, and the rotation of backups 1..30. A file that could
// not be opened again (its folder gone or not writable at a rotation) is tried again later. A file
// removed or moved away while open (its folder removed, say) is noticed, and the file opened anew
// at its path.
class LogFile {
public:
    // At most one try a second to open a file that could not be opened, and one look a second
    // whether the open file is still the one at its path.
    static constexpr std::int64_t kReopenEveryMs = 1000;

    void open(const std::filesystem::path& path) {
        close();
        file_ = open_for_append(path);
        if (file_ == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    fmt::format("cannot open log file {}", path.string()));
        }
        path_ = path;
        note_opened(clock::steady_ms());
    }

    void close() {
        if (file_ != nullptr)
            std::fclose(file_);
        file_ = nullptr;
        path_.clear();
        size_ = 0;
    }

    // Set up by open() and not closed since, whether or not the file is open now.
    bool set_up() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }

    // Once a second: when the open file was removed, or moved away, since the last look, it is
    // closed, to be opened anew (folder and file made again) by usable(). Returns the lines that
    // went into a removed file since the last look: they are in no file now. (Some of them may
    // have been written before the removal, and went with the file.)
    std::uint64_t lines_lost_with_removed_file(std::int64_t now_ms) {
        if (file_ == nullptr || now_ms - last_look_ms_ < kReopenEveryMs)
            return 0;
        last_look_ms_ = now_ms;
        const std::uint64_t written = std::exchange(lines_since_look_, 0);
        const FileAtPath at_path = file_at_path(file_, path_);
        if (at_path == FileAtPath::Same)
            return 0;
        std::fclose(file_);
        file_ = nullptr;
        last_open_try_ms_ = now_ms - kReopenEveryMs;  // open anew at once
        return at_path == FileAtPath::Removed ? written : 0;
    }

    // True when a line can be written now: the file is open, or opens again (folder and file
    // made anew) now that the last try is long enough ago.
    bool usable(std::int64_t now_ms) {
        if (file_ != nullptr)
            return true;
        if (!set_up() || now_ms - last_open_try_ms_ < kReopenEveryMs)
            return false;
        try_open(now_ms);
        return file_ != nullptr;
    }

    // True when the whole line is in the file.
    bool write(std::string_view line, std::uint64_t max_bytes, std::int64_t now_ms) {
        // An empty file is never rotated: that would only push an empty backup into the series.
        if (size_ > 0 && size_ + line.size() >= max_bytes)
            rotate(now_ms);
        if (file_ == nullptr)
            return false;
        const std::size_t written = std::fwrite(line.data(), 1, line.size(), file_);
        if (written == line.size() && std::fflush(file_) == 0) {
            size_ += written;
            ++lines_since_look_;
            return true;
        }
        // The disk took only part of the line (full, or over a size limit): that part goes
        // again, so the file ends with a whole line, and the size counts only what it holds.
        std::clearerr(file_);
        const std::uint64_t on_disk = size_on_disk(file_);
        if (written > 0 && on_disk >= written)
            cut_to(file_, on_disk - written);
        size_ = size_on_disk(file_);
        return false;
    }

private:
    // A file just opened is the one at its path: the next look is due a second later.
    void note_opened(std::int64_t now_ms) {
        last_look_ms_ = now_ms;
        lines_since_look_ = 0;
        make_private(path_);
        std::error_code ec;
        const auto size = std::filesystem::file_size(path_, ec);
        size_ = ec ? 0 : size;
    }

    void try_open(std::int64_t now_ms) {
        last_open_try_ms_ = now_ms;
        try {
            make_log_folder(path_.parent_path());
        } catch (const std::exception&) {
            return;
        }
        file_ = open_for_append(path_);
        if (file_ != nullptr)
            note_opened(now_ms);
    }

    void rotate(std::int64_t now_ms) {
        std::fclose(file_);
        file_ = nullptr;
        std::error_code ec;
        std::filesystem::remove(backup_path(path_, kBackupCount), ec);
        for (int n = kBackupCount - 1; n >= 1; --n) {
            const auto from = backup_path(path_, n);
            if (std::filesystem::exists(from, ec)) {
                std::filesystem::rename(from, backup_path(path_, n + 1), ec);
            }
        }
        std::filesystem::rename(path_, backup_path(path_, 1), ec);
        // Whether or not the renames worked, go on writing into the plain name.
        last_open_try_ms_ = now_ms;
        file_ = open_for_append(path_);
        if (file_ != nullptr)
            note_opened(now_ms);
    }

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    std::int64_t last_open_try_ms_ = 0;
    std::int64_t last_look_ms_ = 0;
    // Lines written into the open file since the last look at its path.
    std::uint64_t lines_since_look_ = 0;
};

struct LogState {
    std::mutex mutex;
    LogFile file;
    std::uint64_t max_bytes = kMaxBytes;
    // Lines that did not reach the file since the last one that did.
    std::uint64_t lost_lines = 0;
    LogNameTransform name_transform;
    LogMessageTransform message_transform;
};

LogState& state() {
    static LogState* s = new LogState;  // never destroyed: threads may log during process exit
    return *s;
}

std::string file_line(LogLevel level, int source_line, std::string_view message) {
    return fmt::format("{} {} {} {}{}", time_text(clock::now_s()), level_name(level), source_line,
                       message, kLineEnd);
}

// The line that tells how many lines were lost, its message through the message transform.
std::string lost_lines_note(std::uint64_t lost, const LogMessageTransform& transform) {
    const std::string text = fmt::format("日志写入失败：此前有{}行日志未能写入", lost);
    std::string message = text;
    if (transform) {
        try {
            message = transform(text);
        } catch (...) {
            // Plain rather than not at all.
        }
    }
    return file_line(LogLevel::Error, __LINE__, message);
}

// Writes one line into the file, after the line that tells of the lines lost before it, so that
// the file keeps the order in which the lines came. True when the line is in the file; a line
// that is not counts as lost. Called with `lock` held; it lets go of it while the note about
// lost lines goes through the message transform, which may read the settings (a thread that
// holds the settings' lock may be waiting for this one).
bool write_in_order(LogState& s, std::unique_lock<std::mutex>& lock, LogLevel level,
                    int source_line, std::string_view message) {
    std::string note;
    std::uint64_t note_counts = 0;
    for (;;) {
        if (!s.file.set_up())
            return false;  // closed meanwhile (tests only)
        s.lost_lines += s.file.lines_lost_with_removed_file(clock::steady_ms());
        if (!s.file.usable(clock::steady_ms()))
            break;
        if (s.lost_lines == 0) {
            if (s.file.write(file_line(level, source_line, message), s.max_bytes,
                             clock::steady_ms())) {
                return true;
            }
            break;
        }
        if (note_counts != s.lost_lines) {
            // Made anew when more lines were lost meanwhile.
            note_counts = s.lost_lines;
            const LogMessageTransform transform = s.message_transform;
            lock.unlock();
            note = lost_lines_note(note_counts, transform);
            lock.lock();
            continue;
        }
        if (!s.file.write(note, s.max_bytes, clock::steady_ms()))
            break;
        s.lost_lines = 0;
    }
    ++s.lost_lines;
    return false;
}

}  // namespace

void set_log_name_transform(LogNameTransform transform) {
    std::lock_guard lock(state().mutex);
    state().name_transform = std::move(transform);
}

void set_log_message_transform(LogMessageTransform transform) {
    std::lock_guard lock(state().mutex);
    state().message_transform = std::move(transform);
}

std::string log_machine_part(std::string_view mac) {
    LogNameTransform transform;
    {
        std::lock_guard lock(state().mutex);
        transform = state().name_transform;
    }
    if (!transform)
        throw std::logic_error("no log name transform installed");
    std::string part(mac.rbegin(), mac.rend());
    for (char& c : part)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return transform(part);
}

void load_logger() {
    auto& values = process();
    if (values.mac.empty())
        values.mac = read_adapter_address();
    std::string mac = values.mac;
    for (char& c : mac)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    const std::string name =
        fmt::format("FRL{}{}", log_machine_part(mac), date_text(clock::now_s()));
    const std::filesystem::path folder = values.app_data_path / "l0";
    make_log_folder(folder);

    std::lock_guard lock(state().mutex);
    state().file.open(folder / name);
    state().lost_lines = 0;
}

bool log_line(LogLevel level, int source_line, std::string_view message) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (!s.file.set_up())
        return false;
    try {
        std::string cut;
        if (message.size() > kMostMessageBytes) {
            cut = text_head(message, kMostMessageBytes);
            message = cut;
        }
        const bool written = write_in_order(s, lock, level, source_line, message);
        const std::string console = fmt::format("{}:root:{}\n", level_name(level), message);
        std::fwrite(console.data(), 1, console.size(), stderr);
        return written;
    } catch (...) {
        // A line that cannot be written is dropped; the caller goes on.
        return false;
    }
}

std::filesystem::path log_file_path() {
    std::lock_guard lock(state().mutex);
    return state().file.path();
}

void set_log_rotation_limit_for_tests(std::uint64_t max_bytes) {
    std::lock_guard lock(state().mutex);
    state().max_bytes = max_bytes;
}

void unload_logger_for_tests() {
    std::lock_guard lock(state().mutex);
    state().file.close();
    state().max_bytes = kMaxBytes;
    state().lost_lines = 0;
}

}  // namespace roomcore
