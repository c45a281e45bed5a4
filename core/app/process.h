#pragma once
// Process-wide values that are not part of the settings record. Set once during start-up (or by a
// test) before any reader runs.

#include <filesystem>
#include <map>
#include <string>

namespace roomcore {

struct ProcessValues {
    bool is_win = false;                              // `_is_win`: the operating system is Windows
    std::filesystem::path app_data_path;              // the data root "QrxLiveAssist"
    std::string mac;                                  // adapter address, 12 lower-case hex digits
    std::map<std::string, std::string> base_headers;  // the common HTTP header set
};

ProcessValues& process();

}  // namespace roomcore
