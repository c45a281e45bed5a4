#pragma once
// Showing a page whose HTML text the program holds.

#include <QString>
#include <cstddef>

class QWebEngineView;

namespace roomcore {

// Pages whose UTF-8 text is at least this long are shown from a file: the web engine refuses
// in-memory pages whose data URL exceeds 2 MB and shows an empty page instead.
inline constexpr std::size_t kInMemoryPageLimitBytes = 1'400'000;

// Shows `html` in `view`: in memory when it is small enough, otherwise from the file `file_name`
// in the data root (readable by the user only), written anew each time.
void show_html(QWebEngineView* view, const QString& html, const QString& file_name);

}  // namespace roomcore
