/*
 * Hands a URL to an opener. That is the replacement set by set_desktop_opener when one is set;
 * otherwise the Windows shell, or xdg-open found on PATH and started detached with the encoded URL
 * as its only argument. The replacement is copied out under the mutex, so it runs without the lock
 * held.
 */
#include "core/platform/desktop_opener.h"

#include <QStandardPaths>

#include <mutex>

#include "core/common/detached_start.h"

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#endif

namespace roomcore::platform {

namespace {

std::mutex g_opener_mutex;
std::function<bool(const QUrl&)> g_opener;  // set by set_desktop_opener

std::function<bool(const QUrl&)> chosen_opener() {
    std::lock_guard lock(g_opener_mutex);
    return g_opener;
}

}  // namespace

void set_desktop_opener(std::function<bool(const QUrl&)> open) {
    std::lock_guard lock(g_opener_mutex);
    g_opener = std::move(open);
}

bool open_with(const QString& opener, const QUrl& url) {
    return start_detached(opener, {QString::fromLatin1(url.toEncoded())}).started();
}

bool open_with_desktop(const QUrl& url) {
    // An empty std::function tests false, so clearing the replacement restores the platform path.
    if (const auto open = chosen_opener())
        return open(url);
#ifdef _WIN32
    // The shell's "open" verb starts the program registered for the address; no handle of ours
    // goes with it.
    const std::wstring target = url.isLocalFile()
                                    ? url.toLocalFile().replace(u'/', u'\\').toStdWString()
                                    : QString::fromLatin1(url.toEncoded()).toStdWString();
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a value above 32 on success; 32 and below are error codes.
    return result > 32;
#else
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // With no xdg-open on PATH the answer is false without starting anything.
    return !opener.isEmpty() && open_with(opener, url);
#endif
}

}  // namespace roomcore::platform
