#include "core/windows/main_window.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/process.h"
#include "core/backend/page_fetch.h"
#include "core/bridge/custom_slot.h"
#include "core/bridge/web_channel.h"
#include "core/protect/log_transform.h"
#include "core/room/bot_runner.h"
#include "core/update/update_site.h"
#include "core/update/version_check.h"
#include "core/windows/main_window_rules.h"
#include "core/windows/page_loading.h"
#include "core/windows/process_end.h"
#include "core/windows/robot_login.h"
#include "core/windows/secondary_windows.h"
#include "core/windows/shared_profile.h"
#include "core/windows/window_registry.h"

namespace roomcore {

MainWindow* win = nullptr;

void set_main_window(MainWindow* window) {
    win = window;
    set_main_window_hooks(window);
}

namespace {

constexpr const char* kRemoteDebuggingVariable = "QTWEBENGINE_REMOTE_DEBUGGING";
// Remote debugging listens on the loopback address only.
constexpr const char* kRemoteDebuggingAddress = "127.0.0.1:10101";
constexpr const char* kInspectorUrl = "http://127.0.0.1:10101";

QIcon window_icon() {
    return QIcon(window_icon_path());
}

std::string to_std(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace

QString window_icon_path() {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QString::fromUtf8(kWindowIconFile));
}

MainWindow::MainWindow(QWidget* parent, Qt::WindowFlags flags) : QMainWindow(parent, flags) {
    is_show_closed_remind = true;

    const QString r = check_version();
    is_dev_html = test_mode_marker_present(process().app_data_path, r) ? 1 : 0;

    const bool open_inspector = config().value<int>("/is_open_insp", 0) != 0;
    if (open_inspector || is_dev_html == 1) {
        qputenv(kRemoteDebuggingVariable, kRemoteDebuggingAddress);
    }

    const Json page = backend::get_m(is_dev_html);
    const int error = page.value("error", -9999);
    if (error != 0) {
        is_show_closed_remind = false;
        const std::string msg = page.contains("msg") && page["msg"].is_string()
                                    ? page["msg"].get<std::string>()
                                    : std::string();
        show_tips(QString::fromStdString(msg));
        return;
    }
    const QString html = QString::fromStdString(
        page.contains("data") && page["data"].is_string() ? page["data"].get<std::string>() : "");
    set_ui();

    // Before the first page of the shared profile: see keep_shared_cookies_in_memory.
    keep_shared_cookies_in_memory();
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    const QString user_agent = strip_engine_token(profile->httpUserAgent());
    process().base_headers["User-Agent"] = to_std(user_agent);
    profile->setHttpUserAgent(user_agent);

    webview = new QWebEngineView(this);
    webview->setContextMenuPolicy(Qt::ActionsContextMenu);
    setCentralWidget(webview);

    const QString override_path =
        QDir::current().filePath(QString::fromUtf8(kMainPageOverrideFile));
    if (QFileInfo::exists(override_path)) {
        RC_LOG_INFO(fmt::format("local加载{}", config().value<std::string>("/v", "")));
        webview->load(QUrl::fromLocalFile(override_path));
    } else {
        const QByteArray utf8 = html.toUtf8();
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(utf8.constData()),
                                static_cast<uInt>(utf8.size()));
        config().set("/jv", Json(static_cast<std::uint32_t>(crc)));
        RC_LOG_INFO(fmt::format("i-{}", static_cast<std::uint32_t>(crc)));
        show_html(webview, html, QStringLiteral("main_page.html"));
    }

    if (page_channel) {
        page_channel->registerObject(QStringLiteral("_qt"), slot);
        webview->page()->setWebChannel(page_channel);
    } else {
        RC_LOG_ERROR(enc_log("web channel missing: the page cannot reach the bridge"));
    }
    // The page takes scripts again once it has loaded after its renderer ended (a load that the
    // ended page reports before it is loaded again leaves it ended). Connected before
    // handle_html_loaded, whose test-mode warning holds this thread.
    connect(webview, &QWebEngineView::loadFinished, this, [this] {
        if (!reload_timer_.isActive())
            renderer_ended_ = false;
    });
    connect(webview, &QWebEngineView::loadFinished, this, &MainWindow::handle_html_loaded);
    connect(webview->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
                page_renderer_ended(static_cast<int>(status), exit_code);
            });
    reload_timer_.setSingleShot(true);
    connect(&reload_timer_, &QTimer::timeout, this, &MainWindow::load_page_again);
    // The window slots of the page reach the secondary windows through this host.
    set_window_host(&registry_window_host());

