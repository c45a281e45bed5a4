#pragma once
// The main window: shows the page fetched from the backend and hosts the bridge object "_qt".
// When the page cannot be fetched it turns into a small notice instead.
//
// It runs the page pushes in its page and holds each script's token until the page has run it.
// When the page's renderer ends (it crashed or was killed), the scripts handed to it are given up
// and the page is loaded again, at most once a minute: a renderer that keeps ending does not make
// the window load the page in a loop. Until the page has loaded again, pushes are dropped: the page
// loaded anew starts as at the program's start.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>

#include "core/bridge/main_window_hooks.h"

class QWebEngineView;
class QCloseEvent;

namespace roomcore {

class BotRunner;

class MainWindow : public QMainWindow, public MainWindowHooks {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~MainWindow() override;

    // Title, fixed size, icon and flags of the full window.
    void set_ui();
    // Centres the window on the primary screen's available area and shows it in front.
    void center() override;
    // The tray icon with its "退出" entry, its balloon and its double-click toggle.
    void tray();
    // Turns the window into the small start-up notice showing `msg`.
    void show_tips(const QString& msg);
    // The modal warning of the version check; with is_quit the process ends after OK.
    void popup_warning_dialog(const QString& msg, bool is_quit = false);
    // The version check that runs first in the constructor; answers the backend's `r` text.
    QString check_version();

    // Runs `script` in the main view's page without awaiting a result, holding `until_run` until
    // the page has run it or its renderer ended. Does nothing (logs a warning) when the window has
    // no main view; drops the script while the page's renderer has ended and the page has not
    // loaded again.
    void run_page_script(const QString& script, std::shared_ptr<void> until_run) override;

    // What the confirmed quit does: the other windows close and the process ends (status 0, the
    // bot stopped first). Also for a quit asked from outside while the quit question is open.
    void end_without_asking();

    bool is_show_closed_remind = true;
    int is_dev_html = 0;
    QWebEngineView* webview = nullptr;
    QWebEngineView* inspector = nullptr;
    QSystemTrayIcon* tray_icon = nullptr;
    BotRunner* robot = nullptr;

public slots:
    void handle_html_loaded(bool finished);
    void start_robot();
    void upload_robot_info();
    void on_icon_clicked(QSystemTrayIcon::ActivationReason reason);
    void quit_app();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The window flags of a window in view: exactly Qt::WindowStaysOnTopHint.
    void stay_on_top();
    // The main page's renderer has ended (`status` a
    // QWebEnginePage::RenderProcessTerminationStatus).
    void page_renderer_ended(int status, int exit_code);
    void load_page_again();

    // The tokens of the scripts handed to the page, by number; the page's callbacks reach them
    // only while the window lives.
    struct ScriptsAtPage {
        std::map<std::uint64_t, std::shared_ptr<void>> held;
        std::uint64_t next = 0;
    };
    std::shared_ptr<ScriptsAtPage> scripts_at_page_ = std::make_shared<ScriptsAtPage>();
    // From the end of the page's renderer until the page has loaded again.
    bool renderer_ended_ = false;
    QElapsedTimer last_reload_;
    QTimer reload_timer_;
};

// The least time between two loads of the main page after its renderer ended.
inline constexpr int kPageReloadSpacing_ms = 60'000;

// The one main window of the process, set by the start-up once the constructor has returned;
// null before it. set_main_window also hands it to the bridge as its MainWindowHooks.
extern MainWindow* win;
void set_main_window(MainWindow* window);

// The window icon, a file in the program's folder.
inline constexpr const char* kWindowIconFile = "tips.ico";
// Its path: kWindowIconFile in the folder of the running program. Needs the application object.
QString window_icon_path();
// The local override of the main page, in the working directory.
inline constexpr const char* kMainPageOverrideFile = "cfd47456351699c5.html";

}  // namespace roomcore
