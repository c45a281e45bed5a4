#pragma once
// Whether this desktop lets a program grab the screen from a worker thread. Windows always does;
// elsewhere it takes an X display (a Wayland session or a machine without a display does not).
// Where the facility is missing, manual captures run on the user-interface thread and automatic
// capture bursts are refused.

#include <optional>

namespace roomcore::platform {

// True on Windows; elsewhere true when the X display named by DISPLAY can be opened and the
// session is not a Wayland one. The answer is found once per process and kept.
bool screen_capture_available();

// Tests: force the answer (std::nullopt goes back to asking the platform).
void set_screen_capture_available_for_tests(std::optional<bool> available);

}  // namespace roomcore::platform
