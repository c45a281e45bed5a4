#pragma once
// The windows library's side of the bridge's window door: the secondary windows kept in the
// window registry.

#include "core/bridge/window_host.h"

namespace roomcore {

// The one host of the process; the main window installs it (set_window_host) once it has a page.
WindowHost& registry_window_host();

}  // namespace roomcore
