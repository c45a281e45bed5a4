/*
 * Builds the real-time data window. It loads a local override page from the working directory when
 * one exists. Otherwise it loads the given HTML and first records the HTML's zlib CRC-32 under
 * /jv1 and in the log. The window stays hidden until a load finishes, and WA_DeleteOnClose frees
 * it after closing.
 */
#include "core/windows/realtime_window.h"

#include <fmt/format.h>
#include <zlib.h>

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdint>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/bridge/web_channel.h"
#include "core/windows/main_window.h"
#include "core/windows/page_loading.h"
#include "core/windows/shared_profile.h"
#include "core/windows/window_conventions.h"
#include "core/windows/window_registry.h"

namespace roomcore {

RealtimeWindow::RealtimeWindow(const QString& html, QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Test mode needs a main window whose is_dev_html is exactly 1.
    const bool test_mode = win && win->is_dev_html == 1;
    setWindowTitle(test_mode ? QStringLiteral("测试模式 - 实时数据 - 测试模式")
                             : QStringLiteral("实时数据"));
    apply_window_conventions(this);
    setFixedSize(450, 650);
    setWindowOpacity(config().value<double>("/rt_win_opacity", 1.0));

    browser = new QWebEngineView(this);
    apply_view_conventions(browser);
    keep_shared_cookies_in_memory();

    const QString override_path =
        QDir::current().filePath(QString::fromUtf8(kRealtimePageOverrideFile));
    if (QFileInfo::exists(override_path)) {
        console_trace("local加载实时数据...");
        browser->load(QUrl::fromLocalFile(override_path));
    } else {
        const QByteArray utf8 = html.toUtf8();
        const auto crc = static_cast<std::uint32_t>(crc32(
            0L, reinterpret_cast<const Bytef*>(utf8.constData()), static_cast<uInt>(utf8.size())));
        config().set("/jv1", Json(crc));
        // Written in plain text, like the main page's checksum line.
        RC_LOG_INFO(fmt::format("r-{}", crc));
        show_html(browser, html, QStringLiteral("realtime_page.html"));
    }
    // When page_channel is null, the page gets no web channel at all.
    if (page_channel)
        browser->page()->setWebChannel(page_channel);
    setCentralWidget(browser);
    connect(browser->page(), &QWebEnginePage::loadFinished, this, &RealtimeWindow::on_done);
}

void RealtimeWindow::on_done(bool) {
    show();
}

void RealtimeWindow::closeEvent(QCloseEvent* event) {
    console_trace("关闭实时数据窗口");
    // The identity check keeps an older window that closes from clearing an entry now held by a
    // newer one.
    if (realtime_win == this)
        realtime_win = nullptr;
    event->accept();
}

}  // namespace roomcore
