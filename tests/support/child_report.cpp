#include "tests/support/child_report.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/test_env.h"

namespace roomcore::test {

namespace fs = std::filesystem;

namespace {

// Each line is split on its first tab; a line without a tab is all key with an empty value.
// Unknown keys are skipped, "arg" lines collect in order, and a repeated single-valued key keeps
// its last value.
ChildReport parse_report(const fs::path& file, long long pid) {
    ChildReport report;
    report.pid = pid;
    for (const std::string& line : read_lines(file)) {
        const auto tab = line.find('\t');
        const std::string key = line.substr(0, tab);
        const std::string value = tab == std::string::npos ? "" : line.substr(tab + 1);
        if (key == "arg") {
            report.arguments.push_back(value);
        } else if (key == "fd") {
            const auto second = value.find('\t');
            // The value is itself "<number>\t<target>", so "3\t/tmp/log" sets descriptors[3] to
            // "/tmp/log".
            report.descriptors[std::stoi(value.substr(0, second))] = value.substr(second + 1);
        } else if (key == "cwd") {
            report.folder = value;
        } else if (key == "ppid") {
            report.parent = std::stoll(value);
        } else if (key == "sid") {
            report.session = std::stoll(value);
        } else if (key == "sigblk") {
            report.blocked_signals = value;
        } else if (key == "sigign") {
            report.ignored_signals = value;
        }
    }
    return report;
}

}  // namespace

// The map is ordered, so the lines ascend by number; for descriptors 0, 1, 2 and 5 -> pipe:[12]
// the result is "5 -> pipe:[12]\n".
std::string descriptors_beyond_standard_streams(const ChildReport& report) {
    std::ostringstream text;
    for (const auto& [number, target] : report.descriptors) {
        if (number > 2)
            text << number << " -> " << target << "\n";
    }
    return text.str();
}

StandInProgram::StandInProgram(fs::path file) : file_(std::move(file)) {
    // Overwrites any earlier copy at the same path.
    fs::copy_file(QRX_CHILD_REPORT_PATH, file_, fs::copy_options::overwrite_existing);
    // Sets exactly owner read, write and execute, replacing any other permission bits.
    fs::permissions(file_, fs::perms::owner_all);
}

std::vector<ChildReport> StandInProgram::wait_for(std::size_t count) const {
    // The dot is part of the prefix, so for the file "app" a report named "app2.123.report" does
    // not match.
    const std::string prefix = file_.filename().string() + ".";
    const std::string suffix = ".report";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::pair<long long, fs::path>> files;
    for (;;) {
        files.clear();
        for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
            const std::string name = entry.path().filename().string();
            // At least one character must lie between the prefix and the suffix, and a
            // half-written ".report.part" file does not end in ".report", so it is never picked
            // up.
            if (name.size() > prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                const std::string pid =
                    name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
                // std::stoll throws when the middle part is not a number.
                files.emplace_back(std::stoll(pid), entry.path());
            }
        }
        // Stops as soon as count reports exist, or at the deadline with fewer; the caller must
        // check the size, which may also exceed count.
        if (files.size() >= count || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Pairs sort by process id first, which gives the documented order.
    std::sort(files.begin(), files.end());
    std::vector<ChildReport> reports;
    for (const auto& [pid, file] : files)
        reports.push_back(parse_report(file, pid));
    return reports;
}

}  // namespace roomcore::test
