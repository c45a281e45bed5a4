#pragma once
// The start-up version check: reads the last update's outcome, asks the backend for the current
// version and either goes on, ends the process, or puts the expected updater in place and starts
// it so that it can update the installation.

#include <QString>

#include <string>

#include "core/update/update_site.h"

namespace roomcore::update {

// What the check needs of the window it runs in.
class VersionCheckHost {
public:
    virtual ~VersionCheckHost() = default;
    // The modal warning box titled "提示"; with `is_quit` the process ends once it is closed.
    virtual void warn(const QString& msg, bool is_quit) = 0;
    // Ends the process at once, without a box, with status 0 (the updater runs on).
    virtual void end_now() = 0;
};

// The argument with which the updater is told to wait for this process to end, followed by its
// process id.
inline constexpr const char* kUpdaterWaitArgument = "--after";

// The whole check; answers the version answer's marker-name text `r` ("" when it has none) when
// the process goes on. May end the process through `host` instead (in tests the end is recorded
// and the check then returns `r`).
QString run_version_check(VersionCheckHost& host, const UpdateSite& site);

// The version order of the check: texts compared character by character in code-point order, so
// "2.10" sorts below "2.9".
bool version_below(const std::string& running, const std::string& minimum);

}  // namespace roomcore::update
