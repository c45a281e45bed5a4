#include "core/windows/shared_profile.h"

#include <QString>
#include <QWebEngineProfile>
#include <fstream>

namespace roomcore {
namespace {

constexpr const char* kVisitedLinksFile = "Visited Links";

QString folder_text(const std::filesystem::path& folder) {
    return QString::fromStdU16String(folder.u16string());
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
    for (const fs::path& path : {storage, cache}) {
        fs::create_directories(path);
    }
    for (const fs::path& path : {folder, storage, cache}) {
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    }
    // The engine makes most of its files for their owner alone, but writes the visited-links
    // table as the process's file mode mask allows; it rewrites that table in place, keeping the
    // mode of a file that exists, so the table is made here first. Files of earlier runs are
    // closed again.
    const fs::path visited_links = storage / kVisitedLinksFile;
    if (!fs::exists(visited_links))
        std::ofstream(visited_links, std::ios::binary).close();
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace);
        }
    }
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    profile->setPersistentStoragePath(folder_text(storage));
    profile->setCachePath(folder_text(cache));
}

}  // namespace roomcore
