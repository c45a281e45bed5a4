#pragma once
// The live-room window: the bound room on the platform's web site, signed in as the bot account.
// It puts the bot account's cookie into the shared cookie store, writes the device id into the
// site's local storage and goes to the room page. While it exists its request interceptor keeps
// every view of the shared profile from loading the bare platform root.

#include <QMainWindow>
#include <QString>
#include <QWebEngineUrlRequestInterceptor>

class QWebEnginePage;
class QWebEngineView;

namespace roomcore {

class WebEngineUrlRequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit WebEngineUrlRequestInterceptor(QObject* parent = nullptr);
    // A request whose whole URL text is exactly the platform root goes to the empty address.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    const QString root_url_;  // fixed at construction; read on the engine's threads
};

class LiveRoomWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit LiveRoomWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~LiveRoomWindow() override;

    // Puts the bot account's platform cookie (from the settings record) into the shared store.
    void set_custom_cookie();

    QWebEngineView* browser = nullptr;
    QWebEnginePage* page = nullptr;                // owned by the window
    WebEngineUrlRequestInterceptor* ic = nullptr;  // owned by the window
    bool first_flag = true;

public slots:
    void on_done(bool ok);

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace roomcore
