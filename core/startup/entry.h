#pragma once
// The core's entry points for the launcher, and the pieces of the start-up sequence.

#include <QString>

#include <filesystem>
#include <string>

class QApplication;

namespace roomcore {

// The application object; null until main() creates it.
extern QApplication* app;

// The User-Agent of the common header set until the main window replaces it.
inline constexpr const char* kStartupUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/78.0.3904.108 Safari/537.36";

// The folder of the data root inside the user's local application-data folder.
inline constexpr const char* kDataRootName = "QrxLiveAssist";

// Environment variable naming the installation settings file in place of the one beside the
// program (tests, the local sandbox).
inline constexpr const char* kInstallSettingsEnv = "QRX_INSTALL_SETTINGS";

// True when the process has administrator rights (false on every system without the Windows shell).
// Needs nothing of the core's objects; never fails.
bool is_a();

// The start-up sequence. Returns at once when another instance of the user runs (that instance
// centres its main window); otherwise runs the event loop and ends the process with its status (1
// after an uncaught error). A missing or malformed installation settings file ends the process with
// status 1 after a message naming the file and the key.
void main(int& argc, char** argv);

// The operating-system description: the platform text (system, release, version and service-pack
// level joined by "-", empty parts left out) followed by the architecture text ('64bit', 'ELF').
std::string format_platform_description(const std::string& system, const std::string& release,
                                        const std::string& version, const std::string& service_pack,
                                        int pointer_bits, const std::string& executable_format);
// The description of this machine.
std::string platform_description();
// The operating-system name (e.g. "Linux", "Windows").
std::string system_name();

// Loads Qt's own Chinese texts (standard dialog buttons and the like), so they match the user
// interface; false when they are not installed. Needs the application object.
bool install_qt_translation();

// The data root under `local_app_data` (the user's local application-data folder).
std::filesystem::path data_root_in(const std::filesystem::path& local_app_data);
// Creates the data root of this user with its missing parents and makes it the user's alone
// (0700); throws when it cannot be made.
std::filesystem::path make_data_root();

// The local server name of the single-instance guard: "_LS_" in the user's runtime folder
// (XDG_RUNTIME_DIR, else a private folder of the user in the temporary folder); "_LS_" on Windows.
QString single_instance_server_name();

// The installation settings file: the environment variable's path when set, else
// "qrx-install.ini" beside the program. Needs the application object.
std::filesystem::path install_settings_file();

}  // namespace roomcore
