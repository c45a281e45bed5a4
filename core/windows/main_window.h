#pragma once
// The main window: shows the page fetched from the backend and hosts the bridge object "_qt".
// When the page cannot be fetched it turns into a small notice instead.

#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>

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

    // Runs `script` in the main view's page without awaiting a result. Does nothing (logs a
    // warning) when the window has no main view.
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
};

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
