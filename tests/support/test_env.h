#pragma once
// Shared helpers for tests: temporary folders, installation settings with fresh keys, the default
// settings record and the lines of the current log file.

#include <filesystem>
#include <string>
#include <vector>

#include "core/app/install_settings.h"

namespace roomcore::test {

// A fresh, empty folder under the system's temporary folder, removed with everything in it when
// the object goes out of scope (after leaving a copy of its log folders for the suite's log scan,
// see kept_logs.h).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return path_ / child;
    }

private:
    std::filesystem::path path_;
};

// Installation settings with fresh random 16-byte keys and IVs (Base64), salts of the right lengths
// (api 10 characters, web 12, query the Base64 of 12) and every host "http://127.0.0.1:1". The
// keys and salts are noted as secrets for the suite's log scan.
InstallSettings make_test_install_settings();

// Makes `settings` the process-wide installation settings and returns them as installed.
const InstallSettings& install_test_settings(
    InstallSettings settings = make_test_install_settings());

// Writes `settings` as an installation settings file ("key = value" lines, every key).
void write_install_settings_file(const std::filesystem::path& file,
                                 const InstallSettings& settings);

// Replaces the process-wide settings record by the defaults. The backend URL comes from the
// installed settings (installing test settings first when none are installed).
void reset_test_config(const std::string& pf = "Linux-6.1.0-x86_64-with-glibc2.36('64bit', 'ELF')");

// Sets up the real log under `data_root` (folder "l0" inside it) for the adapter address `mac`,
// with the real file-name transform; returns the log file path. Any earlier test log is closed.
std::filesystem::path start_test_log(const std::filesystem::path& data_root,
                                     const std::string& mac = "a1b2c3d4e5f6");
// Closes the test log; later lines are dropped until the next start_test_log.
void stop_test_log();

// The lines of the current log file, line ends removed; empty when there is no log file.
std::vector<std::string> read_log_lines();
// The lines of any text file, line ends removed; empty when it cannot be read.
std::vector<std::string> read_lines(const std::filesystem::path& file);

}  // namespace roomcore::test
