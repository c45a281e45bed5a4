#pragma once
// Whether this machine can run the self-update: the updater is a program with a window of its own,
// started as a separate process. Windows always can; elsewhere it needs an X display.

namespace roomcore::platform {

bool self_update_available();

}  // namespace roomcore::platform
