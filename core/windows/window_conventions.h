#pragma once
// What every secondary window shares: the icon, the stay-on-top flag, the web view without a
// context menu, and the console traces.

#include <string_view>

class QWidget;
class QWebEngineView;

namespace roomcore {

// Icon from the program folder's icon file and the window flags replaced by stay-on-top alone.
void apply_window_conventions(QWidget* window);
// No context menu over the page: the actions policy with no actions.
void apply_view_conventions(QWebEngineView* view);
// A trace line on standard output (never into the log file).
void console_trace(std::string_view text);

}  // namespace roomcore
