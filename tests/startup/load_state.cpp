/*
 * Copies the process-wide config, process record, log path and window and application pointers
 * into a file-local LoadState once, right after load_core. load_state hands that copy out by
 * reference.
 */
#include "tests/startup/load_state.h"

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/process.h"
#include "core/startup/entry.h"
#include "core/windows/main_window.h"

namespace roomcore::test {
namespace {
// Its defaults are the opposite of what load_test expects, so those checks fail unless
// record_load_state has run.
LoadState g_state;
}  // namespace

void record_load_state() {
    g_state.config = config().snapshot();
    g_state.base_headers_empty = process().base_headers.empty();
    g_state.app_data_path_empty = process().app_data_path.empty();
    g_state.log_file_open = !log_file_path().empty();
    g_state.win_set = win != nullptr;
    g_state.app_set = app != nullptr;
}

const LoadState& load_state() {
    return g_state;
}

}  // namespace roomcore::test
