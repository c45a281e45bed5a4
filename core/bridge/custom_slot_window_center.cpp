#include "core/bridge/custom_slot.h"
#include "core/bridge/main_window_hooks.h"

namespace roomcore {

// Another start of the program knocked on the single-instance server (or the page asked): the main
// window comes back centred, on top and in its normal state. Nothing while it is still being built.
void CustomSlot::center_display_main_window() {
    if (MainWindowHooks* window = main_window_hooks())
        window->center();
}

}  // namespace roomcore
