#pragma once
// The real-time data window: the backend's real-time page, 450 x 650, on top, with the opacity of
// the settings record. Its page reaches the bridge object "_qt" through the shared web channel.

#include <QMainWindow>

class QWebEngineView;

namespace roomcore {

// The local override of the real-time page, in the working directory.
inline constexpr const char* kRealtimePageOverrideFile = "sssj65474dfc.html";

class RealtimeWindow : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window hidden and starts loading `html` (or the local override file).
    explicit RealtimeWindow(const QString& html, QWidget* parent = nullptr,
                            Qt::WindowFlags flags = {});

    QWebEngineView* browser = nullptr;

public slots:
    // Every finished load shows the window, whatever its outcome.
    void on_done(bool ok);

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace roomcore
