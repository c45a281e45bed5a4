#pragma once
// The web-data window: one page given by the main page, shown after the local storage of its
// origin has been seeded with the host's page values (`web_ls`) and the page loaded again.

#include <QMainWindow>
#include <QString>
#include <QVariant>

#include "core/common/json.h"

class QWebEngineView;

namespace roomcore {

class QrxWebWindow : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window hidden and starts loading `url`.
    explicit QrxWebWindow(const QString& url, QWidget* parent = nullptr,
                          Qt::WindowFlags flags = {});
    ~QrxWebWindow() override;

    QWebEngineView* browser = nullptr;
    QString url_;
    bool first_flag = true;
    int retry_num = 3;

    // Seeds the storage (when there are page values) and loads `url_` again.
    void exec_js_code();
    // Makes the page go to `url_`.
    void navigate();

public slots:
    void on_done(bool ok);
    // The storage count of the page: re-seeds while it is short and re-seedings are left.
    void js_callback(const QVariant& result);

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The seeding script for the page values: one assignment per entry, joined by ";". Values that are
// not texts are written in their plain text form; a key that is not a plain identifier is written
// as a quoted member name. Empty for a map without entries (or a value that is no map).
QString seeding_script(const Json& page_values);
// "location.href=<url as a script string literal>"
QString navigation_script(const QString& url);

}  // namespace roomcore
