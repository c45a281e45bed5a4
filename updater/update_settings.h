#pragma once
// What the updater reads before its run: the update host of the installation (the "update_host"
// line of the installation settings file) and its own settings file "update.ini".

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qrxupdate {

inline constexpr const char* kUpdateIniName = "update.ini";
inline constexpr const char* kInstallSettingsName = "qrx-install.ini";
inline constexpr const char* kInstallSettingsEnv = "QRX_INSTALL_SETTINGS";

// The update host: its base URL and the parts the update.ini defaults come from.
struct UpdateHost {
    std::string base_url;  // scheme, host and port, no trailing slash
    std::string scheme;    // "http" or "https"
    std::string host;
    std::string port;  // the URL's port, or the scheme's default
};

// Reads "update_host" from the installation settings file (the environment variable's file when
// set, else `folder`/qrx-install.ini). nullopt with `why` filled when it is missing or malformed.
std::optional<UpdateHost> read_update_host(const std::filesystem::path& folder, std::string& why);
// Splits a base URL "scheme://host[:port]" (nullopt when it is not one).
std::optional<UpdateHost> parse_update_host(const std::string& base_url);

struct UpdaterSettings {
    std::string server_ip;                 // [server_info] HOST
    std::string server_port;               // [server_info] PORT
    std::string client_name;               // [client_info] client_name: started at the end
    std::string update_client_name;        // [client_info] update_client_name: never replaced
    bool address_from_update_ini = false;  // HOST and PORT were read from the file
};

// The defaults: the update host's host and port, the launcher and the updater.
UpdaterSettings default_settings(const UpdateHost& host);

// Reads `file` (sections matched exactly, keys without regard to case). When any of the four
// values cannot be read, `log_error` gets "读取配置文件出错：{}" and every value is the default
// (the address too: it then counts as not from the file).
// A client or updater name that is not a plain file name is logged and replaced by its default.
UpdaterSettings read_update_ini(const std::filesystem::path& file, const UpdaterSettings& defaults,
                                const std::function<void(const std::string&)>& log_error);

// True for a bare file name: not empty, no folder separator, no drive, not "." or "..".
bool is_plain_file_name(const std::string& name);

}  // namespace qrxupdate
