#include "core/windows/login_view.h"

#include <fmt/format.h>

#include <QNetworkCookie>
#include <QUuid>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <exception>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/common/clock.h"
#include "core/protect/log_transform.h"
#include "core/windows/login_window.h"
#include "core/windows/platform_web.h"
#include "core/windows/robot_login.h"
#include "core/windows/window_conventions.h"
#include "core/windows/window_registry.h"

namespace roomcore {
namespace {

// Thirty days, the life of a platform login.
constexpr std::int64_t kLoginLife_s = 2592000;

// The bytes as text when they are valid UTF-8.
std::optional<QString> utf8_text(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes)
        return std::nullopt;
    return text;
}

}  // namespace

WebEngineView::WebEngineView(QWidget* parent) : QWebEngineView(parent) {
    connect(QWebEngineProfile::defaultProfile()->cookieStore(), &QWebEngineCookieStore::cookieAdded,
            this, &WebEngineView::on_cookie_add);
    apply_view_conventions(this);
    cookies.clear();
    connect(this, &QWebEngineView::loadFinished, this, &WebEngineView::on_load_finished);
}

void WebEngineView::on_cookie_add(const QNetworkCookie& cookie) {
    // A cookie of another site must not sign the bot in, whatever its name.
    if (!in_platform_cookie_domain(cookie.domain()))
        return;
    const auto name = utf8_text(cookie.name());
    const auto value = utf8_text(cookie.value());
    if (!name || !value)
        return;
    cookies[*name] = *value;
}

void WebEngineView::on_load_finished() {
    const QString cookie_name = QString::fromUtf8(kPlatformLoginCookie);
    if (!cookies.contains(cookie_name))
        return;
    const std::string ck =
        std::string(kPlatformLoginCookie) + "=" + cookies.value(cookie_name).toUtf8().toStdString();
    const std::optional<std::int64_t> kid = kid_in_login_cookie(ck);
    if (kid) {
        const std::string dn = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        const auto et = static_cast<std::int64_t>(clock::now_s()) + kLoginLife_s;
        config().with_lock([&](Json& record) {
            Json& data = record["robot"]["data"];
            data["ck"] = ck;
            data["dn"] = dn;
            data["et"] = et;
            data["kid"] = *kid;
            return 0;
        });
        console_trace("扫码登录成功");
        // Delivered at once on this thread: the completion has ended before the windows close.
        if (signal)
            emit signal->upload_robot_info_sig();
    } else {
        // No account id in the cookie: the record keeps the account it had, the page hears that
        // no account was signed in.
        RC_LOG_ERROR(enc_log("场控账号登录失败：登录凭证中没有账号ID"));
        report_robot_login_failed();
    }
    close();
    if (login_win)
        login_win->close();
}

QWebEngineView* WebEngineView::createWindow(QWebEnginePage::WebWindowType) {
    auto* view = new QWebEngineView();
    apply_view_conventions(view);
    auto* sub = new LoginSubWindow();
    sub->setCentralWidget(view);
    sub_window_list.append(sub);
    return view;
}

void WebEngineView::closeEvent(QCloseEvent* event) {
    QWebEngineView::closeEvent(event);
}

}  // namespace roomcore
