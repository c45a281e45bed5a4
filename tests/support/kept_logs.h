#pragma once
// Logs kept for one scan after the whole suite. When the environment variable kKeptLogsEnv names a
// folder (the CMake test helper sets it for every test program), each temporary folder leaves a
// copy of every log folder ("l0") it holds there before it is removed, and the secrets the tests
// make up at run time (the installation keys) are noted there, so that the scan knows them too.
// Without the variable nothing is kept or noted.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace roomcore::test {

inline constexpr const char* kKeptLogsEnv = "ROOMCORE_TEST_KEPT_LOGS";

// The folder named by the environment; empty when it names none.
std::filesystem::path kept_logs_folder();

// Copies every log folder under `root` (at any depth) into the kept-logs folder, under a folder of
// this program's own. Never throws.
void keep_logs_under(const std::filesystem::path& root);

// Notes a secret made up at run time (one line in this program's file of noted secrets). Never
// throws.
void note_secret(std::string_view secret);

// Every secret noted by any program, from the kept-logs folder.
std::vector<std::string> noted_secrets(const std::filesystem::path& folder);

// The folder of noted secrets inside the kept-logs folder (not a log folder).
inline constexpr const char* kNotedSecretsFolder = "noted-secrets";

}  // namespace roomcore::test
