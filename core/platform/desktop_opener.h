#pragma once
// The desktop's own opener for a web address or a local folder: the default browser or the file
// manager. On Linux that is "xdg-open", started with the address as its one argument (no shell) and
// with nothing of this process but its standard streams: a browser it starts can run for hours, and
// it would otherwise hold the web engine's sockets and the log files of this process as long.

#include <QString>
#include <QUrl>

#include <functional>

namespace roomcore::platform {

// Hands `url` to the desktop; false when no opener could be started (none installed, or the system
// refused it). Whether the opener then shows anything is not examined.
bool open_with_desktop(const QUrl& url);

// Starts the program `opener` with the address of `url` as its one argument, the way
// open_with_desktop starts "xdg-open"; false when it cannot start.
bool open_with(const QString& opener, const QUrl& url);

// Takes the place of the desktop's opener in open_with_desktop (tests, fuzzing); empty: the
// desktop's own again.
void set_desktop_opener(std::function<bool(const QUrl&)> open);

}  // namespace roomcore::platform
