#include "core/bridge/page_push.h"

#include <fmt/format.h>

#include "core/app/app_log.h"
#include "core/app/hub_backlog.h"
#include "core/bridge/main_window_hooks.h"
#include "core/common/json_text.h"
#include "core/protect/log_transform.h"

namespace roomcore {
namespace {

std::string payload_json(const QString& payload) {
    const std::string text = payload.toUtf8().toStdString();
    try {
        return json_text(parse_json(text), JsonSeparators::Spaced, true);
    } catch (const std::exception&) {
        RC_LOG_WARNING(enc_log(fmt::format("页面推送数据不是JSON：{}", text)));
        return json_text(Json(text), JsonSeparators::Spaced, true);
    }
}

}  // namespace

QString push_script(const char* callback, const QString& payload) {
    return QString::fromStdString(fmt::format("{}({})", callback, payload_json(payload)));
}

QString quoted_push_script(const char* callback, const QString& payload) {
    // The JSON text is pure ASCII without control characters; only the quote and the backslash
    // need escaping inside a single-quoted script string.
    std::string quoted;
    for (const char c : payload_json(payload)) {
        if (c == '\\' || c == '\'')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    return QString::fromStdString(fmt::format("{}('{}')", callback, quoted));
}

void run_push(const QString& script) {
    MainWindowHooks* window = main_window_hooks();
    if (!window) {
        RC_LOG_WARNING(enc_log("页面推送失败：主窗口不存在"));
        return;
    }
    window->run_page_script(script, hub_backlog().script_at_page());
}

}  // namespace roomcore
