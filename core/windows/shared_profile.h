#pragma once
// The web engine's default profile, which every view of the program shares: where it keeps its
// data and how it keeps its cookies.

#include <filesystem>

namespace roomcore {

// Every view's cookies are held in memory only, so no platform login outlives the process.
// Changing the policy while a page of the profile is loaded cuts that page's later requests off,
// so the main window sets it before its page loads; later calls find it set and change nothing.
void keep_shared_cookies_in_memory();

// The folder of the data root that holds what the profile stores (local storage, which keeps the
// bot account's device id, and the HTTP cache).
inline constexpr const char* kWebProfileFolder = "web";

// Puts what the profile stores into kWebProfileFolder of `data_root`, a folder only its owner
// may enter, instead of the engine's own folders beside the data root. Must run before the
// first web view exists; the folder is made when missing. What fails is logged.
void keep_shared_profile_in(const std::filesystem::path& data_root);

}  // namespace roomcore
