#pragma once
// Small rules of the main window that need no window: the test-mode marker and the browser
// User-Agent.

#include <QString>
#include <filesystem>

namespace roomcore {

// The test-mode marker: the data root joined with `r` minus its last three characters, followed
// by "dev". True only when `r` is not empty and the marker is a regular file.
bool test_mode_marker_present(const std::filesystem::path& data_root, const QString& r);

// The browser User-Agent without the engine's "QtWebEngine/<version> " token(s).
QString strip_engine_token(const QString& user_agent);

}  // namespace roomcore
