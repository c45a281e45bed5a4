/*
 * Keeps the installed WindowHost in one unsynchronized global that set_window_host writes and
 * window_host reads.
 */
#include "core/bridge/window_host.h"

namespace roomcore {
namespace {
WindowHost* g_host = nullptr;
}  // namespace

WindowHost* window_host() {
    return g_host;
}

void set_window_host(WindowHost* host) {
    g_host = host;
}

}  // namespace roomcore
