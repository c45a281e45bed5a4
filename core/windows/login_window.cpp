#include "core/windows/login_window.h"

#include <fmt/format.h>

#include <QCloseEvent>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>

#include "core/windows/login_view.h"
#include "core/windows/platform_web.h"
#include "core/windows/shared_profile.h"
#include "core/windows/window_conventions.h"
#include "core/windows/window_registry.h"

namespace roomcore {
namespace {

// The platform page's own jQuery opens the login box and trims it. Only the first script's result
// is read: it tells whether the page answers at all.
const char* const kLoginScripts[] = {
    "$('html, body').css('overflow','hidden')",
    "$('#fxLogin')[0].click()",
    "$('#loginSdkBox .shut').hide()",
    "$('#loginSdk_loginBox h3 p').hide()",
    "$('.autoLogin').hide()",
};

}  // namespace

bool is_empty_script_result(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return true;
    switch (static_cast<QMetaType::Type>(value.type())) {
        case QMetaType::QString:
            return value.toString().isEmpty();
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            return value.toList().isEmpty();
        case QMetaType::QVariantMap:
            return value.toMap().isEmpty();
        default:
            return false;
    }
}

LoginMainWindow::LoginMainWindow(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("登陆"));
    apply_window_conventions(this);
    setFixedSize(640, 288);

    browser = new WebEngineView(this);
    apply_view_conventions(browser);
    keep_shared_cookies_in_memory();
    browser->load(QUrl(platform_root_url()));
    connect(browser->page(), &QWebEnginePage::loadFinished, this, &LoginMainWindow::on_done);
    setCentralWidget(browser);

    timer.setSingleShot(false);
    connect(&timer, &QTimer::timeout, this, &LoginMainWindow::show_login);
    browser_status = QVariant();
}

// The page answers a pending script call (with no value) while it is destroyed, so it goes first,
// while this is still a whole window rather than a widget among whose children the page sits.
LoginMainWindow::~LoginMainWindow() {
    delete browser;
    browser = nullptr;
}

void LoginMainWindow::on_done(bool) {
    timer.start(kShowLoginInterval_ms);
}

void LoginMainWindow::show_login() {
    execute_js();
    if (is_empty_script_result(browser_status)) {
        console_trace("等待重新加载登录窗口");
        return;
    }
    timer.stop();
    show();
}

void LoginMainWindow::execute_js() {
    QWebEnginePage* page = browser->page();
    // The result arrives later as an event of this thread; the window may be gone by then.
    QPointer<LoginMainWindow> self(this);
    page->runJavaScript(QString::fromUtf8(kLoginScripts[0]), [self](const QVariant& result) {
        if (self)
            self->callback(result);
    });
    for (std::size_t i = 1; i < std::size(kLoginScripts); ++i)
        page->runJavaScript(QString::fromUtf8(kLoginScripts[i]));
}

void LoginMainWindow::callback(const QVariant& data) {
    browser_status = data;
}

void LoginMainWindow::closeEvent(QCloseEvent* event) {
    console_trace(fmt::format("关闭登录主窗口：{}", sub_window_list.size()));
    if (login_win == this)
        login_win = nullptr;
    timer.stop();
    // Each pop-up leaves the list while it closes.
    const QList<QMainWindow*> snapshot = sub_window_list;
    for (QMainWindow* sub : snapshot)
        sub->close();
    event->accept();
}

LoginSubWindow::LoginSubWindow(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("扫码登陆"));
    apply_window_conventions(this);
    setFixedSize(586, 370);
    show();
}

void LoginSubWindow::closeEvent(QCloseEvent* event) {
    sub_window_list.removeAll(this);
    event->accept();
}

}  // namespace roomcore
