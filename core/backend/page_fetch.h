#pragma once
// The pages of the main window and of the real-time data window, supplied by the backend.

#include "core/common/json.h"

namespace roomcore::backend {

// "/api_2.0/gih" (main page) and "/api_2.0/gihss" (real-time page): d (the test-mode flag), v, _
// (20 s, status must be 200). On "error" 0 the reply with "data" replaced by the page HTML (page
// key, backend IV); any other "error": the reply as it came. {"error": -9998, ...} when "error" 0
// comes with an empty "data" (line "加载异常-9998"); {"error": -9999, ...} on any failure (line
// "加载异常-9999：{}"), both with "msg" "网络异常，程序加载失败！" and "data" "".
Json get_m(int d);
Json get_rt(int d);

}  // namespace roomcore::backend
