#pragma once
// The start-up's part in an interrupted update: before the version check does anything else, a
// copy-over that an updater left unfinished in the installation folder is rolled back (or its
// remains cleared), so the program goes on with one whole version.

#include <filesystem>

namespace roomcore::update {

// Recovers `folder` unless an updater is at work there (it holds the installation lock and
// recovers by itself). False when an original could not be put back, or when the lock cannot be
// made at all (logged; the backup stays for the next start or updater run).
bool recover_interrupted_update(const std::filesystem::path& folder);

}  // namespace roomcore::update
