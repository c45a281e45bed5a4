#pragma once
// Sending one log file to the backend.

#include <cstdint>
#include <filesystem>
#include <string>

namespace roomcore::backend {

// Largest file that is sent, in bytes.
inline constexpr std::uintmax_t kMaxLogUploadBytes = 10485760;

// Multipart POST to "/api_2.0/upload_log" (60 s): the envelope of fn (file name), key, token, _
// as text parts, then the part "file" named by the current Unix second holding every byte of the
// file. True when the backend answers "error" 0. Every outcome is logged.
bool upload_log(const std::filesystem::path& filepath, const std::string& key);

}  // namespace roomcore::backend
