/*
 * Builds the updater's fixed-size progress window: three caption labels on the left, the file-name
 * label and two bars on the right, centred vertically. Its size and position come from the primary
 * screen. A close from the user asks for confirmation, while close_quietly skips the question.
 * Either way gone_ becomes true, which the run can poll, and after that catch_up stops processing
 * events.
 */
#include "updater/progress_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

namespace qrxupdate {

namespace {

QProgressBar* make_bar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setOrientation(Qt::Horizontal);
    // A range of 1000 lets the run report progress in tenths of a percent; the bars show no text
    // of their own.
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedWidth(200);
    return bar;
}

}  // namespace

ProgressWindow::ProgressWindow(std::function<void(const QString&)> log_info)
    : log_info_(std::move(log_info)) {
    setWindowTitle(QString::fromUtf8(kProgressWindowTitle));
    // Falls back to 1024×768 when there is no primary screen.
    QRect screen(0, 0, 1024, 768);
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screen = primary->geometry();
    // Example: on 1920×1080 the window is 480×180 at x=720, y=300, horizontally centred and a
    // third of the spare height from the top.
    const double width = screen.width() / 4.0;
    const double height = screen.height() / 6.0;
    const double x = (screen.width() - width) / 2.0;
    const double y = (screen.height() - height) / 3.0;
    setFixedSize(static_cast<int>(width), static_cast<int>(height));
    move(static_cast<int>(x), static_cast<int>(y));

    const QString no_break_and_blank = QStringLiteral("\u00a0 ");
    // Starts at (0/0) until the run sets the real counts.
    message_label11 = new QLabel(QStringLiteral("下载文件：(0/0)"), this);
    message_label12 = new QLabel(QStringLiteral("下载进度：") + no_break_and_blank, this);
    message_label13 = new QLabel(QStringLiteral("总体进度：") + no_break_and_blank, this);
    message_label21 = new QLabel(QString(), this);
    message_progress_bar1 = make_bar(this);
    message_progress_bar2 = make_bar(this);

    auto* left = new QVBoxLayout();
    auto* right = new QVBoxLayout();
    left->setSpacing(5);
    right->setSpacing(5);
    for (QWidget* item :
         {static_cast<QWidget*>(message_label11), static_cast<QWidget*>(message_label12),
          static_cast<QWidget*>(message_label13)}) {
        left->addWidget(item, 0, Qt::AlignLeft);
    }
    for (QWidget* item :
         {static_cast<QWidget*>(message_label21), static_cast<QWidget*>(message_progress_bar1),
          static_cast<QWidget*>(message_progress_bar2)}) {
        right->addWidget(item, 0, Qt::AlignLeft);
    }
    auto* columns = new QHBoxLayout();
    columns->setSpacing(2);
    columns->addLayout(left);
    columns->addLayout(right);
    auto* outer = new QVBoxLayout(this);
    outer->addStretch();
    outer->addLayout(columns);
    outer->addStretch();
    outer->setAlignment(columns, Qt::AlignCenter);
}

void ProgressWindow::catch_up() {
    // Once gone, no events are processed, so a closed window is not redrawn.
    if (!gone_)
        QCoreApplication::processEvents();
}

void ProgressWindow::close_quietly() {
    if (gone_)
        return;
    // Set before close() because close() calls closeEvent right away; without it the question
    // would appear.
    closing_quietly_ = true;
    close();
    gone_ = true;
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    if (closing_quietly_ || on_closing()) {
        gone_ = true;
        event->accept();
        return;
    }
    // Ignoring the event keeps the window open after Cancel.
    event->ignore();
}

bool ProgressWindow::on_closing() {
    // Cancel is the default button, so dismissing the box without choosing Ok keeps the updater
    // running.
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Quit"), QStringLiteral("你要退出Qrx更新程序么?"),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Ok)
        return false;
    // Logged only when a logger was given.
    if (log_info_)
        log_info_(QStringLiteral("用户主动关闭更新程序"));
    return true;
}

}  // namespace qrxupdate