    robot = &bot_runner();

    if (signal) {
        connect(signal, &CustomSignal::start_robot_sig, this, &MainWindow::start_robot);
        connect(signal, &CustomSignal::upload_robot_info_sig, this, &MainWindow::upload_robot_info);
    }

    tray();

    if (open_inspector) {
        inspector = new QWebEngineView();
        inspector->resize(1000, 800);
        inspector->setWindowTitle(QStringLiteral("Web Inspector"));
        inspector->load(QUrl(QString::fromUtf8(kInspectorUrl)));
    }
}

MainWindow::~MainWindow() {
    if (main_window_hooks() == this)
        set_main_window_hooks(nullptr);
    // The page goes after this body, with the window's children: nothing of it reaches the
    // window's members then.
    if (webview)
        disconnect(webview->page(), nullptr, this, nullptr);
    delete inspector;
}

QString MainWindow::check_version() {
    class WindowHost : public update::VersionCheckHost {
    public:
        explicit WindowHost(MainWindow& window) : window_(window) {}
        void warn(const QString& msg, bool is_quit) override {
            window_.popup_warning_dialog(msg, is_quit);
        }
        void end_now() override { end_process(0); }

    private:
        MainWindow& window_;
    };
    WindowHost host(*this);
    return update::run_version_check(host, update::current_update_site());
}

void MainWindow::set_ui() {
    const QString v = QString::fromStdString(config().value<std::string>("/v", ""));
    if (is_dev_html == 1) {
        setWindowTitle(QString(64, QLatin1Char(' ')) + QStringLiteral("测试模式 - Qrx直播助手 v") +
                       v + QStringLiteral(" - 测试模式"));
    } else {
        setWindowTitle(QString(78, QLatin1Char(' ')) + QStringLiteral("Qrx直播助手 v") + v);
    }
    setFixedSize(800, 600);
    setWindowIcon(window_icon());
    stay_on_top();
}

void MainWindow::stay_on_top() {
    setWindowFlags(Qt::WindowStaysOnTopHint);
    // Hiding to the tray makes this a splash screen, and Qt clears the attribute that lets a
    // visible window keep the program running for that type without ever setting it back: closing
    // the last secondary window would then end the loop (and ask the exit question) while this
    // window is in view.
    setAttribute(Qt::WA_QuitOnClose, true);
}

void MainWindow::center() {
    QRect frame = frameGeometry();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        frame.moveCenter(screen->availableGeometry().center());
    }
    move(frame.topLeft());
    stay_on_top();
    showNormal();
}

void MainWindow::run_page_script(const QString& script, std::shared_ptr<void> until_run) {
    if (!webview) {
        RC_LOG_WARNING(enc_log("页面推送失败：主页面不存在"));
        return;
    }
    // A page whose renderer has ended runs nothing and never answers; the page loaded again
    // starts afresh.
    if (renderer_ended_)
        return;
    const std::uint64_t number = scripts_at_page_->next++;
    scripts_at_page_->held.emplace(number, std::move(until_run));
    // The web engine calls the callback once the script ran (or when the page goes), never for a
    // renderer that ended: then page_renderer_ended gives the token up.
    webview->page()->runJavaScript(
        script,
        [scripts = std::weak_ptr<ScriptsAtPage>(scripts_at_page_), number](const QVariant&) {
            if (const auto held = scripts.lock())
                held->held.erase(number);
        });
}

