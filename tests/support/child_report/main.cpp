// Stands in for a program the product starts (the updater, the client, the desktop's opener): it
// writes what it was handed next to itself, to "<its file>.<process id>.report", and ends.
// One line each: "arg\t<argument>" (in order), "fd\t<number>\t<target>" for every descriptor it
// holds that it did not open itself, "cwd\t<folder>", "ppid\t", "sid\t", and "sigblk\t" and
// "sigign\t" (the blocked and the ignored signals as the system shows them).

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string link_target(const std::string& link) {
    char target[4096];
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    return size < 0 ? std::string("?") : std::string(target, static_cast<std::size_t>(size));
}

// The value of a "Name:\tvalue" line of /proc/self/status.
std::string status_value(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    std::ostringstream report;
    for (int i = 1; i < argc; ++i)
        report << "arg\t" << argv[i] << "\n";
    // The descriptors first, while the listing is the only one this program holds of its own.
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(listing))
                continue;
            report << "fd\t" << entry->d_name << "\t"
                   << link_target(std::string("/proc/self/fd/") + entry->d_name) << "\n";
        }
        ::closedir(listing);
    }
    report << "cwd\t" << link_target("/proc/self/cwd") << "\n"
           << "ppid\t" << ::getppid() << "\n"
           << "sid\t" << ::getsid(0) << "\n"
           << "sigblk\t" << status_value("SigBlk") << "\n"
           << "sigign\t" << status_value("SigIgn") << "\n";
    const std::string name =
        link_target("/proc/self/exe") + "." + std::to_string(::getpid()) + ".report";
    {
        std::ofstream out(name + ".part");
        out << report.str();
        if (!out)
            return 1;
    }
    // Whole or not at all: a reader never sees half a report.
    return std::rename((name + ".part").c_str(), name.c_str()) == 0 ? 0 : 1;
}
