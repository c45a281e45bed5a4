#include "core/platform/capture_facility.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>

#ifndef _WIN32
#include <X11/Xlib.h>
#endif

namespace roomcore::platform {
namespace {

// -1: ask the platform; 0 or 1: the answer forced by a test.
std::atomic<int> g_forced{-1};

bool ask_platform() {
#ifdef _WIN32
    return true;
#else
    // In a Wayland session the X display (if any) sees only X windows, not the desktop.
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((session && std::string_view(session) == "wayland") || (wayland && *wayland))
        return false;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
#endif
}

}  // namespace

bool screen_capture_available() {
    const int forced = g_forced.load();
    if (forced >= 0)
        return forced == 1;
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] { available = ask_platform(); });
    return available;
}

void set_screen_capture_available_for_tests(std::optional<bool> available) {
    g_forced.store(available ? (*available ? 1 : 0) : -1);
}

}  // namespace roomcore::platform
