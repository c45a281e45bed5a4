#pragma once
// What the process-wide objects held right after the core was loaded, before any test changed them.

#include "core/common/json.h"

namespace roomcore::test {

struct LoadState {
    Json config;
    bool base_headers_empty = false;
    bool app_data_path_empty = false;
    bool log_file_open = true;
    bool win_set = true;
    bool app_set = true;
};

// Called by main right after load_core().
void record_load_state();
const LoadState& load_state();

}  // namespace roomcore::test