void MainWindow::page_renderer_ended(int status, int exit_code) {
    static constexpr const char* kStatusTexts[] = {"正常结束", "异常结束", "崩溃", "被终止"};
    const char* status_text = status >= 0 && status < 4 ? kStatusTexts[status] : "未知";
    // The scripts handed to the ended renderer will not run: their places go back to the pushes
    // that wait.
    scripts_at_page_->held.clear();
    renderer_ended_ = true;
    int wait_ms = 0;
    if (reload_timer_.isActive()) {
        wait_ms = std::max(0, reload_timer_.remainingTime());
    } else {
        const qint64 since_ms =
            last_reload_.isValid() ? last_reload_.elapsed() : kPageReloadSpacing_ms;
        if (since_ms < kPageReloadSpacing_ms)
            wait_ms = static_cast<int>(kPageReloadSpacing_ms - since_ms);
        // Posted even without a wait: a load asked for inside this signal is lost.
        reload_timer_.start(wait_ms);
    }
    const std::string when = wait_ms == 0
                                 ? std::string("重新加载主页面")
                                 : fmt::format("{}秒后重新加载主页面", (wait_ms + 999) / 1000);
    RC_LOG_WARNING(enc_log(
        fmt::format("主页面渲染进程已结束({}，退出码{})，{}", status_text, exit_code, when)));
}

void MainWindow::load_page_again() {
    if (!webview)
        return;
    last_reload_.restart();
    webview->reload();
}

void MainWindow::handle_html_loaded(bool finished) {
    if (!finished)
        return;
    if (is_dev_html == 1) {
        QMessageBox parent_box;
        parent_box.setWindowIcon(window_icon());
        parent_box.setWindowFlags(Qt::WindowStaysOnTopHint);
        QMessageBox::warning(&parent_box, QStringLiteral("提示"), QStringLiteral("测试模式已开启"));
    }
    if (inspector && config().value<int>("/is_open_insp", 0) != 0) {
        webview->page()->setDevToolsPage(inspector->page());
        inspector->show();
    }
}

void MainWindow::start_robot() {
    if (robot)
        robot->start();
}

void MainWindow::upload_robot_info() {
    complete_robot_login();
}

void MainWindow::tray() {
    tray_icon = new QSystemTrayIcon(this);
    tray_icon->setToolTip(QStringLiteral("Qrx直播助手"));
    tray_icon->setIcon(window_icon());
    auto* menu = new QMenu(this);
    auto* quit_action = new QAction(QStringLiteral("退出"), this);
    connect(quit_action, &QAction::triggered, this, [this](bool) { quit_app(); });
    menu->addAction(quit_action);
    tray_icon->setContextMenu(menu);
    tray_icon->show();
    tray_icon->showMessage(QStringLiteral("标题"), QStringLiteral("欢迎使用Qrx助手"),
                           QSystemTrayIcon::Information, 10000);
    connect(tray_icon, &QSystemTrayIcon::activated, this, &MainWindow::on_icon_clicked);
    // Qt's quit on the last closed window stays on: while this window sits hidden in the tray,
    // closing the last visible secondary window ends the event loop, and the start-up then ends
    // the program as the confirmed quit does (the bot stopped and its history written first).
}

void MainWindow::on_icon_clicked(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::DoubleClick)
        return;
    if (isMinimized() || !isVisible()) {
        showNormal();
        activateWindow();
        stay_on_top();
        show();
    } else {
        showMinimized();
        setWindowFlags(Qt::SplashScreen);
    }
}

void MainWindow::quit_app() {
    is_show_closed_remind = false;
    close();
    // close() comes back only when the process end was replaced (tests) or refused.
}

void MainWindow::show_tips(const QString& msg) {
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setWindowIcon(window_icon());
    setWindowTitle(QStringLiteral("提示"));
    setFixedSize(400, 60);
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("tips_label"));
    label->setGeometry(10, 0, 400, 60);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setText(msg);
    label->show();
}

void MainWindow::popup_warning_dialog(const QString& msg, bool is_quit) {
    QMessageBox parent_box;
    parent_box.setWindowIcon(window_icon());
    parent_box.setWindowFlags(Qt::WindowStaysOnTopHint);
    QMessageBox::warning(&parent_box, QStringLiteral("提示"), msg);
    if (is_quit)
        end_process(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (is_show_closed_remind) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("提醒"), QStringLiteral("确定要退出Qrx直播助手吗？"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    end_without_asking();
    event->accept();
}

void MainWindow::end_without_asking() {
    for (QMainWindow** entry : {&login_win, &live_room_win, &realtime_win, &qrx_web_win}) {
        if (*entry)
            (*entry)->close();
    }
    if (inspector && inspector->isVisible())
        inspector->close();
    end_process(0);
}

}  // namespace roomcore
