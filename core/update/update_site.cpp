/*
 * Builds the update site from the running executable's path and the process record. A
 * mutex-guarded override set through set_update_site_for_tests takes precedence until it is reset
 * with nullopt.
 */
#include "core/update/update_site.h"

#include <QCoreApplication>

#include <mutex>

#include "core/app/process.h"
#include "core/common/program_names.h"
#include "core/platform/self_update.h"

namespace roomcore::update {

namespace {

std::mutex& site_mutex() {
    static std::mutex m;
    return m;
}

std::optional<UpdateSite>& test_site() {
    static std::optional<UpdateSite> site;
    return site;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    // Any error from equivalent, for example when one of the paths does not exist, counts as not
    // the same file.
    const bool same = std::filesystem::equivalent(a, b, error);
    return !error && same;
}

}  // namespace

UpdateSite current_update_site() {
    {
        std::lock_guard lock(site_mutex());
        if (test_site())
            return *test_site();
    }
    UpdateSite site;
    const std::filesystem::path running =
        QCoreApplication::instance()
            ? std::filesystem::path(QCoreApplication::applicationFilePath().toStdString())
            : std::filesystem::path();
    // The folder of the running program, wherever the program was started from.
    std::error_code error;
    // Without an application object, the working folder is used as the folder; if current_path
    // fails, it yields an empty path.
    site.folder = running.empty() ? std::filesystem::current_path(error) : running.parent_path();
    site.data_root = process().app_data_path;
    // When the executable path is unknown, the process counts as its own program, so it never
    // updates the folder.
    site.runs_as_own_program =
        running.empty() || !same_file(running, site.folder / program_names::launcher());
    site.self_update_available = platform::self_update_available();
    return site;
}

void set_update_site_for_tests(std::optional<UpdateSite> site) {
    std::lock_guard lock(site_mutex());
    test_site() = std::move(site);
}

}  // namespace roomcore::update
