#pragma once
// The login view of the bot-account login window: it collects the cookies that the shared web
// profile receives while it exists and, on a finished load after the platform's login cookie has
// arrived, records the bot account's platform login and hands it to the main window to complete.
// Windows that its page opens become pop-up windows of the login.

#include <QMap>
#include <QString>
#include <QWebEngineView>

class QNetworkCookie;

namespace roomcore {

class WebEngineView : public QWebEngineView {
    Q_OBJECT
public:
    explicit WebEngineView(QWidget* parent = nullptr);

    // Cookies added to the shared store since this view was made, by name (the last one wins).
    // Only cookies of the installation's platform cookie domain are kept.
    QMap<QString, QString> cookies;

public slots:
    void on_cookie_add(const QNetworkCookie& cookie);
    void on_load_finished();

protected:
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace roomcore
