// qrx_logread: prints log files of the program with every transformed message made plain again.
//
//   qrx_logread [-f] [--folder DIR] [FILE...]
//
// Without FILE it reads the newest log file of the current user: <data root>/l0, where the data
// root is QrxLiveAssist in $XDG_DATA_HOME (default ~/.local/share), or of the sandbox whose work
// folder is DIR (the sandbox gives the program DIR/data as its XDG_DATA_HOME). With -f it keeps
// reading the file as it grows, as `tail -f` does, and starts again at the top when the file is
// replaced (the log rotates at 10 MiB) or, without FILE, when a newer log file appears. Lines of
// any other form are printed as they are.

#include <QStandardPaths>
#include <QString>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/protect/log_transform.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDataRootName = "QrxLiveAssist";
constexpr const char* kLogFolderName = "l0";
constexpr auto kFollowPause = std::chrono::milliseconds(250);

volatile std::sig_atomic_t g_stop = 0;

// The log folder of the data root in `data_home`.
fs::path log_folder(const fs::path& data_home) {
    return data_home / kDataRootName / kLogFolderName;
}

fs::path user_log_folder() {
    return log_folder(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString());
}

// The log folder of the program that a sandbox runs with its work folder `folder`.
fs::path sandbox_log_folder(const fs::path& folder) {
    return log_folder(folder / "data");
}

// The most recently written log file of `folder`, if any. Rotated backups ("<name>.1" to
// "<name>.30") are left out: they only hold older lines.
std::optional<fs::path> newest_file(const fs::path& folder) {
    std::error_code error;
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error) || entry.path().has_extension())
            continue;
        const auto time = entry.last_write_time(error);
        if (error)
            continue;
        if (!newest || time > newest_time) {
            newest = entry.path();
            newest_time = time;
        }
    }
    return newest;
}

void print_line(const std::string& line) {
    std::cout << roomcore::log_line_plain(line) << '\n';
}

// Prints the whole of `file`; false when it cannot be read.
bool print_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line))
        print_line(line);
    std::cout.flush();
    return true;
}

// The identity of a file: a replaced file (rotation) has another one.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId& other) const {
        return device == other.device && inode == other.inode;
    }
};

std::optional<FileId> file_id(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

// Prints `file` and then what is added to it, until a signal ends the program. With `pick`, the
// file to read is picked again at every pause (a newer log file is followed).
int follow(fs::path file, const std::function<std::optional<fs::path>()>& pick) {
    std::ifstream in;
    std::optional<FileId> id;
    std::string pending;
    std::streamoff offset = 0;
    const auto reopen = [&] {
        in.close();
        in.clear();
        in.open(file, std::ios::binary);
        id = file_id(file);
        offset = 0;
        pending.clear();
    };
    reopen();
    while (!g_stop) {
        if (in.is_open()) {
            in.clear();
            in.seekg(offset);
            char buffer[65536];
            while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
                pending.append(buffer, static_cast<std::size_t>(in.gcount()));
                offset += in.gcount();
            }
            std::size_t start = 0;
            for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                print_line(pending.substr(start, end - start));
            }
            pending.erase(0, start);
            std::cout.flush();
        }
        std::this_thread::sleep_for(kFollowPause);
        if (pick) {
            if (const auto newest = pick(); newest && *newest != file) {
                file = *newest;
                reopen();
                continue;
            }
        }
        std::error_code error;
        const auto size = fs::file_size(file, error);
        const auto now_id = file_id(file);
        if (!in.is_open() || !now_id || !id || !(*now_id == *id) ||
            (!error && static_cast<std::streamoff>(size) < offset)) {
            reopen();
        }
    }
    return 0;
}

void print_usage(std::ostream& out) {
    out << "usage: qrx_logread [-f] [--folder DIR] [FILE...]\n"
           "  Prints log files with their messages made plain; without FILE the newest\n"
           "  log file in "
        << user_log_folder().string()
        << ".\n"
           "  -f, --follow   keep printing what is added\n"
           "  --folder DIR   the newest log file of the program that the sandbox runs with the\n"
           "                 work folder DIR (tools/sandbox/run.sh --folder DIR; the sandbox\n"
           "                 tells its folder at start: \"the program's log: qrx_logread ...\")\n"
           "  -h, --help     print this help\n";
}

// A wrong call: the usage on the error output, status 2.
int usage() {
    print_usage(std::cerr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool follow_mode = false;
    std::optional<fs::path> sandbox_folder;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-f" || arg == "--follow") {
            follow_mode = true;
        } else if (arg == "--folder") {
            if (++i == argc)
                return usage();
            sandbox_folder = argv[i];
        } else if (arg == "-h" || arg == "--help") {
            print_usage(std::cout);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            files.emplace_back(arg);
        }
    }
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });

    std::function<std::optional<fs::path>()> pick;
    if (sandbox_folder && !files.empty())
        return usage();
    if (files.empty()) {
        const fs::path folder =
            sandbox_folder ? sandbox_log_folder(*sandbox_folder) : user_log_folder();
        pick = [folder] { return newest_file(folder); };
        const auto newest = pick();
        if (!newest) {
            std::cerr << "qrx_logread: no log file in " << folder.string() << "\n";
            return 1;
        }
        files.push_back(*newest);
    }
    if (follow_mode) {
        if (files.size() != 1)
            return usage();
        if (!fs::exists(files[0])) {
            std::cerr << "qrx_logread: cannot read " << files[0].string() << "\n";
            return 1;
        }
        return follow(files[0], pick);
    }
    int status = 0;
    for (const fs::path& file : files) {
        if (!print_file(file)) {
            std::cerr << "qrx_logread: cannot read " << file.string() << "\n";
            status = 1;
        }
    }
    return status;
}
