#include "core/windows/live_room_window.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QNetworkCookie>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

#include "core/app/config.h"
#include "core/common/py_value.h"
#include "core/common/script_text.h"
#include "core/windows/platform_web.h"
#include "core/windows/shared_profile.h"
#include "core/windows/window_conventions.h"
#include "core/windows/window_registry.h"

namespace roomcore {
namespace {

QString text_at(const char* pointer) {
    const Json value = config().get(pointer);
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : py_str(value));
}

// The interceptor that a live-room window last put on the shared profile. The profile does not
// say which one it holds, and a window opened again before the old one is deleted has replaced it.
WebEngineUrlRequestInterceptor* installed_interceptor = nullptr;

QString assignment(const char* target, const QString& text) {
    return QString::fromUtf8(target) +
           QString::fromStdString(script_string_literal(text.toUtf8().toStdString()));
}

}  // namespace

WebEngineUrlRequestInterceptor::WebEngineUrlRequestInterceptor(QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), root_url_(platform_root_url()) {}

void WebEngineUrlRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (info.requestUrl().url() == root_url_)
        info.redirect(QUrl());
}

LiveRoomWindow::LiveRoomWindow(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("酷狗直播|就是歌手多"));
    apply_window_conventions(this);
    resize(1024, 768);

    browser = new QWebEngineView(this);
    apply_view_conventions(browser);
    keep_shared_cookies_in_memory();
    set_custom_cookie();
    first_flag = true;

    page = new QWebEnginePage(QWebEngineProfile::defaultProfile());
    page->setUrl(QUrl(platform_root_url() + QLatin1Char('#')));
    ic = new WebEngineUrlRequestInterceptor();
    page->profile()->setUrlRequestInterceptor(ic);
    installed_interceptor = ic;
    browser->setPage(page);
    setCentralWidget(browser);
    connect(browser->page(), &QWebEnginePage::loadFinished, this, &LiveRoomWindow::on_done);
}

LiveRoomWindow::~LiveRoomWindow() {
    // The profile does not own the interceptor: it stops intercepting before it goes, unless a
    // newer window has put its own in place meanwhile.
    if (installed_interceptor == ic) {
        QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
        installed_interceptor = nullptr;
    }
    delete ic;
    // The view goes with the window's children; the page it shows must outlive it.
    delete browser;
    browser = nullptr;
    delete page;
}

void LiveRoomWindow::set_custom_cookie() {
    const QString ck = text_at("/robot/data/ck");
    QNetworkCookie cookie(QByteArray(kPlatformLoginCookie), ck.mid(6).toUtf8());
    cookie.setDomain(platform_cookie_domain_for_injection());
    cookie.setPath(QStringLiteral("/"));
    cookie.setExpirationDate(QDateTime::currentDateTime().addDays(30));
    browser->page()->profile()->cookieStore()->setCookie(cookie);
}

void LiveRoomWindow::on_done(bool) {
    show();
    if (!first_flag)
        return;
    first_flag = false;
    browser->page()->runJavaScript(assignment("localStorage.device=", text_at("/robot/data/dn")));
    browser->page()->runJavaScript(
        assignment("location.href=", platform_room_url(config().get("/bind/data/rid"))));
}

void LiveRoomWindow::closeEvent(QCloseEvent* event) {
    console_trace("关闭直播间窗口");
    if (live_room_win == this)
        live_room_win = nullptr;
    event->accept();
}

}  // namespace roomcore
