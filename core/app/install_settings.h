#pragma once
// Settings of the installation: cipher keys, IVs, salts and service hosts. The program holds no
// value for any of them; they are read from one file beside the program.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace roomcore {

struct InstallSettings {
    std::string api_aes_key;
    std::string api_aes_iv;
    std::string web_aes_key;
    std::string web_aes_iv;
    std::string page_aes_key;
    std::string pd_aes_key;
    std::string pd_aes_iv;
    std::string eup_aes_key;
    std::string sound_aes_key;
    std::string api_sign_salt;
    std::string web_sign_salt;
    std::string query_sign_salt;
    std::string api_host;                // backend base URL, scheme included, no trailing slash
    std::string platform_service_host;   // platform service base URL (user info, scheduler)
    std::string platform_web_host;       // platform web pages base URL
    std::string platform_cookie_domain;  // domain of the platform session cookie
    std::string update_host;             // update server base URL
};

// A missing file, a missing key or a malformed line; the message names the file and the key.
class InstallSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file name of the installation settings, looked for beside the program.
inline constexpr const char* kInstallSettingsFileName = "qrx-install.ini";

// Reads and checks the file; throws InstallSettingsError.
InstallSettings read_install_settings(const std::filesystem::path& file);
// Makes `settings` the process-wide installation settings.
void set_install_settings(InstallSettings settings);
// The process-wide installation settings; throws InstallSettingsError when none were loaded.
const InstallSettings& install_settings();

}  // namespace roomcore
