/*
 * Drives the web-data window through a sequence of loads. The first finished load seeds
 * localStorage from the /web_ls settings map and navigates to the same URL again. Each later
 * finished load shows the window and asks the page for its storage count. While that count is
 * below the number of /web_ls entries, js_callback re-seeds and navigates again, at most retry_num
 * times.
 */
#include "core/windows/web_data_window.h"

#include <fmt/format.h>

#include <QCloseEvent>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/common/json.h"
#include "core/common/py_value.h"
#include "core/common/script_text.h"
#include "core/protect/log_transform.h"
#include "core/windows/shared_profile.h"
#include "core/windows/window_conventions.h"
#include "core/windows/window_registry.h"

namespace roomcore {
namespace {

std::size_t page_value_count(const Json& page_values) {
    return page_values.is_object() ? page_values.size() : 0;
}

}  // namespace

QString seeding_script(const Json& page_values) {
    if (!page_values.is_object())
        return QString();
    std::string script;
    for (const auto& [key, value] : page_values.items()) {
        if (!script.empty())
            script += ";";
        // Example: {"a":"x","n":2} gives two assignments joined as
        // "localStorage.a=...;localStorage.n=...", the second carrying the py_str form of 2 as a
        // string.
        const std::string text = value.is_string() ? value.get<std::string>() : py_str(value);
        // Keys are expected to be identifiers; any other key cannot end the statement early.
        const std::string target = is_script_identifier(key)
                                       ? "localStorage." + key
                                       : "localStorage[" + script_string_literal(key) + "]";
        script += target + "=" + script_string_literal(text);
    }
    return QString::fromStdString(script);
}

QString navigation_script(const QString& url) {
    return QString::fromStdString("location.href=" +
                                  script_string_literal(url.toUtf8().toStdString()));
}

QrxWebWindow::QrxWebWindow(const QString& url, QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Qrx数据"));
    apply_window_conventions(this);
    setFixedSize(800, 600);
    move(550, 300);

    browser = new QWebEngineView(this);
    apply_view_conventions(browser);
    keep_shared_cookies_in_memory();
    // loadFinished is delivered later through the event loop, so connecting after load() still
    // catches the first finished load.
    browser->load(QUrl(url));
    first_flag = true;
    retry_num = 3;
    url_ = url;
    setCentralWidget(browser);
    connect(browser->page(), &QWebEnginePage::loadFinished, this, &QrxWebWindow::on_done);
}

// The page answers a pending script call (with no value) while it is destroyed, so it goes first,
// while this is still a whole window rather than a widget among whose children the page sits.
QrxWebWindow::~QrxWebWindow() {
    delete browser;
    browser = nullptr;
}

void QrxWebWindow::exec_js_code() {
    QWebEnginePage* page = browser->page();
    // A /web_ls that is no map, or an empty one, gives no seeding, so only the navigation runs.
    const QString seeding = seeding_script(config().get("/web_ls"));
    if (!seeding.isEmpty())
        page->runJavaScript(seeding);
    navigate();
}

void QrxWebWindow::navigate() {
    browser->page()->runJavaScript(navigation_script(url_));
}

void QrxWebWindow::on_done(bool) {
    if (first_flag) {
        first_flag = false;
        exec_js_code();
        return;
    }
    // The answer may arrive after the window has closed and been deleted; the QPointer then drops
    // it instead of reaching a freed window.
    QPointer<QrxWebWindow> self(this);
    browser->page()->runJavaScript(QStringLiteral("localStorage.length;"),
                                   [self](const QVariant& result) {
                                       if (self)
                                           self->js_callback(result);
                                   });
    show();
}

void QrxWebWindow::js_callback(const QVariant& result) {
    // An answer that is no number (a page whose storage cannot be read) asks for nothing.
    bool is_number = false;
    const double count = result.toDouble(&is_number);
    if (!is_number || !result.isValid() || result.type() == QVariant::String)
        return;
    const auto wanted = static_cast<double>(page_value_count(config().get("/web_ls")));
    // The negated test also stops on a NaN count. Example: four /web_ls entries and a count of 2
    // with retry_num 3 log a warning, leave 2 retries and re-seed.
    if (!(count < wanted) || retry_num <= 0)
        return;
    RC_LOG_WARNING(enc_log(fmt::format("参数加载失败，等待重新加载({})", retry_num)));
    --retry_num;
    exec_js_code();
}

void QrxWebWindow::closeEvent(QCloseEvent* event) {
    console_trace("关闭网页数据窗口");
    if (qrx_web_win == this)
        qrx_web_win = nullptr;
    event->accept();
}

}  // namespace roomcore
