#include "core/bridge/page_push.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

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
    if (!main_window_hooks()) {
        RC_LOG_WARNING(enc_log("页面推送失败：主窗口不存在"));
        return;
    }
    hub_backlog().to_page(script, [](const QString& waited, std::shared_ptr<void> until_run) {
        // A window that went while the script waited (the program ends) takes nothing more.
        if (MainWindowHooks* window = main_window_hooks())
            window->run_page_script(waited, std::move(until_run));
    });
}

}  // namespace roomcore
