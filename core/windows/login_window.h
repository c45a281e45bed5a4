#pragma once
// The bot-account login window: the platform's root page in a login view, its login box opened
// and trimmed by page scripts. It stays hidden until the page has answered the first script.
// Pop-up windows of the platform login (the QR-code login among them) are LoginSubWindow.

#include <QMainWindow>
#include <QTimer>
#include <QVariant>

namespace roomcore {

class WebEngineView;

class LoginMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit LoginMainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~LoginMainWindow() override;

    WebEngineView* browser = nullptr;
    QTimer timer;             // runs show_login every 600 ms once a load has finished
    QVariant browser_status;  // what the first page script handed back, or empty

    // Runs the five page scripts; only the first one's result is read.
    void execute_js();

public slots:
    void on_done(bool ok);
    void show_login();
    void callback(const QVariant& data);

protected:
    void closeEvent(QCloseEvent* event) override;
};

class LoginSubWindow : public QMainWindow {
    Q_OBJECT
public:
    // Shows itself at once.
    explicit LoginSubWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Interval of the login window's timer.
inline constexpr int kShowLoginInterval_ms = 600;

// True for a script result that counts as no answer: nothing, null, or an empty text, list or
// map.
bool is_empty_script_result(const QVariant& value);

}  // namespace roomcore
