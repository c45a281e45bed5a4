#pragma once
// The program's one log: a rotating file in <data root>/l0 plus a console line on stderr.
// Callers pass message texts through enc_log() first (see core/protect/log_transform.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace roomcore {

enum class LogLevel { Info, Warning, Error, Critical };

// The fixed text transform applied to the machine part of the log file name. The protection
// library owns it (text_transform in core/protect/log_transform.h) and this library sits below it,
// so start-up installs it here before calling load_logger:
//     set_log_name_transform(&text_transform);
using LogNameTransform = std::function<std::string(std::string_view)>;
void set_log_name_transform(LogNameTransform transform);

// The log-line transform for the log's own line about lost lines (enc_log in
// core/protect/log_transform.h), installed by start-up like the name transform. It is called
// without the log's lock, so it may read the settings. Without one, that line is written plain.
using LogMessageTransform = std::function<std::string(std::string_view)>;
void set_log_message_transform(LogMessageTransform transform);

// The machine part of the log file name: `mac` (12 hex digits) reversed, upper-cased and passed
// through the installed transform. Throws std::logic_error when no transform is installed.
std::string log_machine_part(std::string_view mac);

// Sets up the log file once per process (folder "l0" under the data root, name "FRL" + machine part
// + local date). The adapter address comes from process().mac, which is read from the platform
// first when it is still empty. Throws when the folder or the file cannot be made, or when no name
// transform is installed. Calling it again (tests only) closes the current file and sets up anew.
void load_logger();

// Writes one whole line to the file and one to stderr, from any thread; true when the line is in
// the file. Dropped before load_logger. A line the file cannot take (a full disk, a log folder
// that is gone or cannot be written) is lost and counted; a file that could not be opened is
// tried again on a later line, at most once a second. A file removed while open (its folder
// removed, say) is noticed on a later line, at most once a second, and made anew; the lines
// written into it since the last look count as lost. The first line written after a loss is
// preceded by one ERROR line that says how many lines were lost.
bool log_line(LogLevel level, int source_line, std::string_view message);

// Tests: the current log file path (empty before load_logger) and a smaller rotation limit.
std::filesystem::path log_file_path();
void set_log_rotation_limit_for_tests(std::uint64_t max_bytes);

// Tests: closes the log file and drops lines again until the next load_logger; restores the
// rotation limit of 10485760 bytes and forgets lost lines.
void unload_logger_for_tests();

}  // namespace roomcore

#define RC_LOG_INFO(msg) ::roomcore::log_line(::roomcore::LogLevel::Info, __LINE__, (msg))
#define RC_LOG_WARNING(msg) ::roomcore::log_line(::roomcore::LogLevel::Warning, __LINE__, (msg))
#define RC_LOG_ERROR(msg) ::roomcore::log_line(::roomcore::LogLevel::Error, __LINE__, (msg))
#define RC_LOG_CRITICAL(msg) ::roomcore::log_line(::roomcore::LogLevel::Critical, __LINE__, (msg))
