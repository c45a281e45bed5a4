// Window slots: the bot-account login window, the real-time data window and its opacity, the
// web-data window, the live-room window, closing them all, and opening an address in the
// system's browser. The windows themselves are reached through the window host.

#include <fmt/format.h>

#include <QUrl>
#include <iostream>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/backend/page_fetch.h"
#include "core/bridge/bridge_reply.h"
#include "core/bridge/custom_slot.h"
#include "core/bridge/window_host.h"
#include "core/common/py_value.h"
#include "core/platform/desktop_opener.h"
#include "core/protect/log_transform.h"

namespace roomcore {
namespace {

const QString kOk = QStringLiteral("ok");
const QString kError = QStringLiteral("error");

void trace(const std::string& text) {
    std::cout << text << std::endl;
}

bool truthy_at(const char* pointer) {
    return py_truthy(config().get(pointer));
}

// No host before the main window has its page; then no window can be opened.
WindowHost* host_or_log() {
    WindowHost* host = window_host();
    if (!host)
        RC_LOG_WARNING(enc_log("窗口操作失败：主窗口未就绪"));
    return host;
}

// Only web addresses go to the desktop's URL opener: never a local file, a custom scheme or a
// command.
bool is_web_address(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

}  // namespace

// With no stored login and no open window, a login window is opened. An open window is brought
// back whatever the login state. Signed in with no window gives error.
QString CustomSlot::login_robot() {
    WindowHost* host = host_or_log();
    if (!host)
        return kError;
    const bool open = host->is_open(SecondaryWindow::Login);
    if (!truthy_at("/robot/login") && !open) {
        host->open_login();
        return QStringLiteral("正在打开登录页");
    }
    if (!open)
        return kError;
    host->reshow(SecondaryWindow::Login);
    return kOk;
}

QString CustomSlot::open_realtime_win(QString) {
    WindowHost* host = host_or_log();
    if (!host)
        return kError;
    if (host->is_open(SecondaryWindow::Realtime)) {
        host->reshow(SecondaryWindow::Realtime);
        return kOk;
    }
    if (!truthy_at("/token"))
        return QStringLiteral("请先登录");
    trace("打开实时数据窗口");
    // The host's test_mode flag is passed to get_rt. Only a map whose error is py_equal to 0 opens
    // the window.
    const Json page = backend::get_rt(host->test_mode());
    if (page.is_object() && page.contains("error") && py_equal(page["error"], Json(0))) {
        const Json& html = page.contains("data") ? page["data"] : Json();
        // A data value that is not a string is turned into text with py_str instead of being
        // rejected.
        host->open_realtime(
            QString::fromStdString(html.is_string() ? html.get<std::string>() : py_str(html)));
        return QStringLiteral("正在打开实时窗口");
    }
    const Json msg = page.is_object() && page.contains("msg") ? page["msg"] : Json("");
    RC_LOG_ERROR(enc_log(fmt::format("实时数据窗口加载失败：{}", py_str(msg))));
    return QStringLiteral("实时窗口加载失败");
}

QString CustomSlot::set_realtime_win_opacity(double opacity) {
    // The range test is negated so NaN fails too: 0.05, 1.2 and NaN are refused, while 0.1 and 1.0
    // are accepted.
    if (!(opacity >= 0.1 && opacity <= 1.0))
        return kError;
    // The comparison is exact, so only a changed value is stored and sent on. Without a host the
    // value is still stored.
    if (config().value<double>("/rt_win_opacity", 1.0) != opacity) {
        config().set("/rt_win_opacity", Json(opacity));
        if (WindowHost* host = window_host())
            host->set_realtime_opacity(opacity);
    }
    return kOk;
}

double CustomSlot::get_realtime_win_opacity() {
    return config().value<double>("/rt_win_opacity", 1.0);
}

QString CustomSlot::open_qrx_web_data(QString url) {
    // A false /web_ls refuses quietly, before the address is checked or logged.
    if (!truthy_at("/web_ls"))
        return kError;
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://"))) {
        RC_LOG_ERROR(enc_log(fmt::format("网页数据url不正确：{}", utf8(url))));
        return kError;
    }
    WindowHost* host = host_or_log();
    if (!host)
        return kError;
    if (!host->is_open(SecondaryWindow::WebData)) {
        trace(fmt::format("打开网页数据({})", utf8(url)));
        host->open_web_data(url);
        return QStringLiteral("正在打开网页数据");
    }
    // An open window is navigated only when the address differs, and it is brought back in both
    // cases.
    if (host->web_data_url() != url) {
        trace(fmt::format("跳转新的网页链接({})", utf8(url)));
        host->navigate_web_data(url);
    }
    host->reshow(SecondaryWindow::WebData);
    return kOk;
}

QString CustomSlot::open_live_room() {
    WindowHost* host = host_or_log();
    if (!host)
        return kError;
    if (host->is_open(SecondaryWindow::LiveRoom)) {
        host->reshow(SecondaryWindow::LiveRoom);
        return kOk;
    }
    // An open window is brought back even when signed out or unbound. A new window needs a login
    // first, then a binding.
    if (!truthy_at("/robot/login")) {
        RC_LOG_WARNING(enc_log("问题检测前请先登录场控号"));
        return QStringLiteral("请先登录");
    }
    if (!truthy_at("/bind/bind")) {
        RC_LOG_WARNING(enc_log("问题检测前请先绑定直播间"));
        return QStringLiteral("请先绑定直播间");
    }
    trace("打开直播间");
    host->open_live_room();
    return QStringLiteral("正在打开房间");
}

QString CustomSlot::close_other_win(QString) {
    if (WindowHost* host = window_host()) {
        // Each of the four kinds is asked to close, whether it is open or not. With no host the
        // call does nothing.
        for (const auto kind : {SecondaryWindow::Realtime, SecondaryWindow::LiveRoom,
                                SecondaryWindow::Login, SecondaryWindow::WebData}) {
            host->close_window(kind);
        }
    }
    return QString();
}

QString CustomSlot::open_web_page(QString path_url) {
    // An empty address counts as done and opens nothing.
    if (path_url.isEmpty())
        return kOk;
    if (!is_web_address(path_url)) {
        trace(fmt::format("打开网页失败({})：{}", "不是网页地址", utf8(path_url)));
        return kError;
    }
    // The address is parsed again in StrictMode, the same way the check above parsed it.
    if (!platform::open_with_desktop(QUrl(path_url, QUrl::StrictMode))) {
        trace(fmt::format("打开网页失败({})：{}", "系统未能打开地址", utf8(path_url)));
        return kError;
    }
    return kOk;
}

}  // namespace roomcore
