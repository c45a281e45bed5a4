#pragma once
// The web engine's default profile, which every view of the program shares: where it keeps its
// data and how it keeps its cookies.

namespace roomcore {

// Every view's cookies are held in memory only, so no platform login outlives the process.
// Changing the policy while a page of the profile is loaded cuts that page's later requests off,
// so the main window sets it before its page loads; later calls find it set and change nothing.
void keep_shared_cookies_in_memory();

}  // namespace roomcore
