/*
 * Keeps the main window's hooks in one atomic pointer, which start-up sets and any thread reads.
 */
#include "core/bridge/main_window_hooks.h"

#include <atomic>

namespace roomcore {
namespace {
std::atomic<MainWindowHooks*> installed{nullptr};
}  // namespace

MainWindowHooks* main_window_hooks() {
    return installed.load();
}

void set_main_window_hooks(MainWindowHooks* hooks) {
    installed.store(hooks);
}

}  // namespace roomcore
