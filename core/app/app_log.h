#pragma once
// The program's one log: a rotating file in <data root>/l0 plus a console line on stderr.
// Callers pass message texts through enc_log() first (see core/protect/log_transform.h).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace roomcore {

enum class LogLevel { Info, Warning, Error, Critical };

// Sets up the log file once per process (folder "l0" under the data root, name "FRL" + machine part
// + local date). Throws when the folder or the file cannot be made.
void load_logger();

// Writes one whole line to the file and one to stderr, from any thread. Dropped before load_logger.
void log_line(LogLevel level, int source_line, std::string_view message);

// Tests: the current log file path (empty before load_logger) and a smaller rotation limit.
std::filesystem::path log_file_path();
void set_log_rotation_limit_for_tests(std::uint64_t max_bytes);

}  // namespace roomcore

#define RC_LOG_INFO(msg) ::roomcore::log_line(::roomcore::LogLevel::Info, __LINE__, (msg))
#define RC_LOG_WARNING(msg) ::roomcore::log_line(::roomcore::LogLevel::Warning, __LINE__, (msg))
#define RC_LOG_ERROR(msg) ::roomcore::log_line(::roomcore::LogLevel::Error, __LINE__, (msg))
#define RC_LOG_CRITICAL(msg) ::roomcore::log_line(::roomcore::LogLevel::Critical, __LINE__, (msg))
