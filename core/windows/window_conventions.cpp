/*
 * Applies the shared look of secondary windows (icon, stay-on-top, no page context menu) and
 * prints console traces, with std::endl flushing each line at once.
 */
#include "core/windows/window_conventions.h"

#include <QIcon>
#include <QWebEngineView>
#include <QWidget>
#include <iostream>

#include "core/windows/main_window.h"

namespace roomcore {

void apply_window_conventions(QWidget* window) {
    window->setWindowIcon(QIcon(window_icon_path()));
    window->setWindowFlags(Qt::WindowStaysOnTopHint);
}

void apply_view_conventions(QWebEngineView* view) {
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void console_trace(std::string_view text) {
    std::cout << text << std::endl;
}

}  // namespace roomcore
