#include "core/windows/shared_profile.h"

#include <fmt/format.h>

#include <QString>
#include <QWebEngineProfile>
#include <fstream>
#include <system_error>

#include "core/app/app_log.h"
#include "core/protect/log_transform.h"

namespace roomcore {
namespace {

constexpr const char* kVisitedLinksFile = "Visited Links";

QString folder_text(const std::filesystem::path& folder) {
    return QString::fromStdU16String(folder.u16string());
}

void warn_on(const std::error_code& error, std::string_view what,
             const std::filesystem::path& path) {
    if (error) {
        RC_LOG_WARNING(enc_log(
            fmt::format("网页数据目录{}失败：{} {}", what, path.string(), error.message())));
    }
}

}  // namespace

void keep_shared_cookies_in_memory() {
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    if (profile->persistentCookiesPolicy() != QWebEngineProfile::NoPersistentCookies)
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
}

void keep_shared_profile_in(const std::filesystem::path& data_root) {
    namespace fs = std::filesystem;
    const fs::path folder = data_root / kWebProfileFolder;
    const fs::path storage = folder / "storage";
    const fs::path cache = folder / "cache";
    std::error_code error;
    for (const fs::path& path : {storage, cache}) {
        fs::create_directories(path, error);
        warn_on(error, "创建", path);
    }
    // Closing the folders to others is what keeps their content private: the engine's files
    // inside need no mode of their own.
    for (const fs::path& path : {folder, storage, cache}) {
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, error);
        warn_on(error, "权限设置", path);
    }
    // Still, the engine makes its files for their owner alone except the visited-links table,
    // which it writes as the process's file mode mask allows and then rewrites in place, keeping
    // the mode of a file that exists: that one file is made (or closed again) here.
    const fs::path visited_links = storage / kVisitedLinksFile;
    if (!fs::exists(visited_links, error))
        std::ofstream(visited_links, std::ios::binary).close();
    fs::permissions(visited_links, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, error);
    warn_on(error, "权限设置", visited_links);
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    profile->setPersistentStoragePath(folder_text(storage));
    profile->setCachePath(folder_text(cache));
}

}  // namespace roomcore
