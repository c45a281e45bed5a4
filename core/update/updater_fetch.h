#pragma once
// The updater program in the installation folder: is it the expected one, and fetching a fresh
// copy.

#include <filesystem>
#include <string>
#include <utility>

namespace roomcore::update {

inline constexpr std::size_t kUpdaterBlockBytes = 102400;
inline constexpr int kUpdaterDownloadTimeoutS = 60;  // connecting, and each wait for more data

// True when the updater in `folder` must be fetched: missing, another digest than `expected`
// (compared exactly, upper-case), or unreadable (logged "更新程序md5校验失败：{}").
bool check_update_exe(const std::filesystem::path& folder, const std::string& expected);

// Downloads `url` (with the common headers, following redirects) into the updater's download name
// in `folder`, digesting the bytes as they arrive. (true, upper-case MD5) after a complete
// download; (false, "") after any failure, logged "update程序下载异常({})：{}", with the partial
// file removed.
std::pair<bool, std::string> dlu(const std::filesystem::path& folder, const std::string& url);

}  // namespace roomcore::update
