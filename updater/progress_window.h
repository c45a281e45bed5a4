#pragma once
// The updater's progress window: the file count, the per-file and the overall progress as labels
// and bars, and the name of the file being downloaded. It has no event loop of its own: the run
// lets it catch up where it reports progress, and its close button asks before it goes.

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <functional>

namespace qrxupdate {

class ProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWindow(std::function<void(const QString&)> log_info);

    QLabel* message_label11 = nullptr;  // file count
    QLabel* message_label12 = nullptr;  // per-file progress
    QLabel* message_label13 = nullptr;  // overall progress
    QLabel* message_label21 = nullptr;  // name of the file being downloaded
    QProgressBar* message_progress_bar1 = nullptr;
    QProgressBar* message_progress_bar2 = nullptr;

    // Processes the pending events once (drawing, the close button).
    void catch_up();
    // True once the user confirmed the close question (or the window was closed by the run).
    bool gone() const { return gone_; }
    // Closes the window without a question; nothing happens when it is gone already.
    void close_quietly();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The close question "你要退出Qrx更新程序么?"; true when confirmed.
    bool on_closing();

    std::function<void(const QString&)> log_info_;
    bool gone_ = false;
    bool closing_quietly_ = false;
};

// The window's title.
inline constexpr const char* kProgressWindowTitle = "Qrx客户端自动升级程序";

}  // namespace qrxupdate
