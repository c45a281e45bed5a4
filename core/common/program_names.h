#pragma once
// File names of the installation that more than one program knows: the launcher, the updater, the
// updater's download name and the two update flags. Programs carry the platform's executable
// suffix (".exe" on Windows, none elsewhere).

#include <string>

namespace roomcore::program_names {

#ifdef _WIN32
inline constexpr const char* kExecutableSuffix = ".exe";
#else
inline constexpr const char* kExecutableSuffix = "";
#endif

// "QrxAssist": the launcher.
inline std::string launcher() {
    return std::string("QrxAssist") + kExecutableSuffix;
}
// "QrxUpdate": the updater program.
inline std::string updater() {
    return std::string("QrxUpdate") + kExecutableSuffix;
}
// "temp_": where a fresh updater is downloaded before it takes the updater's name.
inline std::string updater_download() {
    return std::string("temp_") + kExecutableSuffix;
}

// Flags the updater leaves for the next start of the core; only their presence counts.
inline constexpr const char* kFailFlag = "fail_";
inline constexpr const char* kSuccessFlag = "success_";

}  // namespace roomcore::program_names
